#!/usr/bin/env bash
# Installs what is missing, builds the optimised programs and runs the most complete
# road the system has (see README.md, "What the demo shows").
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

JOBS=${PALK_JOBS:-$(nproc)}
# Let ccache share results between clones of the tree in other folders.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
GEN=()
if command -v ninja >/dev/null 2>&1; then GEN=(-G Ninja); fi
cmake -S . -B build/release "${GEN[@]}" -DCMAKE_BUILD_TYPE=Release -DPALK_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$JOBS"

exec scripts/demo-run.sh build/release "$@"
