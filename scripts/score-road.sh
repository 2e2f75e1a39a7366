#!/usr/bin/env bash
# The road score table: palk from an install tree, fed at 20 fps by the sensor simulator, on
# generated scenes of several scenarios and seeds; each run's reports scored with
# `palk-score --measurable` against the scene's truth (see README.md, "Road score table").
# A maintainer's tool, not a CI stage. Everything stays on loopback in one temporary folder;
# every wait is bounded and the processes it starts are ended when it exits.
#   scripts/score-road.sh [--build DIR] [--seeds "S ..."] [--scenarios "NAME[:SIGMA] ..."]
#                         [--frames N] [--keep]
#     DIR: an optimised build folder (default build/rel; the programs are built there);
#     NAME:SIGMA renders the scene with gaussian disparity noise SIGMA (e.g. flow:2);
#     --keep keeps the temporary folder (the scenes, trees, logs and reports).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=build/rel
SEEDS="101 102 103"
SCENARIOS="single flow wrong_direction stay congestion stroller two_sensors flow:1 flow:2"
FRAMES=300
KEEP=0
usage() {
  echo 'usage: scripts/score-road.sh [--build DIR] [--seeds "S ..."] [--scenarios "NAME[:SIGMA] ..."] [--frames N] [--keep]' >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case $1 in
    --build) BUILD=${2:?}; shift 2 ;;
    --seeds) SEEDS=${2:?}; shift 2 ;;
    --scenarios) SCENARIOS=${2:?}; shift 2 ;;
    --frames) FRAMES=${2:?}; shift 2 ;;
    --keep) KEEP=1; shift ;;
    *) usage ;;
  esac
done

JOBS=${PALK_JOBS:-$(nproc)}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  GEN=()
  if command -v ninja >/dev/null 2>&1; then GEN=(-G Ninja); fi
  cmake -S . -B "$BUILD" "${GEN[@]}" -DCMAKE_BUILD_TYPE=Release -DPALK_BUILD_TESTS=OFF -DPALK_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$BUILD" -j "$JOBS" --target palk palk-install-tree palk-scene palk-sensor-sim palk-a7-client \
  palk-score daemon_standin >/dev/null
B=$(cd "$BUILD/bin" && pwd)

OUT=$(mktemp -d "${TMPDIR:-/tmp}/palk_road_XXXXXX")
PIDS=()
TREES=()
stop_all() {
  local pid t
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  for t in "${TREES[@]}"; do
    PALK_SHM_KEY_FILE=$t/shm.key "$B/daemon_standin" --count 1 --remove >/dev/null 2>&1 || true
  done
  PIDS=()
  TREES=()
}
cleanup() {
  stop_all
  if [ "$KEEP" = 1 ]; then echo "(kept: $OUT)"; else rm -rf "$OUT"; fi
}
trap cleanup EXIT

# wait_for, tree_value
. scripts/lib/tree.sh

