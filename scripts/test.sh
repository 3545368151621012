#!/usr/bin/env bash
# Installs what is missing, builds the project and runs the whole test
# suite. With CI=true it also builds and runs the suite under
# AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

# The definitions-server tests also run against PostgreSQL: a throwaway
# cluster for this run, stopped again when the script ends.
pg_dir=$(mktemp -d)
trap 'scripts/postgres.sh stop "$pg_dir"' EXIT
SIGSPAM_TEST_POSTGRES_URL=$(scripts/postgres.sh start "$pg_dir")
export SIGSPAM_TEST_POSTGRES_URL

jobs=$(nproc)

run_suite() {
  local dir=$1
  shift
  echo "=== building in $dir ($*)"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  echo "=== testing in $dir"
  (cd "$dir" && ctest -j"$jobs" --output-on-failure --timeout 300)
}

run_suite build

if [ "${CI:-}" = "true" ]; then
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  run_suite build-asan -DSIGSPAM_SANITIZE=ON -DSIGSPAM_BUILD_BENCH=OFF
fi
echo "=== all tests passed"
