#!/usr/bin/env bash
# Checks sigspam.exe's import table with objdump -p: system DLLs only. The
# engine, sigspam.dll, must not be among them: the scanner loads it at run
# time and reports a missing one itself, where an import would stop the
# program before it starts with the system's dialog. Wine ships DLLs a real
# Windows lacks (libwinpthread, libstdc++), so only this check catches a
# scanner that needs one.
# Usage: check_scanner.sh <objdump> <sigspam.exe>
set -euo pipefail
objdump=$1
exe=$2
imports=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: \(.*\)$/\1/p' | tr 'a-z' 'A-Z' | sort -u)
if [ -z "$imports" ]; then
  echo "no import table in $exe"
  exit 1
fi
unexpected=$(echo "$imports" | grep -v -E '^(KERNEL32|USER32|ADVAPI32|WS2_32|WININET|MSVCRT)\.DLL$' || true)
if [ -n "$unexpected" ]; then
  echo "imports DLLs that are not part of Windows (or the engine, which is loaded at run time):"
  echo "$unexpected"
  exit 1
fi
echo "imports only:" $imports