# One row: run NAME SIGMA SEED DIR; writes DIR/score.json (or DIR/failed with the reason).
run_row() {
  local name=$1 sigma=$2 seed=$3 dir=$4 t sim_args status
  local scene_args=(scenario "$name" "$dir/scene" --frames "$FRAMES" --seed "$seed")
  if [ -n "$sigma" ]; then scene_args+=(--noise "$sigma"); fi
  mkdir -p "$dir"
  "$B/palk-scene" "${scene_args[@]}" >"$dir/scene.txt" 2>&1 || { echo "palk-scene failed" >"$dir/failed"; return; }
  if [ "$name" = two_sensors ]; then
    "$B/palk-install-tree" --scene "$dir/scene" --out "$dir/trees" --two-boards >"$dir/tree.txt" 2>&1 ||
      { echo "palk-install-tree failed" >"$dir/failed"; return; }
    TREES=("$dir/trees/slave" "$dir/trees/master")  # the slave starts first
  else
    "$B/palk-install-tree" --scene "$dir/scene" --out "$dir/tree" >"$dir/tree.txt" 2>&1 ||
      { echo "palk-install-tree failed" >"$dir/failed"; return; }
    TREES=("$dir/tree")
  fi
  for t in "${TREES[@]}"; do
    mapfile -t sim_args < <(sed -n '/"sensor_sim_args"/,/]/p' "$t/tree.json" | sed -n 's/^ *"\(.*\)",\{0,1\}$/\1/p')
    # The slave's scene loops, so that the master keeps its pair until its own last frame.
    if [ "$(basename "$t")" = slave ]; then sim_args+=(--loop); fi
    "$B/palk-sensor-sim" "${sim_args[@]}" --fps 20 >"$t/sensor_sim.txt" 2>&1 &
    PIDS+=($!)
    wait_for "image port" 300 "$t/sensor_sim.txt" || { echo "the simulator did not start" >"$dir/failed"; return; }
  done
  for t in "${TREES[@]}"; do
    mkdir -p "$t/cwd"
    (set -a && . "$t/palk.env" && set +a && cd "$t/cwd" && exec "$t/bin/palk") >"$t/palk.out" 2>&1 &
    PIDS+=($!)
    wait_for "StartService OK," 300 "$t/log/palk/palk.run" || { echo "palk did not start ($t)" >"$dir/failed"; return; }
  done
  "$B/palk-a7-client" 127.0.0.1 "$(tree_value "${TREES[-1]}" report)" --jsonl "$dir/reports.jsonl" --quiet \
    >"$dir/a7_client.txt" 2>&1 &
  PIDS+=($!)
  # The scene plays once: until its last frame is reported, or 10 s after it was due.
  local last=""
  for _ in $(seq $((FRAMES / 2 + 100))); do
    last=$(sed -n 's/.*"FRAME1": *"\{0,1\}\([0-9]*\).*/\1/p' "$dir/reports.jsonl" 2>/dev/null | tail -n 1 || true)
    [ -n "$last" ] && [ "$last" -ge $((FRAMES - 1)) ] && break
    sleep 0.1
  done
  stop_all
  if [ ! -s "$dir/reports.jsonl" ]; then
    echo "no reports" >"$dir/failed"
    return
  fi
  "$B/palk-score" "$dir/scene/truth.jsonl" "$dir/reports.jsonl" --measurable --sensor 1 --frame-offset 0 \
    --json "$dir/score.json" >"$dir/score.txt" 2>&1 || echo "palk-score failed" >"$dir/failed"
}

# A value of a score summary: value FILE CLASS KEY.
value() {
  { tr -d '\n ' <"$1" | sed -n "s/.*\"$2\":{\([^}]*\)}.*/\1/p" | tr ',' '\n' | sed -n "s/^\"$3\":\(.*\)$/\1/p"; } || true
}

ROWS=()
for token in $SCENARIOS; do
  name=${token%%:*}
  sigma=""
  if [ "$token" != "$name" ]; then sigma=${token#*:}; fi
  for seed in $SEEDS; do
    label="$name${sigma:+ σ$sigma}"
    dir="$OUT/$name${sigma:+_noise$sigma}_seed$seed"
    echo "== $label, seed $seed" >&2
    run_row "$name" "$sigma" "$seed" "$dir"
    stop_all
    ROWS+=("$label|$seed|$dir|$name|$sigma")
  done
done

echo
printf '%-22s %5s | %6s %5s %4s %5s %5s | %6s %5s %4s %5s %5s\n' scenario seed \
  "MOTA" "IDF1" "IDSW" "miss" "false" "MOTA" "IDF1" "IDSW" "miss" "false"
printf '%-22s %5s | %-30s | %-30s\n' "" "" "heads" "luggage (bags, strollers)"
for row in "${ROWS[@]}"; do
  IFS='|' read -r label seed dir name sigma <<<"$row"
  if [ -f "$dir/failed" ] || [ ! -f "$dir/score.json" ]; then
    printf '%-22s %5s | %s\n' "$label" "$seed" "no score: $(cat "$dir/failed" 2>/dev/null || echo unknown)"
    continue
  fi
  cells=()
  for cls in head luggage; do
    for key in mota idf1 id_switches misses false_tracks; do
      v=$(value "$dir/score.json" "$cls" "$key")
      case $key in mota|idf1) v=$(printf '%.3f' "${v:-0}") ;; esac
      cells+=("$v")
    done
  done
  printf '%-22s %5s | %6s %5s %4s %5s %5s | %6s %5s %4s %5s %5s\n' "$label" "$seed" "${cells[@]}"
done
echo
echo "To rerun a row (build folder $BUILD): scripts/score-road.sh --build $BUILD --frames $FRAMES --seeds SEED --scenarios NAME[:SIGMA] --keep"
echo "By hand: palk-scene scenario NAME OUT --frames $FRAMES --seed SEED [--noise SIGMA]; palk-install-tree --scene OUT"
echo "--out TREE [--two-boards]; palk-sensor-sim (the tree's sensor_sim_args) --fps 20; palk in the tree (palk.env);"
echo "palk-a7-client 127.0.0.1 REPORT_PORT --jsonl R.jsonl; palk-score OUT/truth.jsonl R.jsonl --measurable --sensor 1 --frame-offset 0"
