#!/usr/bin/env bash
# Builds the engine as sigspam.dll for Windows with mingw-w64, and the
# scanner sigspam.exe that drives it, and puts what a Windows host needs in
# dist/windows-<arch>/: sigspam.dll, sigspam.exe, sigspam.h, the
# module-definition file sigspam.def, the import library libsigspam.dll.a
# and a README.
#
#   scripts/build-windows.sh [--arch x86|x64] [--test]
#
# --arch   x86 (default): 32-bit, the engine's own platform; x64: 64-bit.
# --test   also builds the Windows tests and runs them under Wine (x86
#          only: the setup installs 32-bit Wine).
# Installs what is missing first (scripts/setup-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

arch=x86
run_tests=false
while [ $# -gt 0 ]; do
  case $1 in
    --arch)
      arch=${2:-}
      shift 2
      ;;
    --test)
      run_tests=true
      shift
      ;;
    *)
      echo "usage: $0 [--arch x86|x64] [--test]" >&2
      exit 2
      ;;
  esac
done
case $arch in
  x86) toolchain=mingw-i686 setup_flags=() ;;
  x64) toolchain=mingw-x86_64 setup_flags=(--x64) ;;
  *)
    echo "unknown architecture: $arch (x86 or x64)" >&2
    exit 2
    ;;
esac
if $run_tests; then
  [ "$arch" = x86 ] || { echo "--test runs the 32-bit build only" >&2; exit 2; }
  setup_flags+=(--wine)
fi

scripts/setup-windows.sh "${setup_flags[@]}"

build=build-windows-$arch
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DSIGSPAM_BUILD_TESTS="$($run_tests && echo ON || echo OFF)" \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"

triplet=$([ "$arch" = x86 ] && echo i686-w64-mingw32 || echo x86_64-w64-mingw32)
dist=dist/windows-$arch
rm -rf "$dist"
mkdir -p "$dist"
# The shipped DLL carries no symbols: a host's debugger has no use for
# mingw's, and they are most of the file's size.
"$triplet-strip" --strip-unneeded -o "$dist/sigspam.dll" "$build/src/sigspam.dll"
"$triplet-strip" --strip-unneeded -o "$dist/sigspam.exe" "$build/tools/sigspam.exe"
cp "$build/src/libsigspam.dll.a" "$dist/"
cp include/sigspam.h "$dist/"
if [ "$arch" = x86 ]; then
  cp src/api/exports.def "$dist/sigspam.def"
else
  cp "$build/src/exports64.def" "$dist/sigspam.def"
fi
cp packaging/windows/README.md "$dist/README.md"
echo "=== $dist:"
ls -l "$dist"

if $run_tests; then
  # A Wine prefix of the build's own, made once. No Gecko or Mono: the
  # tests need neither, and installing them would mean a download.
  export WINEPREFIX=$PWD/$build/wine-prefix
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  # The tests expecting a direct connection must not see a proxy that
  # Wine would take from the environment.
  unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "=== making a Wine prefix in $WINEPREFIX"
    wineboot --init >/dev/null 2>&1 || true
    # wineboot returns while the prefix's set-up still runs; a program
    # started meanwhile may hang at its exit.
    wineserver -w
  fi
  # One wine server for the whole run (started here, stopped at the end):
  # otherwise every Windows program waits for a server to start and stop.
  # One left running in this prefix (an interrupted run) serves as well.
  wineserver -p 2>/dev/null || true
  trap 'wineserver -k 2>/dev/null || true' EXIT
  # The first program under this server starts Wine's background services,
  # which keep the output they inherit open until the server stops: they
  # must not inherit a test's output, or ctest waits on it to its time-out.
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
  (cd "$build" && ctest -j"$(nproc)" --output-on-failure --timeout 300 -C Release)
  # The DLL and the scanner that were shipped are the stripped copies: one
  # more run of the host against the DLL, and the scanner loading the DLL
  # beside it.
  wine "$build/src/windows_dll_host.exe" "$(winepath -w "$dist/sigspam.dll")"
  wine "$dist/sigspam.exe" version </dev/null
fi
