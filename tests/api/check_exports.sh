#!/usr/bin/env bash
# Compares the dynamic symbols that the library defines with the export
# list: any missing export or any extra symbol fails.
set -euo pipefail
library=$1
exports_map=$2
expected=$(sed -n '/global:/,/local:/p' "$exports_map" | grep -oE '^[[:space:]]+[A-Za-z_][A-Za-z0-9_]*;' | tr -d ' ;' | sort)
actual=$(nm -D --defined-only "$library" | awk '{print $3}' | sed 's/@.*//' | grep -v '^$' | sort)
if [ "$expected" != "$actual" ]; then
  echo "export list differs (< expected, > actual):"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
count=$(echo "$actual" | wc -l)
if [ "$count" -ne 25 ]; then
  echo "expected 25 exports, found $count"
  exit 1
fi
echo "25 exports, no other symbol"
