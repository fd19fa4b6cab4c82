#!/usr/bin/env bash
# Builds what ships, and only that: build-shipped.sh <source folder> <build folder> <linux|windows>
# makes <build folder>/bin/morvane-bridge (or morvane-bridge.exe, mingw-w64 GCC) and the simulated
# library beside it, Release, without tests. The release (scripts/release.sh) and the check that
# the build is reproducible (scripts/test-reproducible.sh) both build this way, so what the check
# pins is what ships. JOBS sets the build jobs (default: the cores).
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$2
platform=$3
options=(-DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_TESTS=OFF -DMORVANE_WERROR=ON -DMORVANE_UNITY_BUILD=ON)
case "$platform" in
  linux) ;;
  windows) options+=("-DCMAKE_TOOLCHAIN_FILE=$source_dir/cmake/mingw-w64.cmake") ;;
  *) echo "build-shipped.sh: the platform is linux or windows, not $platform" >&2; exit 2 ;;
esac
cmake -S "$source_dir" -B "$build_dir" "${options[@]}" >/dev/null
cmake --build "$build_dir" -j"${JOBS:-$(nproc)}" --target morvane-bridge MorvaneSdk >/dev/null
