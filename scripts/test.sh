#!/usr/bin/env bash
# Installs what is missing, builds the project and runs the whole test
# suite. With CI=true it also builds the Windows DLL and tests it under
# Wine, builds and runs the suite under
# AddressSanitizer + UndefinedBehaviorSanitizer, runs every fuzz target for
# a bounded time, and runs the concurrency test under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

# Formatting first: it takes a second and needs no build.
echo "=== checking the format [${SECONDS} s]"
scripts/check-format.sh

# The definitions-server tests also run against PostgreSQL: a throwaway
# cluster for this run, stopped again when the script ends.
pg_dir=$(mktemp -d)
trap 'scripts/postgres.sh stop "$pg_dir"' EXIT
SIGSPAM_TEST_POSTGRES_URL=$(scripts/postgres.sh start "$pg_dir")
export SIGSPAM_TEST_POSTGRES_URL

jobs=$(nproc)

# A stage heading with the time spent so far, to see where a run goes.
stage() { echo "=== $* [${SECONDS} s]"; }

# run_suite <build dir> [cmake options...]; $ctest_skip: a label whose
# tests this run leaves out.
run_suite() {
  local dir=$1
  shift
  stage "building in $dir ($*)"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  stage "testing in $dir"
  (cd "$dir" && ctest -j"$jobs" --output-on-failure --timeout 300 ${ctest_skip:+-LE "$ctest_skip"})
}

# The robustness tests (fault injection, mostly waiting on time-outs) run
# once: in CI through the sanitizer build only, beside the fuzz build.
ctest_skip=
[ "${CI:-}" = "true" ] && ctest_skip=robustness
run_suite build

# The engine as the Windows DLL, cross-built with mingw-w64 and tested
# under Wine: in CI, or when SIGSPAM_TEST_WINDOWS=1 asks for it
# (SIGSPAM_TEST_WINDOWS=0 leaves it out of a CI run). On a host that cannot
# execute 32-bit code the 64-bit build is what runs (scripts/test-windows.sh
# says which and why; SIGSPAM_ASSUME_NO_IA32=1 pretends so anywhere).
windows_default=0
[ "${CI:-}" = "true" ] && windows_default=1
if [ "${SIGSPAM_TEST_WINDOWS:-$windows_default}" = "1" ]; then
  windows_start=$SECONDS
  stage "building and testing the Windows DLL and scanner (build-windows-x86 and -x64, under Wine)"
  scripts/test-windows.sh build
  echo "=== Windows stage took $((SECONDS - windows_start)) s"
fi

if [ "${CI:-}" = "true" ]; then
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  # The checking builds compile at -O1 with line tables only: about half
  # the compile time of -O2 -g, and every report still names file and line.
  checking_flags="-O1 -g1 -DNDEBUG"
  run_suite build-asan -DSIGSPAM_SANITIZE=ON -DSIGSPAM_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$checking_flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$checking_flags"

  # The robustness tests spend their time waiting, so they run while the
  # fuzz targets build; the build runs niced to leave them the processor
  # when they need it.
  stage "testing robustness in build-asan (beside the fuzz build)"
  (cd build-asan && ctest -L robustness -j"$jobs" --output-on-failure --timeout 300) \
    >build-asan/robustness.log 2>&1 &
  robustness=$!

  # The fuzz targets (clang and libFuzzer), each run for a bounded time
  # from its seeds. -O1 compiles faster and fuzzes about as well.
  stage "building in build-fuzz (libFuzzer)"
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$checking_flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$checking_flags" \
    -DSIGSPAM_BUILD_FUZZ=ON -DSIGSPAM_BUILD_TESTS=OFF -DSIGSPAM_BUILD_BENCH=OFF >/dev/null
  nice -n 10 cmake --build build-fuzz --target sigspam_fuzzers -j"$jobs"
  if ! wait "$robustness"; then
    cat build-asan/robustness.log
    exit 1
  fi
  grep -E 'tests passed' build-asan/robustness.log
  stage "fuzzing in build-fuzz"
  fuzz/run_fuzzers.sh build-fuzz "${SIGSPAM_FUZZ_SECONDS:-20}"

  # ThreadSanitizer: only the concurrency tests are built: the engine's
  # parallel classifications, and the host threads against the running
  # service (with the definitions server of the plain build). GLib's slice
  # allocator (under GMime) hands blocks between threads through locks
  # ThreadSanitizer cannot see, so GLib allocates with malloc here.
  stage "building in build-tsan (ThreadSanitizer, concurrency tests only)"
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$checking_flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$checking_flags" \
    -DSIGSPAM_TSAN=ON -DSIGSPAM_BUILD_BENCH=OFF \
    -DSIGSPAM_ROBUSTNESS_SERVER="$PWD/build/server/sigspam-server" >/dev/null
  cmake --build build-tsan --target engine_parallel_classification_test \
    robustness_concurrency_test -j"$jobs"
  stage "testing in build-tsan"
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
    build-tsan/tests/engine/engine_parallel_classification_test >build-tsan/parallel.log 2>&1 ||
    { tail -150 build-tsan/parallel.log; exit 1; }
  grep -E '^\[  (PASSED|SKIPPED) ' build-tsan/parallel.log
  G_SLICE=always-malloc TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
    SIGSPAM_CONCURRENCY_ROUNDS=${SIGSPAM_CONCURRENCY_ROUNDS:-8} \
    build-tsan/tests/robustness/robustness_concurrency_test >build-tsan/concurrency.log 2>&1 ||
    { tail -150 build-tsan/concurrency.log; exit 1; }
  grep -E '^\[  (PASSED|SKIPPED) ' build-tsan/concurrency.log
fi
echo "=== all tests passed (${SECONDS} s)"
