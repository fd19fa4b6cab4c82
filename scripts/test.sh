#!/usr/bin/env bash
# Builds the bridge and runs every suite: warnings as errors with GCC, then built by clang under
# AddressSanitizer with UndefinedBehaviorSanitizer, then under ThreadSanitizer, a short fuzzing
# run, the Windows build under Wine (GCC and clang), then the Node.js host package, on Linux and
# on Windows Node under Wine.
#
# Two lanes run side by side, as the Linux suites and Wine mostly wait on pipes, sleeps and child
# processes and leave a core idle: the Windows lane (its builds, the suites under Wine, the host
# package on Windows Node) in the background, its output in build-logs/windows.log, shown when it
# ends; the Linux lane here. A lane that fails fails the command, and the other lane is stopped.
# Every build but the GCC one compiles each target as a few combined files (MORVANE_UNITY_BUILD in
# CMakeLists.txt): the GCC build still compiles each file alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
WITH_CLANG=1 WITH_WINDOWS=1 "$root/scripts/install-deps.sh"
# The host package needs a newer Node than some systems have (Debian 12's is 18).
PATH="$("$root/scripts/install-node.sh" linux):$PATH"

echo "=== which Node the scripts choose"
scripts/test-install-node.sh
echo "=== the host package's JavaScript (Node $(node --version))"
# Built once here: both lanes run its suites from host/dist.
(cd host && npm ci --no-audit --no-fund && npm run --silent build)

mkdir -p build-logs
windows_log=build-logs/windows.log
windows_lane=""
stop_windows_lane() {
  [[ -n $windows_lane ]] && kill -- -"$windows_lane" 2>/dev/null || true
}
trap stop_windows_lane EXIT
echo "=== the Windows lane: started beside the Linux one, its output in $windows_log"
# The Windows build (mingw-w64) with the host-level suites run against it under Wine, reusing the
# Linux test executables of `build` (it waits for that build's lock), then the host package's
# suites on Windows Node under Wine, the end-to-end one against the Windows bridge. Its own session,
# so that stopping it stops every process it started.
setsid bash -euo pipefail -c '
  LINUX_TESTS_BUILD=build MORVANE_UNITY_BUILD=ON JOBS=$(nproc) scripts/test-windows.sh
  MORVANE_HOST_BUILT=1 scripts/test-windows-node.sh' >"$windows_log" 2>&1 </dev/null &
windows_lane=$!

scripts/run-suite.sh build
# Sanitizer builds: light optimisation and line tables only, which keeps them quick to build.
sanitized=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DMORVANE_UNITY_BUILD=ON)
# clang builds this one: a second compiler over every source, warnings as errors as well.
CC=clang CXX=clang++ ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  scripts/run-suite.sh build-asan "${sanitized[@]}" -DMORVANE_SANITIZE=address,undefined
# ThreadSanitizer needs the classic address layout on kernels with high mmap randomisation.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  setarch "$(uname -m)" -R scripts/run-suite.sh build-tsan "${sanitized[@]}" -DMORVANE_SANITIZE=thread

# The protocol fuzz target (clang, libFuzzer) for a short bounded run, every kept regression input
# first, then what it kept replayed in the two sanitizer builds above; scripts/fuzz.sh --campaign
# runs a long one.
FUZZ_ASAN_BUILD=build-asan FUZZ_TSAN_BUILD=build-tsan MORVANE_UNITY_BUILD=ON \
  scripts/fuzz.sh "${FUZZ_SECONDS:-60}"

echo "=== host package (Node $(node --version))"
(cd host && MORVANE_BRIDGE="$root/build/bin/morvane-bridge" node --test dist/test/*.test.js)

echo "=== the Windows lane (waiting for it to end)"
code=0
wait "$windows_lane" || code=$?
windows_lane=""
cat "$windows_log"
[[ $code -eq 0 ]] || { echo "FAIL: the Windows lane (exit $code), output above" >&2; exit 1; }
echo "All suites passed."
