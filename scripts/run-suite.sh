#!/usr/bin/env bash
# Configures, builds and tests one build folder: run-suite.sh <folder> [cmake options...]
# The configure and build hold <folder>/.build.lock, so another script building in the same folder
# at the same time (scripts/test-windows.sh takes the Linux test executables from one) waits.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
echo "=== $dir $*"
mkdir -p "$dir"
flock "$dir/.build.lock" bash -euo pipefail -c '
  cmake -S . -B "$0" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DMORVANE_WERROR=ON "$@" >/dev/null
  cmake --build "$0" -j"$(nproc)"' "$dir" "$@"
# Most suites wait (on the bridge's timeouts, on child processes) far more than they compute: four
# at a time per core keeps the cores busy where one per core left them idle most of the time.
ctest --test-dir "$dir" --output-on-failure -j"$((4 * $(nproc)))" ${CTEST_ARGS:-}
