#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time, seeded with
# what fuzz_seeds writes, at most two at a time, and prints the executions
# per target. Fails when a target finds a crash, a leak or a broken
# property; the input that did it is kept under <work dir>/artifacts/.
#
#   fuzz/run_fuzzers.sh <fuzz build dir> <seconds per target> [work dir] [targets...]
#
# The work dir (default <fuzz build dir>/fuzz-run) keeps each target's
# growing corpus, so a later run starts where the last one stopped.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 <fuzz build dir> <seconds per target> [work dir] [targets...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
seconds=$2
work=${3:-$build/fuzz-run}
shift $(($# < 3 ? $# : 3))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for binary in "$build"/fuzz/*_fuzz; do
    name=$(basename "$binary")
    targets+=("${name%_fuzz}")
  done
fi
parallel=${SIGSPAM_FUZZ_JOBS:-2}
# Seconds one input may take. A quarter-megabyte message of the tiling
# target takes well under a second with sanitizers when the work is linear
# in it, and minutes when it is not.
input_seconds=${SIGSPAM_FUZZ_TIMEOUT:-10}

mkdir -p "$work"
rm -rf "$work/seeds"
"$build/fuzz/fuzz_seeds" "$work/seeds" >/dev/null

run_one() {
  local target=$1
  mkdir -p "$work/corpus/$target" "$work/artifacts/$target"
  # The seeds come second: libFuzzer adds what it finds to the first
  # directory only.
  # A time bound per input: a shape that costs more than linear time (see
  # mime_tiled) fails the run instead of only slowing it.
  if "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout="$input_seconds" \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/$target/" \
      "$work/corpus/$target" "$work/seeds/$target" >"$work/$target.log" 2>&1; then
    echo "$target ok"
  else
    echo "$target FAILED"
  fi
}

running=0
for target in "${targets[@]}"; do
  run_one "$target" >"$work/$target.result" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

status=0
printf '%-15s %12s %10s  %s\n' target executions corpus result
for target in "${targets[@]}"; do
  result=$(cat "$work/$target.result")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log" | tail -1)
  corpus=$(find "$work/corpus/$target" -type f | wc -l)
  printf '%-15s %12s %10s  %s\n' "$target" "${runs:-?}" "$corpus" "${result#"$target "}"
  if [ "$result" != "$target ok" ]; then
    status=1
    echo "--- $target: end of $work/$target.log" >&2
    tail -40 "$work/$target.log" >&2
  fi
done
exit $status
