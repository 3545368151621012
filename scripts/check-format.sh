#!/usr/bin/env bash
# Checks that every C and C++ file in the repository is formatted as
# .clang-format says. With --fix, formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."

format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "check-format: clang-format not found (install the clang-format package)" >&2
  exit 1
fi

mapfile -t files < <(git ls-files --cached --others --exclude-standard \
  '*.c' '*.h' '*.cpp' '*.inc' | while read -r f; do [ -f "$f" ] && echo "$f"; done)

if [ "${1:-}" = "--fix" ]; then
  "$format" -i "${files[@]}"
  exit 0
fi

report=$(mktemp)
if ! "$format" --dry-run --Werror "${files[@]}" 2>"$report"; then
  grep -E '^[^ ].*: (error|warning):' "$report" | cut -d: -f1 | sort -u |
    sed 's/^/check-format: not formatted: /' >&2
  rm -f "$report"
  echo "check-format: run scripts/check-format.sh --fix" >&2
  exit 1
fi
rm -f "$report"
echo "check-format: ${#files[@]} files formatted"
