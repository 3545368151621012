# Sourced by the checks of the Windows binaries: what a binary imports, and
# whether all of it ships with Windows. Wine also ships DLLs a real Windows
# lacks (zlib1, libgcc, libstdc++, libwinpthread builds), so a binary that
# needed one would still load under Wine: only these checks catch it.

# The DLLs named in the import table of `objdump -p` output $1, upper
# case, one per line.
imported_dlls() {
  echo "$1" | sed -n 's/^[[:space:]]*DLL Name: \(.*\)$/\1/p' | tr 'a-z' 'A-Z' | sort -u
}

# Fails, printing $2 and then the others, when the DLLs in $1 (one per
# line) are not all system DLLs.
require_system_dlls() {
  local unexpected
  unexpected=$(echo "$1" | grep -v -E '^(KERNEL32|USER32|ADVAPI32|WS2_32|WININET|MSVCRT)\.DLL$' || true)
  if [ -n "$unexpected" ]; then
    echo "$2"
    echo "$unexpected"
    return 1
  fi
}
