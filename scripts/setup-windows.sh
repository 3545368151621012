#!/usr/bin/env bash
# Installs what building sigspam.dll needs on a Debian 12 (bookworm)
# machine: the 32-bit mingw-w64 cross compilers (posix thread model) and
# the Windows builds of zlib and libgcrypt. With --x64 also the 64-bit
# compilers. With --wine also 32-bit Wine, to
# run the Windows tests (it adds the i386 architecture to dpkg, which may
# upgrade some amd64 packages to the same version as their i386 twins).
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(g++-mingw-w64-i686-posix mingw-w64-tools libz-mingw-w64-dev libgcrypt-mingw-w64-dev)
wine=false
for arg in "$@"; do
  case $arg in
    --wine) wine=true ;;
    --x64) packages+=(g++-mingw-w64-x86-64-posix) ;;
    *)
      echo "usage: $0 [--x64] [--wine]" >&2
      exit 2
      ;;
  esac
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

if $wine; then
  packages+=(wine wine32:i386)
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "setup-windows: adding the i386 architecture for 32-bit Wine"
    $SUDO dpkg --add-architecture i386
    updated=false
  fi
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ] && [ "${updated:-true}" = true ]; then
  echo "setup-windows: all packages present"
  exit 0
fi
echo "setup-windows: installing ${missing[*]}"
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
