#!/usr/bin/env bash
# Installs what is missing, builds the optimised programs the demonstration needs and runs
# it (see README.md, "What the demo shows"): first the framework demonstration, then palk
# itself on a generated `flow` scene, fed by a simulated sensor, watched by the supervising
# daemon's stand-in and reporting to the controller's stand-in. Everything stays on loopback,
# every wait is bounded, and the processes it starts are ended when it exits.
#   scripts/demo.sh [--frames N] [--two-boards]
#     N scene frames at 20 fps (default 300); --two-boards: the two_sensors scene on a master
#     and a slave board instead of the flow scene on a single board, both sensors on one
#     timeline; it prints whether each report pairs one moment
set -euo pipefail
cd "$(dirname "$0")/.."

FRAMES=300
TWO_BOARDS=0
SCENE=flow
while [ $# -gt 0 ]; do
  case $1 in
    --frames) FRAMES=${2:?--frames needs a number}; shift 2 ;;
    --two-boards) TWO_BOARDS=1; SCENE=two_sensors; shift ;;
    *) echo "usage: scripts/demo.sh [--frames N] [--two-boards]" >&2; exit 2 ;;
  esac
done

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
echo "==== part 2: palk end to end on the $SCENE scene"
B=$(pwd)/$BUILD/bin
OUT=$(mktemp -d "${TMPDIR:-/tmp}/palk_demo_XXXXXX")
PIDS=()
TREES=()
cleanup() {
  local pid t
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  sleep 0.5
  for pid in "${PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for t in "${TREES[@]}"; do
    PALK_SHM_KEY_FILE=$t/shm.key "$B/daemon_standin" --count 1 --remove >/dev/null 2>&1 || true
  done
}
trap cleanup EXIT

# wait_for, tree_value, end_within
. scripts/lib/tree.sh
# Runs a program with a tree's environment (palk.env) in the foreground: in_tree TREE PROGRAM ARGS...
in_tree() {
  local t=$1
  shift
  (set -a && . "$t/palk.env" && set +a && cd "$t/cwd" && exec "$@")
}

echo "== the $SCENE scene ($FRAMES frames) in $OUT/scene"
"$B/palk-scene" scenario "$SCENE" "$OUT/scene" --frames "$FRAMES" >/dev/null
if [ "$TWO_BOARDS" = 1 ]; then
  echo "== install trees of a slave and a master board (recording on) in $OUT/trees"
  "$B/palk-install-tree" --scene "$OUT/scene" --out "$OUT/trees" --two-boards --record
  TREES=("$OUT/trees/slave" "$OUT/trees/master")  # the slave starts first
else
  echo "== an install tree (single board, recording on) in $OUT/tree"
  "$B/palk-install-tree" --scene "$OUT/scene" --out "$OUT/tree" --record
  TREES=("$OUT/tree")
fi
# Two boards play one timeline: both simulators read the same start from a file, written
# once both boards are up, so that at every moment the slave's sensor shows the scene frame
# the master's shows, stamped alike.
TIMELINE=()
if [ "$TWO_BOARDS" = 1 ]; then
  TIMELINE=(--timeline-start "@$OUT/timeline-start")
fi
REPORTER=${TREES[-1]}
REPORT=$(tree_value "$REPORTER" report)
URL=$(tree_value "$REPORTER" rtsp_url)

for t in "${TREES[@]}"; do
  name=$(basename "$t")
  mkdir -p "$t/cwd"
  HEARTBEAT=$(tree_value "$t" heartbeat)
  echo "== $name: daemon_standin receives palk's heartbeats on 127.0.0.1:$HEARTBEAT"
  "$B/daemon_standin" --heartbeat "127.0.0.1:$HEARTBEAT" > "$OUT/heartbeats_$name.txt" 2>&1 &
  PIDS+=($!)
  mapfile -t SIM_ARGS < <(sed -n '/"sensor_sim_args"/,/]/p' "$t/tree.json" | sed -n 's/^ *"\(.*\)",\{0,1\}$/\1/p')
  # The slave's simulator loops (also before the timeline's start), so that it keeps the
  # master's pair alive until the master's own last frame (a silent slave makes the master
  # switch to one sensor and end).
  [ "$name" = slave ] && SIM_ARGS+=(--loop)
  SIM_ARGS+=("${TIMELINE[@]}")
  echo "== $name: palk-sensor-sim at 20 fps: ${SIM_ARGS[*]}"
  "$B/palk-sensor-sim" "${SIM_ARGS[@]}" --fps 20 > "$OUT/sensor_sim_$name.txt" 2>&1 &
  PIDS+=($!)
