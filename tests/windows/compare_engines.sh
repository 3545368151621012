#!/usr/bin/env bash
# End to end: the Windows DLL under Wine and the Linux library, each driven
# by the same small host (scan_host.cpp), update from one Linux
# sigspam-server on 127.0.0.1 and classify the same corpus messages. Their
# verdicts, definition IDs and normalised texts (length and hash) must be
# identical, and each engine must give the same answers again when started
# from the other's cache files alone.
#
#   compare_engines.sh LINUX_BUILD WINDOWS_BUILD CORPUS [SPAM_COUNT HAM_COUNT]
#
# LINUX_BUILD holds sigspam-server and libsigspam.so (build/), WINDOWS_BUILD
# sigspam.dll and scan_host.exe (build-windows-x86/); CORPUS has spam/ and
# ham/. Every other one of the first SPAM_COUNT spam messages (default 200)
# is learned from; all of them and the first HAM_COUNT ham messages
# (default 200) are classified.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
linux_build=$(cd "$1" && pwd)
windows_build=$(cd "$2" && pwd)
corpus=$(cd "$3" && pwd)
spam_count=${4:-200}
ham_count=${5:-200}

work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill -TERM "$server_pid" 2>/dev/null || true; fi
  wineserver -k 2>/dev/null || true
  if [ "${SIGSPAM_KEEP_WORK:-}" = 1 ]; then echo "work files kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

export WINEPREFIX=$windows_build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset http_proxy HTTP_PROXY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w
fi
wineserver -p
wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true

# The Linux build of the host.
g++ -std=c++20 -O1 -I"$root/include" "$root/tests/windows/scan_host.cpp" -ldl -o "$work/scan_host"

# The message set: the first spam and ham files in name order.
mkdir -p "$work/learned"
find "$corpus/spam" -type f | sort | sed -n "1,${spam_count}p" >"$work/spam.txt"
find "$corpus/ham" -type f | sort | sed -n "1,${ham_count}p" >"$work/ham.txt"
n=0
while read -r f; do
  n=$((n + 1))
  if [ $((n % 2)) -eq 0 ]; then ln -s "$f" "$work/learned/$(basename "$f")"; fi
done <"$work/spam.txt"
cat "$work/spam.txt" "$work/ham.txt" >"$work/messages.txt"
# Wine's view of the same paths (its Z: drive is the Linux root).
sed 's|^|Z:|; s|/|\\|g' "$work/messages.txt" >"$work/messages-windows.txt"

# The server: a fresh database, a key, definitions learned from half the
# spam with the ham as the messages they must not match.
server=$linux_build/server/sigspam-server
export SIGSPAM_DATABASE=$work/sigspam.db
key=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
echo "$key" | "$server" keys add e2e >/dev/null
# Blocked senders, so that both cache files are written.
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

mkdir -p "$work/linux-cache" "$work/windows-cache"
windows_cache="$(winepath -w "$work/windows-cache")\\"
# Each host's own lines, without the engine's progress lines.
linux_host() {
  "$work/scan_host" "$linux_build/src/libsigspam.so" "$1" "$key" "$2" "$work/messages.txt" |
    sed -n 's/^result //p'
}
windows_host() {
  timeout 120 wine "$windows_build/src/scan_host.exe" "$(winepath -w "$windows_build/src/sigspam.dll")" \
    "$1" "$key" "$2" "$work/messages-windows.txt" </dev/null | tr -d '\r' | sed -n 's/^result //p'
}

linux_host "$url" "$work/linux-cache/" >"$work/linux.txt"
windows_host "$url" "$windows_cache" >"$work/windows.txt"

failed=0
compare() {
  if cmp -s "$1" "$2"; then
    echo "identical: $3"
  else
    echo "DIFFERENT: $3"
    diff "$1" "$2" | head -20
    failed=1
  fi
}
compare "$work/linux.txt" "$work/windows.txt" "Linux and Windows engines updated from the server"

# Each engine from the other's cache files, with no server.
for f in cache1.bin cache2.bin; do
  [ -f "$work/linux-cache/$f" ] && [ -f "$work/windows-cache/$f" ] || {
    echo "missing cache file $f"
    failed=1
  }
done
mkdir -p "$work/linux-from-windows" "$work/windows-from-linux"
cp "$work/windows-cache/"cache*.bin "$work/linux-from-windows/"
cp "$work/linux-cache/"cache*.bin "$work/windows-from-linux/"
linux_host none "$work/linux-from-windows/" >"$work/linux-offline.txt"
windows_host none "$(winepath -w "$work/windows-from-linux")\\" >"$work/windows-offline.txt"
compare "$work/linux.txt" "$work/linux-offline.txt" "Linux engine from the Windows cache files"
compare "$work/linux.txt" "$work/windows-offline.txt" "Windows engine from the Linux cache files"

messages=$(($(wc -l <"$work/linux.txt") - 1))
spam=$(awk 'NR > 1 && $2 != 0' "$work/linux.txt" | wc -l)
normalised=$(awk 'NR > 1 && $4 > 0' "$work/linux.txt" | wc -l)
echo "$(head -1 "$work/linux.txt"); $messages messages, $spam spam, $normalised non-empty normalised texts"
exit $failed
