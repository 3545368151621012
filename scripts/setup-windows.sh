#!/usr/bin/env bash
# Installs what building sigspam.dll needs on a Debian 12 (bookworm)
# machine: the 32-bit mingw-w64 cross compilers (posix thread model) and
# the Windows builds of zlib and libgcrypt. With --x64 also the 64-bit
# compilers. To run the Windows tests:
#   --wine32  32-bit Wine (wine32:i386): it adds the i386 architecture to
#             dpkg, which may upgrade some amd64 packages to the same
#             version as their i386 twins. Only of use on a host that
#             executes 32-bit code; scripts/build-windows.sh asks for it
#             only there (see tests/windows/wine.sh). On a 64-bit-only
#             host it would install a hundred i386 packages that cannot
#             run, so the 64-bit tests do without it, and run the same
#             whether it is installed or not.
#   --wine64  64-bit Wine (wine64), for the x64 build's tests.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(g++-mingw-w64-i686-posix mingw-w64-tools libz-mingw-w64-dev libgcrypt-mingw-w64-dev)
wine32=false
for arg in "$@"; do
  case $arg in
    --wine32)
      wine32=true
      packages+=(wine wine32:i386)
      ;;
    --wine64) packages+=(wine wine64) ;;
    --x64) packages+=(g++-mingw-w64-x86-64-posix) ;;
    *)
      echo "usage: $0 [--x64] [--wine32] [--wine64]" >&2
      exit 2
      ;;
  esac
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

if $wine32 && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup-windows: adding the i386 architecture for 32-bit Wine"
  $SUDO dpkg --add-architecture i386
  updated=false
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