done
for t in "${TREES[@]}"; do
  name=$(basename "$t")
  wait_for "image port" 600 "$OUT/sensor_sim_$name.txt" || { cat "$OUT/sensor_sim_$name.txt"; exit 1; }
done

PALKS=()
for t in "${TREES[@]}"; do
  name=$(basename "$t")
  echo "== $name: palk ($t/bin/palk)"
  # A subshell that becomes palk, so that $! is palk's own id.
  (set -a && . "$t/palk.env" && set +a && cd "$t/cwd" && exec "$t/bin/palk") > "$OUT/palk_$name.out" 2>&1 &
  PALKS+=($!)
  PIDS+=($!)
  RUNLOG=$t/log/palk/palk.run
  if ! wait_for "StartService OK," 300 "$RUNLOG"; then
    echo "palk did not start; the last lines of $RUNLOG:"
    tail -n 20 "$RUNLOG" 2>/dev/null || cat "$OUT/palk_$name.out"
    exit 1
  fi
  grep -F "StartService OK," "$RUNLOG" | tail -n 1
done
if [ "$TWO_BOARDS" = 1 ]; then
  echo $(($(date +%s%3N) + 500)) > "$OUT/timeline-start.new"
  mv "$OUT/timeline-start.new" "$OUT/timeline-start"
  echo "== both boards are up: their sensors' timeline starts at $(cat "$OUT/timeline-start") (wall-clock ms)"
fi

echo "== palk-a7-client on the report port $REPORT (a line per report)"
"$B/palk-a7-client" 127.0.0.1 "$REPORT" --jsonl "$OUT/reports.jsonl" > >(tee "$OUT/a7_client.txt") 2>&1 &
PIDS+=($!)

for t in "${TREES[@]}"; do
  echo "== $(basename "$t"): daemon_standin reads palk's control block three times, a second apart"
  in_tree "$t" "$B/daemon_standin" --count 3 --interval 1000 | grep -E '^(switches|palk) ' || true
done

echo "== ffprobe $URL"
timeout 15 ffprobe -v error -rtsp_transport tcp -show_entries stream=codec_name,width,height -of compact "$URL" ||
  echo "(ffprobe found no stream)"
echo "== a 3 s capture to $OUT/capture.mp4"
timeout 20 ffmpeg -v error -y -rtsp_transport tcp -i "$URL" -t 3 -c copy "$OUT/capture.mp4" ||
  echo "(no capture)"

# The scene plays once: stop when its last frame is reported (or 10 s after it should have
# been), so that the score covers the whole scene.
echo "== waiting for the report of frame $((FRAMES - 1)), the scene's last"
for _ in $(seq $((FRAMES / 2 + 100))); do
  last=$(sed -n 's/^report FRAME1=\([0-9]*\).*/\1/p' "$OUT/a7_client.txt" 2>/dev/null | tail -n 1)
  [ -n "$last" ] && [ "$last" -ge $((FRAMES - 1)) ] && break
  sleep 0.1
done
echo "the last report so far: FRAME1=${last:-none}"

