#!/usr/bin/env bash
# Checks sigspam.exe's import table with objdump -p: system DLLs only. The
# engine, sigspam.dll, must not be among them: the scanner loads it at run
# time and reports a missing one itself, where an import would stop the
# program before it starts with the system's dialog (see system_imports.sh
# for why Wine cannot tell).
# Usage: check_scanner.sh <objdump> <sigspam.exe>
set -euo pipefail
source "$(dirname "$0")/system_imports.sh"
objdump=$1
exe=$2
imports=$(imported_dlls "$("$objdump" -p "$exe")")
if [ -z "$imports" ]; then
  echo "no import table in $exe"
  exit 1
fi
require_system_dlls "$imports" \
  "imports DLLs that are not part of Windows (or the engine, which is loaded at run time):" ||
  exit 1
echo "imports only:" $imports
