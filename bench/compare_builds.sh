#!/usr/bin/env bash
# Runs one benchmark program of two build trees in turn, several rounds, so
# that both face the same machine load: a baseline (for example a build of
# the main branch in another checkout) and a candidate. Each run's output is
# printed under a heading naming its tree and round; compare the figures of
# the same round, or the best of each side.
#
# usage: bench/compare_builds.sh BASELINE_BUILD CANDIDATE_BUILD ROUNDS PROGRAM [ARGS...]
#   e.g. bench/compare_builds.sh ../main/build build 3 normalizer_bench 3
set -euo pipefail

if [ $# -lt 4 ]; then
  sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
baseline=$1
candidate=$2
rounds=$3
program=$4
shift 4

for build in "$baseline" "$candidate"; do
  if [ ! -x "$build/bench/$program" ]; then
    echo "compare_builds: $build/bench/$program not built" >&2
    exit 1
  fi
done

for round in $(seq 1 "$rounds"); do
  # Alternate which side goes first, so neither always runs on a warmer
  # or cooler machine.
  if [ $((round % 2)) -eq 1 ]; then order="$baseline $candidate"; else order="$candidate $baseline"; fi
  for build in $order; do
    label=candidate
    [ "$build" = "$baseline" ] && label=baseline
    echo "=== $program round $round: $label ($build)"
    (cd "$build/bench" && "./$program" "$@")
  done
done