rc=0
for ((i = ${#PALKS[@]} - 1; i >= 0; i--)); do  # the master first
  pid=${PALKS[$i]}
  echo "== SIGUSR1 to palk ($pid, $(basename "${TREES[$i]}"))"
  kill -USR1 "$pid" 2>/dev/null || echo "palk ($pid) had already ended"
  if end_within "$pid" 200 "palk ($pid)"; then echo "palk ended with status $ENDED_STATUS"; fi
  [ "$ENDED_STATUS" = 0 ] || rc=$ENDED_STATUS
done
sleep 0.5
cleanup
PIDS=()
wait 2>/dev/null || true

echo
for t in "${TREES[@]}"; do
  name=$(basename "$t")
  echo "== $name: heartbeats received: $(grep -c . "$OUT/heartbeats_$name.txt" || true) lines; the last:"
  tail -n 1 "$OUT/heartbeats_$name.txt" || true
  DAT=$(find "$t/data" -name '*.dat' 2>/dev/null | head -n 1)
  if [ -n "$DAT" ]; then
    echo "== $name: palk-datafile --check $DAT"
    "$B/palk-datafile" --check "$DAT" | tail -n 5 || echo "(the check failed)"
  else
    echo "== $name: no recording was written"
  fi
done
echo "== the controller stand-in: $(tail -n 1 "$OUT/a7_client.txt" 2>/dev/null)"
if [ -s "$OUT/reports.jsonl" ]; then
  echo "== palk-score on the reports"
  "$B/palk-score" "$OUT/scene/truth.jsonl" "$OUT/reports.jsonl" --measurable --sensor 1 --frame-offset 0 ||
    echo "(scoring failed)"
else
  echo "== no reports arrived, nothing to score"
fi
# When a board's palk took frame $2 (its H.264 part), in ms after the timeline's start, from
# its debug log; "?" when the log does not hold it.
arrival_ms() {
  local ts secs
  ts=$(grep -m 1 "task_trace: frame form set h264 image end, 0_$2\$" "$OUT/trees/$1/log/palk/palk.dbg" 2>/dev/null |
    cut -d ' ' -f 1)
  if [ -z "$ts" ]; then echo "?"; return; fi
  secs=$(date -d "${ts:0:4}-${ts:4:2}-${ts:6:2} ${ts:8:2}:${ts:10:2}:${ts:12:2}" +%s)
  echo $((secs * 1000 + 10#${ts:15:3} - $(cat "$OUT/timeline-start")))
}

# Why reports paired different moments. palk pairs the two boards' frames by when they
# reached each board (the slave's as the slave stamped them), learns the frame offset from
# the first pair, and moves it by one frame once the mean time difference of 50 pairs leaves
# 30 ms ("ATCF" lines). On a busy machine the frames can reach the boards in bursts that lie
# apart from one board to the other, teach a wrong offset, and cost the 50 pairs it takes to
# correct it: the arrival times about the first pair apart and the master's alignment lines
# show whether that happened, or where else the frames went (reconnections, resets).
explain_pairing() {
  local m s f lo hi
  read -r m s < <(sed -n 's/^  FRAME1=\([0-9]*\) FRAME2=\([0-9]*\):.*/\1 \2/p' <<<"$1" | head -n 1) || true
  echo "== why: palk pairs the boards' frames by when they reached each board, learns the frame offset"
  echo "  from the first pair and corrects it by a frame once the mean time difference of 50 pairs"
  echo "  leaves 30 ms; frames that reach the boards in bursts (a busy machine) can teach it a wrong one"
  if [ -n "${m:-}" ] && [ "${s:-}" -lt 2147483648 ] && [ $((m > s ? m - s : s - m)) -le 20 ]; then
    lo=$((m < s ? m : s))
    hi=$((m < s ? s : m))
    echo "  the first pair apart, FRAME1=$m FRAME2=$s: when each board took its frames (ms after the"
    echo "  timeline's start; at 20 fps frame f is due at f x 50 ms):"
    for ((f = lo; f <= hi; f++)); do
      echo "    frame $f: master $(arrival_ms master "$f"), slave $(arrival_ms slave "$f")"
    done
  fi
  echo "  the master's alignment lines (drops while it learns, resets, corrections, reconnections):"
  grep -E "Delete frame before sync|Frame sync reset|ATCF[12]|App error code: E2001" \
    "$OUT/trees/master/log/palk/palk.run" 2>/dev/null | head -n 40 | sed 's/^/    /' || true
}

if [ "$TWO_BOARDS" = 1 ] && [ -s "$OUT/reports.jsonl" ]; then
  # The scene frames of each report's pair (the frame numbers are places on the timeline;
  # the slave's run below 0 before its start, as 32-bit numbers).
  echo "== one moment: the slave's scene frame against the master's in each report"
  PAIRING_RC=0
  PAIRING=$(sed -n 's/.*"FRAME1" *: *"\{0,1\}\([0-9]*\)"\{0,1\}.*"FRAME2" *: *"\{0,1\}\([0-9]*\)"\{0,1\}.*/\1 \2/p' \
      "$OUT/reports.jsonl" | awk -v n="$FRAMES" '
        { m = $1 % n; s = $2; if (s >= 2147483648) s -= 4294967296; s = ((s % n) + n) % n
          d = (s - m + n) % n; if (n - d < d) d = n - d
          count[d]++; total++; if (d > 1) { far++; if (far <= 5) printf "  FRAME1=%s FRAME2=%s: scene frames %d and %d\n", $1, $2, m, s } }
        END { if (total == 0) { print "  no pairs"; exit 1 }
              for (d in count) printf "  %d reports %d frame(s) apart\n", count[d], d
              if (far > 0) { printf "  %d of %d reports pair different moments\n", far, total; exit 1 }
              printf "  all %d reports pair one moment (one frame either way)\n", total }') || PAIRING_RC=$?
  echo "$PAIRING"
  if [ "$PAIRING_RC" != 0 ]; then
    rc=1
    explain_pairing "$PAIRING"
  fi
fi
echo
echo "Everything stays in $OUT (remove it when done):"
echo "  scene/ (frames, truth.jsonl); tree/ or trees/master and trees/slave (palk's install trees: logs in"
echo "  log/palk, the device library's log and the recording in data/); palk_*.out, sensor_sim_*.txt,"
echo "  heartbeats_*.txt, a7_client.txt, reports.jsonl (the reports as JSON lines), capture.mp4"
exit "$rc"
