#!/usr/bin/env bash
# Checks sigspam.dll's tables with objdump -p:
#  - the exports are exactly the names and ordinals of the module-definition
#    file, undecorated, and no ordinal outside them has an address;
#  - the imports are system DLLs only (see system_imports.sh).
# Usage: check_dll.sh <objdump> <sigspam.dll> <exports.def>
set -euo pipefail
source "$(dirname "$0")/system_imports.sh"
objdump=$1
dll=$2
def=$3
table=$("$objdump" -p "$dll")

expected=$(sed -n 's/^[[:space:]]*\([A-Za-z]*\)\( = [A-Za-z]*@[0-9]*\)\{0,1\} @\([0-9]*\)[[:space:]]*$/\3 \1/p' "$def" | sort -n)
base=$(echo "$table" | sed -n 's/^Ordinal Base[[:space:]]*\([0-9]*\).*/\1/p')
# "[  14] IsSpam": the index is the ordinal less the base.
actual=$(echo "$table" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[[[:space:]]*\([0-9]*\)\][[:space:]]*\(.*\)$/\1 \2/p' |
  while read -r index name; do echo "$((index + base)) $name"; done | sort -n)
if [ "$expected" != "$actual" ]; then
  echo "exports differ from $def (< expected, > actual):"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
# Every address slot holds one of the named ordinals: no export by
# ordinal only.
addressed=$(echo "$table" | sed -n 's/.*+base\[[[:space:]]*\([0-9]*\)\].*/\1/p' | sort -n)
named=$(echo "$expected" | cut -d' ' -f1)
if [ "$addressed" != "$named" ]; then
  echo "ordinals with an address differ from the named ones:"
  diff <(echo "$named") <(echo "$addressed") || true
  exit 1
fi

imports=$(imported_dlls "$table")
require_system_dlls "$imports" "imports DLLs that are not part of Windows:" || exit 1
echo "$(echo "$actual" | wc -l) exports at their ordinals; imports only:" $imports
