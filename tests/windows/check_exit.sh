#!/usr/bin/env bash
# Runs the exit host (exit_host.c) several times, with and without
# Terminate, each run under a time limit: a process that does not end after
# its threads have classified hangs in sigspam.dll's teardown at exit. The
# fault showed in about one run of three, so a few runs of each kind catch
# it almost surely.
# Usage: check_exit.sh <runs of each kind> <seconds per run> <command...>
set -uo pipefail
runs=$1
limit=$2
shift 2

failures=0
for mode in terminate no-terminate; do
  args=()
  [ "$mode" = no-terminate ] && args=(--no-terminate)
  for ((run = 1; run <= runs; ++run)); do
    output=$(timeout --kill-after=5 "$limit" "$@" "${args[@]}" </dev/null 2>&1)
    status=$?
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
      echo "run $run ($mode): still running after $limit s: hung at exit"
      failures=$((failures + 1))
    elif [ "$status" -ne 0 ] || ! grep -q '^exit host: ' <<<"$output"; then
      echo "run $run ($mode): exit status $status"
      echo "$output"
      failures=$((failures + 1))
    fi
  done
done
if [ "$failures" -ne 0 ]; then
  echo "$failures of $((2 * runs)) runs failed"
  exit 1
fi
echo "$((2 * runs)) runs ended normally"
