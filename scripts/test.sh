#!/usr/bin/env bash
# Builds the bridge and runs every suite: warnings as errors with GCC, then built by clang under
# AddressSanitizer with UndefinedBehaviorSanitizer, then under ThreadSanitizer, a short fuzzing
# run, the Windows build under Wine (GCC and clang), then the Node.js host package, on Linux and
# on Windows Node under Wine.
#
# Most suites wait on pipes, sleeps and child processes and leave a core idle, so they run in
# lanes beside the builds: the Windows lane (its builds, the suites under Wine, the host package
# on Windows Node) from the start, the host package on Linux once the GCC build is there, each in
# its own session with its output in build-logs/<lane>.log, shown when the lane ends. A lane that
# fails fails the command; when the command fails, its lanes are stopped. Every build compiles each
# target as a few combined files (MORVANE_UNITY_BUILD in CMakeLists.txt); a developer's own build
# compiles each file alone and so finds a file that misses an include.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# TEST_SLOW=N: the whole command as if the machine were N times slower (a CPU quota of 1/N of the
# machine, scripts/cpu-quota.sh), to find a verdict that a slower machine would flip.
if [[ -n ${TEST_SLOW:-} && -z ${MORVANE_SLOWED:-} ]]; then
  MORVANE_SLOWED=$TEST_SLOW exec "$root/scripts/cpu-quota.sh" "$TEST_SLOW" "$root/scripts/test.sh" "$@"
fi
WITH_CLANG=1 WITH_WINDOWS=1 WITH_RELEASE=1 "$root/scripts/install-deps.sh"
# The host package needs a newer Node than some systems have (Debian 12's is 18).
PATH="$("$root/scripts/install-node.sh" linux):$PATH"

declare -A lanes=()
stop_lanes() {
  local pid
  for pid in "${lanes[@]}"; do kill -- -"$pid" 2>/dev/null || true; done
}
trap stop_lanes EXIT
# TEST_LOAD=N: N busy loops (yes >/dev/null) beside the command for its whole life, so that a
# change can be tried on a busy machine before it lands.
[[ ${TEST_LOAD:-0} =~ ^[0-9]+$ ]] || { echo "TEST_LOAD must be a number" >&2; exit 2; }
busy=()
for ((i = 0; i < ${TEST_LOAD:-0}; i++)); do yes >/dev/null & busy+=($!); done
trap 'stop_lanes; [[ ${#busy[@]} -eq 0 ]] || kill "${busy[@]}" 2>/dev/null || true' EXIT
start_lane() {  # start_lane <name> <bash commands>
  echo "=== lane $1: started, its output in build-logs/$1.log"
  setsid bash -euo pipefail -c "$2
    echo \"=== lane $1 took \$SECONDS s\"" >"build-logs/$1.log" 2>&1 </dev/null &
  lanes[$1]=$!
}
finish_lane() {  # finish_lane <name>
  local code=0
  echo "=== lane $1 (waiting for its end)"
  wait "${lanes[$1]}" || code=$?
  unset "lanes[$1]"
  cat "build-logs/$1.log"
  [[ $code -eq 0 ]] || { echo "FAIL: lane $1 (exit $code), its output above" >&2; exit 1; }
}
timed() {  # timed <name> <command...>: the step's time, for where the command's minutes go
  local began=$SECONDS name=$1
  shift
  "$@"
  echo "=== $name took $((SECONDS - began)) s (ended at $SECONDS s)"
}
mkdir -p build-logs

echo "=== which Node the scripts choose"
scripts/test-install-node.sh
echo "=== the host package's JavaScript (Node $(node --version))"
# Built once here: both lanes of the host package run its suites from host/dist.
(cd host && npm ci --no-audit --no-fund && npm run --silent build)

# The Windows build (mingw-w64) with the host-level suites run against it under Wine, reusing the
# Linux test executables of `build` (it waits for that build's lock), then the host package's
# suites on Windows Node under Wine, the end-to-end one against the Windows bridge. Its exit race
# runs while the main sequence still builds, which loads both cores as its own busy loops would.
start_lane windows '
  EXIT_RACE_LOAD=0 LINUX_TESTS_BUILD=build MORVANE_UNITY_BUILD=ON JOBS=$(nproc) scripts/test-windows.sh
  MORVANE_HOST_BUILT=1 scripts/test-windows-node.sh'

timed gcc scripts/run-suite.sh build -DMORVANE_UNITY_BUILD=ON
# Test files four per core: they wait on bridges far more than they compute. A Node before 20.10
# (the package takes 20.3) knows no such option and runs them one at a time.
concurrency=
[[ $(node --help) == *--test-concurrency* ]] && concurrency=--test-concurrency=$((4 * $(nproc)))
start_lane host "
  echo '=== host package (Node \$(node --version))'
  cd host && MORVANE_BRIDGE='$root/build/bin/morvane-bridge' node --test $concurrency dist/test/*.test.js"

# The release: built the same twice at two paths, signed, installed and run as a user would. In a
# lane: besides its builds it waits on npm and Wine, time in which the sanitizer builds go on.
start_lane release scripts/test-release.sh

# Sanitizer builds: light optimisation and line tables only, which keeps them quick to build.
sanitized=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DMORVANE_UNITY_BUILD=ON)
# clang builds this one: a second compiler over every source, warnings as errors as well.
CC=clang CXX=clang++ ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  timed asan scripts/run-suite.sh build-asan "${sanitized[@]}" -DMORVANE_SANITIZE=address,undefined

# The protocol fuzz target (clang, libFuzzer) for a short bounded run on one core, every kept
# regression input first, then what it kept replayed in the two sanitizer builds (the replay under
# ThreadSanitizer waits for the lock of the build below); scripts/fuzz.sh --campaign runs a long
# one. In a lane: the run's one core would otherwise leave the other idle.
start_lane fuzz "
  FUZZ_ASAN_BUILD=build-asan FUZZ_TSAN_BUILD=build-tsan MORVANE_UNITY_BUILD=ON \
    scripts/fuzz.sh '${FUZZ_SECONDS:-60}'"

# ThreadSanitizer needs the classic address layout on kernels with high mmap randomisation.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  timed tsan setarch "$(uname -m)" -R scripts/run-suite.sh build-tsan "${sanitized[@]}" -DMORVANE_SANITIZE=thread

finish_lane host
finish_lane release
finish_lane windows
finish_lane fuzz
echo "All suites passed in $((SECONDS / 60)) min $((SECONDS % 60)) s."
