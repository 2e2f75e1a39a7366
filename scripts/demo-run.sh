#!/usr/bin/env bash
# Runs the demonstration from an existing build folder (default build/release): the
# framework demonstration in a temporary install tree with a control block of its own,
# watched for a few seconds by the supervising-daemon stand-in, then stopped by SIGUSR1.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/release}
# end_within
. scripts/lib/tree.sh
DEMO=$BUILD/bin/framework_demo
STANDIN=$BUILD/bin/daemon_standin

if [ ! -x "$DEMO" ] || [ ! -x "$STANDIN" ]; then
  echo "Nothing to demonstrate yet: the build has no framework_demo and daemon_standin." >&2
  exit 1
fi

TREE=$(mktemp -d "${TMPDIR:-/tmp}/palk_demo_XXXXXX")
mkdir -p "$TREE/bin" "$TREE/config" "$TREE/log" "$TREE/data"
cp "$DEMO" "$TREE/bin/framework_demo"
cat > "$TREE/config/system.json" <<JSON
{
    // framework settings of the demonstration
    "logconfig": { "path": "$TREE/log", "MaxNum": 5, "runsize": 20971520,
                   "dbgsize": 209715200, "statsize": 20971520 },
    "Counter": { "DelayRate": 2, "printsec": 2 }
}
JSON
# A control block of the demonstration's own (never that of a palk on this machine),
# the data root inside the tree, and no daemonising.
export PALK_SHM_KEY_FILE=$TREE/shm.key
: > "$PALK_SHM_KEY_FILE"
export PALK_DATA_ROOT=$TREE/data
export KTNotDeamon=1

echo "== framework demonstration in $TREE"
"$TREE/bin/framework_demo" > "$TREE/demo.out" 2>&1 &
PID=$!
cleanup() {
  kill -KILL "$PID" 2>/dev/null || true
  "$STANDIN" --count 1 --remove >/dev/null 2>&1 || true
}
trap cleanup EXIT

for _ in $(seq 100); do
  grep -q "running, pid=" "$TREE/demo.out" && break
  kill -0 "$PID" 2>/dev/null || break
  sleep 0.1
done
cat "$TREE/demo.out"

echo
echo "== the daemon stand-in reads the control block three times, a second apart"
"$STANDIN" --count 3 --interval 1000 | grep -E '^(switches|palk) '
sleep 1

echo
echo "== SIGUSR1 to $PID"
kill -USR1 "$PID" 2>/dev/null || echo "framework_demo ($PID) had already ended"
if end_within "$PID" 200 "framework_demo ($PID)"; then echo "framework_demo ended with status $ENDED_STATUS"; fi
rc=$ENDED_STATUS
tail -n 1 "$TREE/demo.out"

LOG=$TREE/log/palk
echo
echo "== $LOG/palk.run (last lines)"
tail -n 25 "$LOG/palk.run"
echo
echo "== $LOG/palk.stat (timing statistics)"
grep -E ',name=' "$LOG/palk.stat" || true
echo
echo "== $TREE/log/palk_version.json"
cat "$TREE/log/palk_version.json"
echo
echo "Everything stays in $TREE (remove it when done)."
exit "$rc"
