#!/usr/bin/env bash
# End to end: the same scanner on both systems. sigspam on Linux (loading
# libsigspam.so) and sigspam.exe under Wine (loading sigspam.dll) update
# from one Linux sigspam-server on 127.0.0.1 and scan the same corpus
# messages. Their verdicts and definition IDs must be identical message by
# message, `sigspam normalize` must print byte-identical texts, and each
# side must give the same answers again when started from the other's
# cache files alone.
#
#   compare_engines.sh LINUX_BUILD WINDOWS_DIR CORPUS [SPAM_COUNT HAM_COUNT [NORMALIZED]]
#
# LINUX_BUILD holds sigspam-server, sigspam and libsigspam.so (build/);
# WINDOWS_DIR holds sigspam.exe beside sigspam.dll (dist/windows-x86/), or
# is the Windows build tree (build-windows-x86/, sigspam.exe in tools/).
# CORPUS has spam/ and ham/. Every other one of the first SPAM_COUNT spam
# messages (default 200) is learned from; all of them and the first
# HAM_COUNT ham messages (default 200) are scanned, and the first
# NORMALIZED of those (default 300, half spam, half ham) are normalised.
# Wine runs in $WINEPREFIX, by default WINDOWS_DIR/wine-prefix: 32-bit
# Wine for an x86 sigspam.exe, the 64-bit loader for an x86-64 one (see
# tests/windows/wine.sh), as the program's header says.
set -euo pipefail
# shellcheck source=SCRIPTDIR/wine.sh
source "$(dirname "$0")/wine.sh"
linux_build=$(cd "$1" && pwd)
windows_dir=$(cd "$2" && pwd)
corpus=$(cd "$3" && pwd)
spam_count=${4:-200}
ham_count=${5:-200}
normalized_count=${6:-300}

windows_scanner=$windows_dir/sigspam.exe
[ -f "$windows_scanner" ] || windows_scanner=$windows_dir/tools/sigspam.exe
linux_scanner=$linux_build/tools/sigspam
for program in "$windows_scanner" "$linux_scanner" "$linux_build/server/sigspam-server"; do
  [ -f "$program" ] || { echo "missing $program" >&2; exit 2; }
done

