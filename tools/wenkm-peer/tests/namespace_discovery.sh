#!/bin/sh
# Discovery between two peers in a network namespace of their own, on a veth interface
# named by the interface setting, whose broadcast address is read from the interface.
# Run inside "unshare -rn". Exits 0 when the querying peer found the counting module,
# 3 when it did not, 77 when the namespace cannot be set up.
PEER=$1
BASE=$2
OUT=$3
ip link add v0 type veth peer name v1 2>/dev/null || exit 77
ip addr add 10.9.0.1/24 brd + dev v0 || exit 77
ip link set v0 up && ip link set v1 up && ip link set lo up || exit 77
"$PEER" --role lmrt --base "$BASE" --local-ip 10.9.0.1 --interface v0 --run-seconds 30 > /dev/null &
LMRT=$!
"$PEER" --role hqb --base "$BASE" --local-ip 10.9.0.1 --interface v0 --discover --run-seconds 30 > "$OUT" &
HQB=$!
found=3
i=0
while [ $i -lt 150 ]; do
  if grep -q "device operation=1 type=2 address=10.9.0.1" "$OUT" 2>/dev/null; then found=0; break; fi
  sleep 0.2
  i=$((i + 1))
done
kill $LMRT $HQB 2>/dev/null
wait
exit $found
