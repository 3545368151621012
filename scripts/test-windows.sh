#!/usr/bin/env bash
# The Windows stage of scripts/test.sh: builds sigspam.dll and sigspam.exe
# for 32- and 64-bit Windows (scripts/build-windows.sh) and tests them
# under Wine, then runs both systems end to end against the plain Linux
# build (tests/windows/compare_engines.sh, over ../shared/corpus when there
# is one).
#
#   scripts/test-windows.sh [LINUX_BUILD]     (default: build)
#
# What runs depends on whether this host executes 32-bit x86 code, which
# 32-bit Wine needs. Some kernels run 64-bit programs only (no IA-32
# emulation: execve of an i386 program fails with ENOEXEC); the stage
# finds out by running a tiny i386 program (tests/windows/wine.sh).
#  - It can: the x86 build is tested in full under 32-bit Wine and
#    compared with Linux, and the x64 build's tests run under wine64.
#  - It cannot: the x86 build is built with the C hosts of its tests, and
#    its DLL's and scanner's export and import tables are checked, which
#    runs nothing;
#    the x64 build is tested in full under wine64 and compared with Linux.
# SIGSPAM_ASSUME_NO_IA32=1 takes the second path on any host, to try it
# where 32-bit code runs.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=SCRIPTDIR/../tests/windows/wine.sh
source tests/windows/wine.sh
linux_build=${1:-build}

step() { echo "=== Windows: $* [${SECONDS} s into the stage]"; }

# compare <arch>: both systems end to end, over the corpus when there is
# one: the shipped sigspam.exe and sigspam.dll under Wine against sigspam
# and libsigspam.so of the plain build.
compare() {
  if [ -d ../shared/corpus/spam ] && [ -d ../shared/corpus/ham ]; then
    step "comparing dist/windows-$1 with $linux_build"
    WINEPREFIX=$PWD/build-windows-$1/wine-prefix \
      tests/windows/compare_engines.sh "$linux_build" "dist/windows-$1" ../shared/corpus 400 400 300
  else
    echo "no corpus in ../shared/corpus: the end-to-end comparison of the engines is skipped"
  fi
}

mkdir -p build-windows-x86
if ia32_execution build-windows-x86; then
  summary="x86 under 32-bit Wine, and x86-64 under wine64: this host executes 32-bit code (an i386 program ran)"
  echo "=== Windows tests: $summary"
  step "x86: building and testing (build-windows-x86)"
  scripts/build-windows.sh --arch x86 --test
  compare x86
  step "x64: building and testing (build-windows-x64)"
  scripts/build-windows.sh --arch x64 --test
else
  summary="x86-64 under wine64 only: this host cannot execute 32-bit code ($ia32_reason)"
  echo "=== Windows tests: $summary"
  echo "    x86: built with the C hosts of its tests, and the DLL's and scanner's export and import tables checked;" \
    "skipped: its tests under 32-bit Wine (the __stdcall calls into the DLL among them) and its comparison with Linux"
  step "x86: building and checking the tables (build-windows-x86)"
  scripts/build-windows.sh --arch x86 --check
  step "x64: building and testing (build-windows-x64)"
  scripts/build-windows.sh --arch x64 --test
  compare x64
fi
echo "=== Windows tests passed: $summary"
