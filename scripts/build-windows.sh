#!/usr/bin/env bash
# Builds the engine as sigspam.dll for Windows with mingw-w64, and the
# scanner sigspam.exe that drives it, and puts what a Windows host needs in
# dist/windows-<arch>/: sigspam.dll, sigspam.exe, sigspam.h, the
# module-definition file sigspam.def, the import library libsigspam.dll.a
# and a README.
#
#   scripts/build-windows.sh [--arch x86|x64] [--check | --test]
#
# --arch   x86 (default): 32-bit, the engine's own platform; x64: 64-bit.
# --check  also builds the C hosts of the Windows tests (they link the DLL
#          by its import library and load it by path) without running
#          them, and checks the export and import tables of the shipped
#          DLL and scanner with objdump: nothing Windows runs, so it works
#          on any host.
# --test   --check, then runs the Windows tests under the Wine of the
#          architecture: 32-bit Wine for x86, the 64-bit loader (wine64)
#          for x64. x86 needs a host that executes 32-bit code; where it
#          cannot (see tests/windows/wine.sh; SIGSPAM_ASSUME_NO_IA32=1
#          pretends so), --test of x86 stops with a message and --check or
#          --arch x64 --test are what can run.
# Installs what is missing first (scripts/setup-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=SCRIPTDIR/../tests/windows/wine.sh
source tests/windows/wine.sh

arch=x86
mode=build
while [ $# -gt 0 ]; do
  case $1 in
    --arch)
      arch=${2:-}
      shift 2
      ;;
    --check)
      mode=check
      shift
      ;;
    --test)
      mode="test"
      shift
      ;;
    *)
      echo "usage: $0 [--arch x86|x64] [--check | --test]" >&2
      exit 2
      ;;
  esac
done
case $arch in
  x86) toolchain=mingw-i686 triplet=i686-w64-mingw32 setup_flags=() ;;
  x64) toolchain=mingw-x86_64 triplet=x86_64-w64-mingw32 setup_flags=(--x64) ;;
  *)
    echo "unknown architecture: $arch (x86 or x64)" >&2
    exit 2
    ;;
esac
build=build-windows-$arch
mkdir -p "$build"
if [ "$mode" = test ]; then
  if [ "$arch" = x86 ] && ! ia32_execution "$build"; then
    echo "the 32-bit Windows tests cannot run here: this host cannot execute 32-bit code ($ia32_reason);" \
      "--check builds them and checks the tables, --arch x64 --test runs the 64-bit ones" >&2
    exit 2
  fi
  setup_flags+=("--wine$([ "$arch" = x86 ] && echo 32 || echo 64)")
fi

scripts/setup-windows.sh "${setup_flags[@]}"

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DSIGSPAM_BUILD_TESTS="$([ "$mode" = build ] && echo OFF || echo ON)" \
  "${launcher[@]}" >/dev/null
if [ "$mode" = check ]; then
  # What a check can prove without running anything: the DLL, the scanner,
  # and the C hosts that link the DLL by its import library and load it
  # by path (their calls must link as the header declares them). The unit
  # tests compile from the same sources as on the other architecture.
  cmake --build "$build" -j"$(nproc)" --target sigspam sigspam_cli windows_dll_host \
    windows_exit_host windows_linked_host
else
  cmake --build "$build" -j"$(nproc)"
fi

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
[ "$mode" = build ] && exit 0

# The tables of what ships, read from the files: the exports at their
# ordinals and names, and imports of system DLLs only. The tests run them
# on the build tree's copies as well; these need no Wine.
echo "=== the export and import tables of $dist"
tests/windows/check_dll.sh "$triplet-objdump" "$dist/sigspam.dll" src/api/exports.def
tests/windows/check_scanner.sh "$triplet-objdump" "$dist/sigspam.exe"
[ "$mode" = check ] && exit 0

wine_for "$arch" "$build"
# A Wine prefix of the build's own, made once.
export WINEPREFIX=$PWD/$build/wine-prefix
# The tests expecting a direct connection must not see a proxy that
# Wine would take from the environment.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY
wine_start
trap '"$wine_server" -k 2>/dev/null || true' EXIT
echo "=== the Windows tests of $build under $wine_name ($wine_loader)"
(cd "$build" && ctest -j"$(nproc)" --output-on-failure --timeout 300 -C Release)
# The DLL and the scanner that were shipped are the stripped copies: one
# more run of the host against the DLL, and the scanner loading the DLL
# beside it.
"$wine_loader" "$build/src/windows_dll_host.exe" "$("$wine_loader" winepath -w "$dist/sigspam.dll")"
"$wine_loader" "$dist/sigspam.exe" version </dev/null
