#!/usr/bin/env bash
# Installs what is missing, builds and runs every test:
#   1. the tests in an ASan+UBSan build (build/asan; everything, benchmarks included, so
#      that every program compiles at least once),
#   2. the tests labelled "tsan" again in a TSan build (build/tsan; only those tests and
#      what they link or run: the target palk_tests_tsan),
#   3. every libFuzzer target for a bounded time in a clang build (build/fuzz; only the
#      fuzz targets: palk_fuzz_targets).
# Exits non-zero on any failure. PALK_JOBS sets the build and test parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

scripts/install-deps.sh

JOBS=${PALK_JOBS:-$(nproc)}
# Let ccache share results between clones of the tree in other folders.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
FUZZ_SECONDS=${PALK_FUZZ_SECONDS:-30}
GEN=()
if command -v ninja >/dev/null 2>&1; then GEN=(-G Ninja); fi

echo "== ASan+UBSan build"
cmake -S . -B build/asan "${GEN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPALK_SANITIZE=ON >/dev/null
cmake --build build/asan -j "$JOBS"

echo "== TSan build"
cmake -S . -B build/tsan "${GEN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPALK_TSAN=ON \
  -DPALK_BUILD_BENCH=OFF >/dev/null
cmake --build build/tsan -j "$JOBS" --target palk_tests_tsan

echo "== Fuzz build"
CC=clang CXX=clang++ cmake -S . -B build/fuzz "${GEN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPALK_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "$JOBS" --target palk_fuzz_targets

status=0
# What failed, repeated after the last run so that the closing lines of the log name it.
failed_stages=()

echo "== TSan tests"
if [ -n "$(ctest --test-dir build/tsan -N -L tsan | grep -E '^\s+Test +#')" ]; then
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build/tsan -L tsan --output-on-failure -j "$JOBS" || {
      status=1
      failed_stages+=("TSan tests: $(cut -d: -f2 build/tsan/Testing/Temporary/LastTestsFailed.log 2>/dev/null | tr '\n' ' ')")
    }
else
  echo "no tests labelled tsan"
fi

echo "== Fuzz targets (${FUZZ_SECONDS}s each)"
fuzz_failed=0
if [ -s build/fuzz/fuzz-targets.txt ]; then
  mkdir -p build/fuzz/runs
  pids=()
  names=()
  while IFS='|' read -r target corpus; do
    [ -n "$target" ] || continue
    work="build/fuzz/runs/$target"
    rm -rf "$work"; mkdir -p "$work/corpus" "$work/data"
    : > "$work/shm.key"
    if [ -d "$corpus" ]; then cp -r "$corpus"/. "$work/corpus/" 2>/dev/null || true; fi
    # Like the tests, a fuzz target keeps its data and control block to itself.
    ( cd "$work" && PALK_DATA_ROOT="$ROOT/$work/data" PALK_SHM_KEY_FILE="$ROOT/$work/shm.key" \
        "$ROOT/build/fuzz/bin/$target" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 \
        -timeout=10 -print_final_stats=1 corpus >log.txt 2>&1 ) &
    pids+=($!)
    names+=("$target")
    # Keep at most JOBS fuzzers running at once.
    while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do sleep 1; done
  done < build/fuzz/fuzz-targets.txt
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
      echo "fuzz ${names[$i]}: clean ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "build/fuzz/runs/${names[$i]}/log.txt" | grep -o '[0-9]*$') runs)"
    else
      echo "fuzz ${names[$i]}: FAILED"; tail -n 60 "build/fuzz/runs/${names[$i]}/log.txt"
      fuzz_failed=1
      failed_stages+=("fuzz ${names[$i]}: $(grep -m1 -E 'ERROR|SUMMARY|deadly|timeout|out-of-memory' "build/fuzz/runs/${names[$i]}/log.txt")")
    fi
  done
else
  echo "no fuzz targets"
fi
[ $fuzz_failed -eq 0 ] || status=1

# The main run comes last so that its summary is the closing line.
echo "== ASan+UBSan tests"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir build/asan --output-on-failure -j "$JOBS" || {
    status=1
    failed_stages+=("ASan+UBSan tests: $(cut -d: -f2 build/asan/Testing/Temporary/LastTestsFailed.log 2>/dev/null | tr '\n' ' ')")
  }

if [ $status -ne 0 ]; then
  echo "== Failed"
  for f in "${failed_stages[@]}"; do echo "  $f"; done
fi
exit $status
