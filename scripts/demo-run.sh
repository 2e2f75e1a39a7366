#!/usr/bin/env bash
# Runs the demonstration from an existing build folder (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/release}

if [ -x "$BUILD/bin/framework_demo" ]; then
  exec "$BUILD/bin/framework_demo"
fi
echo "Nothing to demonstrate yet: the build has no demonstration program." >&2
exit 1
