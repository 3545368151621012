#!/usr/bin/env bash
# Counts the instructions of one IsSpamByMime call on each hostile shape at
# a few sizes (valgrind's callgrind, counting inside IsSpamByMime only) and
# prints the growth from one size to the next: 2.00 for work linear in the
# message's length, whatever else the machine is doing.
#
# usage: bench/hostile_shapes_instructions.sh BUILD_DIR [SIZES...]
#   e.g. bench/hostile_shapes_instructions.sh build 262144 524288 1048576
set -euo pipefail

if [ $# -lt 1 ]; then
  sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
bench=$1/bench/hostile_shapes_bench
shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(262144 524288 1048576)
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
[ -x "$bench" ] || { echo "$bench not built" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The shape names, as the benchmark lists them.
mapfile -t shapes < <(grep -o '{"[^"]*", hostile::' "$(dirname "$0")/../tests/support/hostile_messages.h" |
  sed 's/{"\([^"]*\)".*/\1/')

printf '%-40s' "shape (instructions per call)"
for size in "${sizes[@]}"; do printf ' %14s' "$size"; done
printf '  %s\n' "max x/2x"
for shape in "${shapes[@]}"; do
  printf '%-40.40s' "$shape"
  previous=0
  worst=0
  for size in "${sizes[@]}"; do
    out=$work/callgrind.out
    valgrind --tool=callgrind --toggle-collect=IsSpamByMime --callgrind-out-file="$out" \
      "$bench" --once "$shape" "$size" >/dev/null 2>&1
    count=$(sed -n 's/^summary: *//p' "$out")
    printf ' %14s' "$count"
    if [ "$previous" -gt 0 ]; then
      worst=$(awk -v a="$count" -v b="$previous" -v w="$worst" 'BEGIN { r = a / b; print (r > w ? r : w) }')
    fi
    previous=$count
  done
  printf '  %7.2f\n' "$worst"
done
