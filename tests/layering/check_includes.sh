#!/usr/bin/env bash
# Checks that every folder of the engine, the server and the scanner
# includes only headers of the folders its floor may use.
#
# usage: check_includes.sh <project root> <floors file>
#
# The floors file has one line per folder, "<folder>: <folders it may
# use...>", folders relative to the project root; "#" starts a comment. A
# folder may always use itself and the public headers of include/. Every
# folder under src/ and server/ must have a line, so that a new folder
# cannot slip past the check; and every folder named must appear in
# ARCHITECTURE.md (as `name/`), so that the map stays true.
#
# Quoted includes are resolved the way the build resolves them:
# "server/<sub>/x.h" is the server folder <sub> ("server/x.h" the server's
# top), "<name>/x.h" the engine folder src/<name>, "x.h" the public header
# include/x.h or a file of the including folder itself.
set -euo pipefail
shopt -s nullglob

root=$1
floors=$2

declare -A uses=()
while IFS= read -r line || [ -n "$line" ]; do
  line=${line%%#*}
  [[ $line =~ ^[[:space:]]*$ ]] && continue
  folder=${line%%:*}
  folder=${folder//[[:space:]]/}
  read -r -a used <<<"${line#*:}"
  uses[$folder]="${used[*]}"
done <"$floors"

failures=0
fail() {
  echo "$*"
  failures=$((failures + 1))
}

# Sets `target` to the folder a quoted include names, or "unknown". (A
# variable, not output, so that the check forks nothing per include.)
resolve() {
  local include=$1 from=$2
  if [[ $include == server/* ]]; then
    local rest=${include#server/}
    if [[ $rest == */* ]]; then target="server/${rest%%/*}"; else target=server; fi
  elif [[ $include == */* && -d $root/src/${include%%/*} ]]; then
    target="src/${include%%/*}"
  elif [[ $include != */* && -f $root/include/$include ]]; then
    target=include
  elif [[ $include != */* && -f $root/$from/$include ]]; then
    target=$from
  else
    target=unknown
  fi
}

for dir in "$root"/src/*/ "$root"/server/*/; do
  folder=${dir#"$root"/}
  folder=${folder%/}
  [ -n "${uses[$folder]+set}" ] || fail "$folder: has no floor in $(basename "$floors")"
done

for folder in "${!uses[@]}"; do
  [ -d "$root/$folder" ] || fail "$folder: named in $(basename "$floors") but not there"
  grep -q "\`${folder#src/}/\`\|\`$folder/\`" "$root/ARCHITECTURE.md" ||
    fail "$folder: not described in ARCHITECTURE.md"
  allowed=" $folder include ${uses[$folder]} "
  # An engine folder's subfolders (analysis/mime/) belong to it; a server
  # folder's subfolders have floors of their own.
  depth=(-maxdepth 1)
  if [[ $folder == src/* ]]; then depth=(); fi
  while IFS= read -r -d '' file; do
    while IFS= read -r include; do
      resolve "$include" "$folder"
      if [[ $allowed != *" $target "* ]]; then
        fail "${file#"$root"/}: includes \"$include\" ($target), but $folder may use only: ${uses[$folder]:-nothing}"
      fi
    done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/p' "$file")
  done < <(find "$root/$folder" "${depth[@]}" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' -o -name '*.inc' \) -print0)
done

if [ "$failures" -ne 0 ]; then
  echo "include check: $failures violation(s); the floors are in ARCHITECTURE.md"
  exit 1
fi
echo "include check: ${#uses[@]} folders, every include on its own floor or below"