work=$(mktemp -d)
server_pid=""
wine_server=
cleanup() {
  if [ -n "$server_pid" ]; then kill -TERM "$server_pid" 2>/dev/null || true; fi
  if [ -n "$wine_server" ]; then "$wine_server" -k 2>/dev/null || true; fi
  if [ "${SIGSPAM_KEEP_WORK:-}" = 1 ]; then echo "work files kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

windows_arch=$(pe_arch "$windows_scanner")
# (The 32-bit probe runs from the Windows directory: a temporary directory
# may not allow execution.)
wine_for "$windows_arch" "$windows_dir"
export WINEPREFIX=${WINEPREFIX:-$windows_dir/wine-prefix}
unset http_proxy HTTP_PROXY
# One wine server for the whole run, stopped by cleanup.
wine_start
echo "sigspam.exe ($windows_arch) under $wine_name"

# The message set: the first spam and ham files in name order, copied so
# that both scanners walk the same directory (Wine reads it as Z:).
mkdir -p "$work/messages/spam" "$work/messages/ham" "$work/learned"
find "$corpus/spam" -type f | sort | sed -n "1,${spam_count}p" | xargs -r cp -t "$work/messages/spam"
find "$corpus/ham" -type f | sort | sed -n "1,${ham_count}p" | xargs -r cp -t "$work/messages/ham"
n=0
for f in "$work"/messages/spam/*; do
  n=$((n + 1))
  if [ $((n % 2)) -eq 0 ]; then ln -s "$f" "$work/learned/"; fi
done

# The server: a fresh database, a key, definitions learned from half the
# spam with the ham as the messages they must not match, and blocked
# senders, so that both cache files are written.
server=$linux_build/server/sigspam-server
export SIGSPAM_DATABASE=$work/sigspam.db
key=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
echo "$key" | "$server" keys add e2e >/dev/null
"$server" ips add 192.0.2.7 198.51.100.23 203.0.113.250 >/dev/null
"$server" learn "$work/learned" --ham "$corpus/ham" >"$work/learn.log" 2>&1 || true
"$server" serve --listen 127.0.0.1:0 2>"$work/server.log" &
server_pid=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/server.log")
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "sigspam-server did not start:"
  cat "$work/server.log"
  exit 1
fi
url=http://127.0.0.1:$port

# Both scanners run in the work directory on relative paths, so that their
# lines differ only in the separator ("messages\spam\..." on Windows).
cd "$work"
mkdir -p linux-cache windows-cache
linux() { "$linux_scanner" "$@"; }
windows() { timeout 300 "$wine_loader" "$windows_scanner" "$@" </dev/null; }
# Status 0 (all clean) and 1 (spam found) are results; 2 is an error.
scan() {
  local side=$1 out=$2 status=0
  shift 2
  "$side" scan --no-summary --no-progress "$@" messages >"$out" 2>"$out.err" || status=$?
  if [ "$status" -gt 1 ]; then
    echo "$side scan failed with status $status:"
    cat "$out.err"
    exit 1
  fi
  tr '\\' '/' <"$out" | tr -d '\r' >"$out.tmp" && mv "$out.tmp" "$out"
}
scan linux linux.txt --server "$url" --key "$key" --cache-dir linux-cache
scan windows windows.txt --server "$url" --key "$key" --cache-dir windows-cache

failed=0
# compare_lines LINUX WINDOWS WHAT: counts the lines that agree.
compare_lines() {
  local total same
  total=$(wc -l <"$1")
  same=$(paste -d '\n' "$1" "$2" | paste - - | awk -F '\t' '$1 == $2' | wc -l)
  if [ "$total" -gt 0 ] && [ "$same" -eq "$total" ] && [ "$(wc -l <"$2")" -eq "$total" ]; then
    echo "identical: $same of $total $3"
  else
    echo "DIFFERENT: $same of $total $3 agree"
    diff "$1" "$2" | head -20 || true
    failed=1
  fi
}
compare_lines linux.txt windows.txt "verdicts and definition IDs (Linux and Windows, updated from the server)"

# Each side from the other's cache files alone.
for f in cache1.bin cache2.bin; do
  if [ ! -f "linux-cache/$f" ] || [ ! -f "windows-cache/$f" ]; then
    echo "missing cache file $f"
    failed=1
  fi
done
mkdir -p linux-from-windows windows-from-linux
cp windows-cache/cache*.bin linux-from-windows/
cp linux-cache/cache*.bin windows-from-linux/
scan linux linux-offline.txt --offline --cache-dir linux-from-windows
scan windows windows-offline.txt --offline --cache-dir windows-from-linux
compare_lines linux.txt linux-offline.txt "verdicts and definition IDs (Linux from the Windows cache files)"
compare_lines linux.txt windows-offline.txt "verdicts and definition IDs (Windows from the Linux cache files)"

# The normalised texts, byte for byte, one message per run of each
# scanner (two at a time), from the cache files each side wrote.
{
  find messages/spam -type f | sort | sed -n "1,$(((normalized_count + 1) / 2))p"
  find messages/ham -type f | sort | sed -n "1,$((normalized_count / 2))p"
} >normalized.txt
mkdir -p normalized-linux normalized-windows
# normalize_all SIDE CACHE_DIR: each message's text in normalized-SIDE/,
# named after its path; a run that fails adds its exit status to the file,
# and the two sides must fail alike too.
normalize_all() {
  local side=$1 cache=$2 half pids=()
  for half in 0 1; do
    awk -v half="$half" 'NR % 2 == half' normalized.txt | while read -r f; do
      out="normalized-$side/${f//\//_}"
      "$side" normalize --offline --cache-dir "$cache" "$f" >"$out" 2>>"normalized-$side.err" ||
        echo "exit status $?" >>"$out"
    done &
    pids+=($!)
  done
  wait "${pids[@]}"
}
normalize_all linux linux-cache
normalize_all windows windows-cache
normalized=$(wc -l <normalized.txt)
same=0
while read -r f; do
  if cmp -s "normalized-linux/${f//\//_}" "normalized-windows/${f//\//_}"; then
    same=$((same + 1))
  elif [ $((normalized - same)) -le 3 ]; then
    echo "normalised texts differ: $f"
  fi
done <normalized.txt
refused=$(cat normalized-linux/* | grep -c '^exit status' || true)
empty=$(find normalized-linux -type f -empty | wc -l)
if [ "$same" -eq "$normalized" ]; then
  echo "identical: $same of $normalized normalised texts, byte for byte ($empty empty, $refused refused alike)"
else
  echo "DIFFERENT: $same of $normalized normalised texts agree"
  failed=1
fi

# The normalised messages once more as one gzip-compressed mailbox on
# standard input.
# A file without an envelope line gets one, so that every file is one
# message of the mailbox.
while read -r f; do
  head -c 5 "$f" | grep -q '^From ' || echo "From sender@example.org Thu Jan  1 00:00:00 2004"
  cat "$f"
done <normalized.txt | gzip >mailbox.gz
scan_input() {
  local side=$1 out=$2 status=0
  "$side" scan --no-summary --no-progress --offline --cache-dir "$side-cache" - <mailbox.gz \
    >"$out" 2>"$out.err" || status=$?
  if [ "$status" -gt 1 ]; then
    echo "$side scan of standard input failed with status $status:"
    cat "$out.err"
    failed=1
  fi
  tr -d '\r' <"$out" >"$out.tmp" && mv "$out.tmp" "$out"
}
# Wine's own standard input is the pipe here.
windows() { timeout 300 "$wine_loader" "$windows_scanner" "$@"; }
scan_input linux linux-mailbox.txt
scan_input windows windows-mailbox.txt
compare_lines linux-mailbox.txt windows-mailbox.txt "verdicts and definition IDs (a gzip mailbox on standard input)"

messages=$(wc -l <linux.txt)
spam=$(grep -c ': spam' linux.txt || true)
by_definition=$(grep -c ': spam (definition' linux.txt || true)
stats=$("$linux_scanner" stats --offline --cache-dir linux-cache | sed -n 's/^\(definitions\|blocked IPs\): *//p' |
  paste -sd ' ')
echo "$messages messages, $spam spam ($by_definition by definition); definitions and blocked IPs: $stats"
exit $failed
