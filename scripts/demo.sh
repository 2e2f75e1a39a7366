#!/usr/bin/env bash
# Installs what is missing, builds the optimised programs the demonstration needs and runs
# it (see README.md, "What the demo shows"): first the framework demonstration, then palk
# itself on a generated `flow` scene, fed by a simulated sensor, watched by the supervising
# daemon's stand-in and reporting to the controller's stand-in. Everything stays on loopback,
# every wait is bounded, and the processes it starts are ended when it exits.
#   scripts/demo.sh [--frames N]   (N scene frames at 20 fps, default 300)
set -euo pipefail
cd "$(dirname "$0")/.."

FRAMES=300
if [ "${1:-}" = "--frames" ] && [ -n "${2:-}" ]; then FRAMES=$2; fi

scripts/install-deps.sh

JOBS=${PALK_JOBS:-$(nproc)}
# Let ccache share results between clones of the tree in other folders.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
BUILD=build/rel
GEN=()
if command -v ninja >/dev/null 2>&1; then GEN=(-G Ninja); fi
cmake -S . -B "$BUILD" "${GEN[@]}" -DCMAKE_BUILD_TYPE=Release -DPALK_BUILD_TESTS=OFF -DPALK_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target palk palk-install-tree palk-scene palk-sensor-sim palk-a7-client \
  daemon_standin palk-datafile palk-score palk-model palk-config framework_demo

echo "==== part 1: the framework demonstration"
scripts/demo-run.sh "$BUILD" || echo "(the framework demonstration ended with status $?)"

echo
echo "==== part 2: palk end to end on the flow scene"
B=$(pwd)/$BUILD/bin
OUT=$(mktemp -d "${TMPDIR:-/tmp}/palk_demo_XXXXXX")
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  sleep 0.5
  for pid in "${PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  if [ -n "${PALK_SHM_KEY_FILE:-}" ]; then "$B/daemon_standin" --count 1 --remove >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT

# Waits up to $2 tenths of a second for the text $1 in the file $3.
wait_for() {
  local i
  for i in $(seq "$2"); do
    grep -qF -- "$1" "$3" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# A value of tree.json (numbers and plain strings).
tree_value() { sed -n "s/^ *\"$1\" *: *\"\{0,1\}\([^\",]*\)\"\{0,1\},\{0,1\}$/\1/p" "$TREE/tree.json" | head -n 1; }

echo "== the flow scene ($FRAMES frames) in $OUT/scene"
"$B/palk-scene" scenario flow "$OUT/scene" --frames "$FRAMES" >/dev/null
echo "== an install tree (single board, recording on) in $OUT/tree"
"$B/palk-install-tree" --scene "$OUT/scene" --out "$OUT/tree" --record
TREE=$OUT/tree
REPORT=$(tree_value report)
HEARTBEAT=$(tree_value heartbeat)
URL=$(tree_value rtsp_url)
mapfile -t SIM_ARGS < <(sed -n '/"sensor_sim_args"/,/]/p' "$TREE/tree.json" | sed -n 's/^ *"\(.*\)",\{0,1\}$/\1/p')
set -a
# shellcheck disable=SC1091
. "$TREE/palk.env"
set +a

echo "== daemon_standin receives palk's heartbeats on 127.0.0.1:$HEARTBEAT"
"$B/daemon_standin" --heartbeat "127.0.0.1:$HEARTBEAT" > "$OUT/heartbeats.txt" 2>&1 &
PIDS+=($!)
echo "== palk-sensor-sim at 20 fps: ${SIM_ARGS[*]}"
"$B/palk-sensor-sim" "${SIM_ARGS[@]}" --fps 20 > "$OUT/sensor_sim.txt" 2>&1 &
PIDS+=($!)
wait_for "image port" 100 "$OUT/sensor_sim.txt" || { cat "$OUT/sensor_sim.txt"; exit 1; }

echo "== palk ($TREE/bin/palk)"
mkdir -p "$TREE/cwd"
(cd "$TREE/cwd" && exec "$TREE/bin/palk") > "$OUT/palk.out" 2>&1 &
PALK=$!
PIDS+=("$PALK")
RUNLOG=$TREE/log/palk/palk.run
if ! wait_for "StartService OK," 300 "$RUNLOG"; then
  echo "palk did not start; the last lines of $RUNLOG:"
  tail -n 20 "$RUNLOG" 2>/dev/null || cat "$OUT/palk.out"
  exit 1
fi
grep -F "StartService OK," "$RUNLOG" | tail -n 1

echo "== palk-a7-client on the report port $REPORT (a line per report)"
"$B/palk-a7-client" 127.0.0.1 "$REPORT" --jsonl "$OUT/reports.jsonl" > >(tee "$OUT/a7_client.txt") 2>&1 &
PIDS+=($!)

echo "== daemon_standin reads palk's control block three times, a second apart"
"$B/daemon_standin" --count 3 --interval 1000 | grep -E '^(switches|palk) ' || true

echo "== ffprobe $URL"
timeout 15 ffprobe -v error -rtsp_transport tcp -show_entries stream=codec_name,width,height -of compact "$URL" ||
  echo "(ffprobe found no stream)"
echo "== a 3 s capture to $OUT/capture.mp4"
timeout 20 ffmpeg -v error -y -rtsp_transport tcp -i "$URL" -t 3 -c copy "$OUT/capture.mp4" ||
  echo "(no capture)"

echo "== SIGUSR1 to palk ($PALK)"
kill -USR1 "$PALK"
for _ in $(seq 200); do kill -0 "$PALK" 2>/dev/null || break; sleep 0.1; done
rc=0
wait "$PALK" || rc=$?
echo "palk ended with status $rc"
sleep 0.5
cleanup
PIDS=()
wait 2>/dev/null || true

echo
echo "== heartbeats received: $(grep -c . "$OUT/heartbeats.txt" || true) lines; the last:"
tail -n 2 "$OUT/heartbeats.txt" || true
echo "== the controller stand-in: $(tail -n 1 "$OUT/a7_client.txt" 2>/dev/null)"
DAT=$(find "$TREE/data" -name '*.dat' 2>/dev/null | head -n 1)
if [ -n "$DAT" ]; then
  echo "== palk-datafile --check $DAT"
  "$B/palk-datafile" --check "$DAT" | tail -n 5 || echo "(the check failed)"
else
  echo "== no recording was written"
fi
if [ -s "$OUT/reports.jsonl" ]; then
  echo "== palk-score on the reports"
  "$B/palk-score" "$OUT/scene/truth.jsonl" "$OUT/reports.jsonl" --measurable --sensor 1 --frame-offset 0 ||
    echo "(scoring failed)"
else
  echo "== no reports arrived, nothing to score"
fi
echo
echo "Everything stays in $OUT (remove it when done):"
echo "  scene/ (frames, truth.jsonl)  tree/ (palk's install tree; logs in tree/log/palk, library log and"
echo "  recording in tree/data)  palk.out  sensor_sim.txt  heartbeats.txt  a7_client.txt  reports.jsonl"
echo "  capture.mp4"
exit "$rc"
