# shellcheck shell=bash
# Sourced by the scripts that run the Windows programs under Wine: whether
# this host can run 32-bit x86 code at all, and which Wine runs the
# programs of each architecture.
#
# A 64-bit Linux kernel can be built or booted without IA-32 emulation
# (ia32_emulation=off, or a hypervisor that runs 64-bit user code only).
# There execve of any i386 program fails with ENOEXEC, so 32-bit Wine
# cannot start ("wineserver32: Exec format error"), while 64-bit Wine runs
# as anywhere else.
#
# SIGSPAM_ASSUME_NO_IA32=1 makes ia32_execution answer "no" on any host, to
# try the 64-bit-only path where 32-bit code does run.

# ia32_execution DIR: succeeds when this host runs 32-bit x86 Linux
# programs; otherwise sets ia32_reason to why not. Nothing short of running
# one proves it (`setarch i386` only changes what uname reports, and a
# kernel built with IA-32 emulation may have it switched off at boot or by
# its hypervisor), so it writes a
# 96-byte static i386 program into DIR, which must allow execution like the
# build trees Wine runs programs from, and runs it. The program makes the
# 32-bit system call exit(42): a status of 42 shows that the kernel loaded
# it and took its int 0x80 as a 32-bit process's.
ia32_execution() {
  local dir=$1 probe status=0 output
  ia32_reason=
  if [ "${SIGSPAM_ASSUME_NO_IA32:-}" = 1 ]; then
    ia32_reason="SIGSPAM_ASSUME_NO_IA32=1 says so"
    return 1
  fi
  if ! probe=$(mktemp "$dir/ia32-probe.XXXXXX" 2>/dev/null); then
    ia32_reason="no probe program could be written to $dir"
    return 1
  fi
  # The ELF header (32-bit, little-endian, executable, i386, entry at
  # 0x08048054, one program header at 52), then the program header (one
  # read-and-execute segment of the whole 96-byte file at 0x08048000),
  # then the code at offset 84: mov ebx, 42; mov eax, 1 (exit); int 0x80.
  {
    printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00'
    printf '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00'
    printf '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00'
    printf '\x00\x00\x00\x00'
    printf '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08'
    printf '\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00'
    printf '\xbb\x2a\x00\x00\x00\xb8\x01\x00\x00\x00\xcd\x80'
  } >"$probe"
  chmod +x "$probe"
  output=$("$probe" 2>&1) || status=$?
  rm -f "$probe"
  [ "$status" -eq 42 ] && return 0
  # bash reports a failed execve itself, with status 126.
  output=${output##*: }
  ia32_reason="execve of an i386 program fails${output:+: $output}"
  [ "$status" -eq 126 ] || ia32_reason="an i386 program ended with status $status, not 42"
  return 1
}

# pe_arch FILE: x86 or x64, from the machine field of a Windows program's
# PE header (its offset is at 0x3c; the field follows the "PE\0\0").
pe_arch() {
  local offset machine
  offset=$(od --endian=little -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  machine=$(od --endian=little -An -tx2 -j$((offset + 4)) -N2 "$1" | tr -d ' ')
  case $machine in
    014c) echo x86 ;;
    8664) echo x64 ;;
    *)
      echo "$1: not a Windows program for x86 or x86-64 (machine '$machine')" >&2
      return 1
      ;;
  esac
}

# wine_for x86|x64 DIR: sets wine_loader, the program that runs Windows
# programs of that architecture, wine_server, the server program of that
# Wine (-p, -w, -k), wine_arch, the kind of prefix it makes (WINEARCH),
# and wine_name, what the messages call it. Fails, saying why, when that
# Wine is not installed or, for x86, when this host cannot execute 32-bit
# code (probed in DIR, see ia32_execution).
#
# Debian's `wine` launcher, and `wineboot` and `winepath` through it, start
# the 32-bit loader whenever wine32 is installed, whatever the program. So
# the 64-bit programs run through the 64-bit loader itself, and so do the
# Wine tools they need ("$wine_loader" wineboot --init, "$wine_loader"
# winepath -w FILE): a host where wine32 is installed but cannot execute
# must not reach it. Debian keeps that loader and its server in
# /usr/lib/wine (package wine64); other systems have wine64 in PATH.
wine_for() {
  wine_loader=
  wine_server=
  case $1 in
    x86)
      wine_name="32-bit Wine"
      # A 32-bit prefix, as where wine32 is all there is: with wine64
      # installed too, Wine would make a 64-bit one and run the tests
      # under its WoW64 layer instead.
      wine_arch=win32
      # Debian's launcher runs the 32-bit loader, /usr/lib/wine/wine; without
      # it, it falls back to the 64-bit one, which cannot run 32-bit
      # programs alone.
      if [ -d /usr/lib/wine ] && [ ! -x /usr/lib/wine/wine ]; then
        echo "no 32-bit Wine: install wine32:i386 (scripts/setup-windows.sh --wine32)" >&2
        return 1
      fi
      wine_loader=$(command -v wine || true)
      wine_server=$(command -v wineserver || true)
      if ! ia32_execution "$2"; then
        echo "32-bit Wine cannot run here: this host cannot execute 32-bit code ($ia32_reason)" >&2
        return 1
      fi
      ;;
    x64)
      wine_name=wine64
      wine_arch=win64
      if [ -x /usr/lib/wine/wine64 ]; then
        wine_loader=/usr/lib/wine/wine64
        wine_server=/usr/lib/wine/wineserver64
      else
        wine_loader=$(command -v wine64 || true)
        wine_server=$(command -v wineserver || true)
      fi
      ;;
    *)
      echo "unknown architecture: $1 (x86 or x64)" >&2
      return 2
      ;;
  esac
  if [ -z "$wine_loader" ] || [ -z "$wine_server" ]; then
    echo "no $wine_name: install it (scripts/setup-windows.sh --wine$([ "$1" = x86 ] && echo 32 || echo 64))" >&2
    return 1
  fi
}

# wine_start: readies $WINEPREFIX for the Wine that wine_for chose and
# starts one server for the whole run; the caller stops it with
# "$wine_server" -k. Without it every Windows program would wait for a
# server to start and stop. One left running in this prefix (an
# interrupted run) serves as well.
wine_start() {
  # No Gecko or Mono: the tests need neither, and installing them would
  # mean a download.
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "=== making a Wine prefix ($wine_name) in $WINEPREFIX"
    WINEARCH=$wine_arch "$wine_loader" wineboot --init >/dev/null 2>&1 || true
    # wineboot returns while the prefix's set-up still runs; a program
    # started meanwhile may hang at its exit.
    "$wine_server" -w
  fi
  "$wine_server" -p >/dev/null 2>&1 || true
  # The first program under this server starts Wine's background services,
  # which keep the output they inherit open until the server stops: they
  # must not inherit a test's output, or ctest waits on it to its time-out.
  "$wine_loader" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
}
