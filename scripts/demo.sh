#!/usr/bin/env bash
# The main job, end to end: installs what is missing, builds, starts
# sigspam-server on a fresh SQLite database, learns definitions from half
# of a message set's spam, scans the set with the sigspam scanner and
# prints how much spam was caught and how much ham was wrongly flagged.
# The server is stopped when the script ends, whichever way it ends.
#
#   scripts/demo.sh                    the synthetic set of examples/
#   scripts/demo.sh --corpus DIR       any directory with spam/ and ham/
#   scripts/demo.sh --workdir DIR      where the database, caches and
#                                      results go (default out/demo)
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '2,11s/^# \{0,1\}//p' "$0"
  exit "${1:-0}"
}

corpus=""
workdir="out/demo"
while [ $# -gt 0 ]; do
  case "$1" in
    --corpus) [ $# -ge 2 ] || usage 2; corpus=$2; shift 2 ;;
    --workdir) [ $# -ge 2 ] || usage 2; workdir=$2; shift 2 ;;
    -h|--help) usage 0 ;;
    *) echo "demo: unknown argument $1" >&2; usage 2 ;;
  esac
done
if [ -n "$corpus" ] && { [ ! -d "$corpus/spam" ] || [ ! -d "$corpus/ham" ]; }; then
  echo "demo: $corpus must hold the directories spam/ and ham/" >&2
  exit 2
fi

scripts/setup.sh
echo "=== building the server, the scanner and the example generator in build/ (minutes, the first time)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target sigspam-server sigspam_cli sigspam-examples >/dev/null
server_bin=$PWD/build/server/sigspam-server
scanner_bin=$PWD/build/tools/sigspam

rm -rf "$workdir"
mkdir -p "$workdir"
workdir=$(cd "$workdir" && pwd)

# --- The message set ----------------------------------------------------------
if [ -z "$corpus" ]; then
  set_dir=$workdir/examples
  build/tools/sigspam-examples "$set_dir"
  set_name="the synthetic examples (examples/generate_examples.cpp)"
else
  set_dir=$(cd "$corpus" && pwd)
  set_name=$corpus
fi

# Every other spam message (in name order) is learned from; the others are
# left for the scan to find, as new variants of a campaign would arrive.
mkdir -p "$workdir/learned" "$workdir/unseen"
n=0
while IFS= read -r -d '' file; do
  if [ $((n % 2)) -eq 0 ]; then part=learned; else part=unseen; fi
  ln -s "$file" "$workdir/$part/$(printf '%05d' "$n")-$(basename "$file")"
  n=$((n + 1))
done < <(find "$set_dir/spam" -type f -print0 | sort -z)
learned_count=$(find "$workdir/learned" -type l | wc -l)
ham_count=$(find "$set_dir/ham" -type f | wc -l)
echo "=== message set: $set_name"
echo "    $n spam ($learned_count to learn from), $ham_count ham"

# --- The definitions server ---------------------------------------------------
export SIGSPAM_DATABASE=$workdir/sigspam.db
# A fresh random service key; the scanner gets it through the environment,
# never on a command line.
SIGSPAM_KEY=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
export SIGSPAM_KEY
echo "$SIGSPAM_KEY" | "$server_bin" keys add demo >/dev/null
if [ -f "$set_dir/blocked-ips.txt" ]; then
  # shellcheck disable=SC2046 # one address per line, no spaces
  "$server_bin" ips add $(cat "$set_dir/blocked-ips.txt") >/dev/null
fi

echo "=== learning definitions: sigspam-server learn (log: $workdir/learn.log)"
learn_start=$(date +%s%N)
"$server_bin" learn "$workdir/learned" --ham "$set_dir/ham" --report >"$workdir/learn.log" 2>&1 || true
learn_end=$(date +%s%N)
definitions=$(grep -c '^learned definition' "$workdir/learn.log" || true)
campaigns=$(sed -n 's/^campaigns: \([0-9]*\).*/\1/p' "$workdir/learn.log")
awk -v d="$definitions" -v s="$learned_count" -v c="${campaigns:-0}" \
  -v ns="$((learn_end - learn_start))" \
  'BEGIN { printf "    %d definitions from %d samples (%d campaigns) in %.1f s\n", d, s, c, ns / 1e9 }'

server_pid=""
stop_server() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid"
    wait "$server_pid" 2>/dev/null || true
    echo "=== sigspam-server stopped"
  fi
}
trap stop_server EXIT

# Port 0: the system picks a free one; the server's first log line names it.
"$server_bin" serve --listen 127.0.0.1:0 2>"$workdir/server.log" &
server_pid=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$workdir/server.log")
  [ -n "$port" ] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "demo: sigspam-server did not start:" >&2
  cat "$workdir/server.log" >&2
  exit 2
fi
echo "=== sigspam-server listening on http://127.0.0.1:$port (database $SIGSPAM_DATABASE)"

# --- The scan -----------------------------------------------------------------
echo "=== sigspam scan (results: $workdir/scan.txt)"
status=0
"$scanner_bin" scan --server "http://127.0.0.1:$port" --cache-dir "$workdir/cache" \
  "$workdir/learned" "$workdir/unseen" "$set_dir/ham" >"$workdir/scan.txt" || status=$?
if [ "$status" -ge 2 ]; then
  echo "demo: sigspam scan failed (exit status $status)" >&2
  exit 2
fi

# One line per message, "PATH: clean" or "PATH: spam (...)"; the summary
# ends with "Time: S s, R messages/s, T threads".
awk -v learned="$workdir/learned/" -v unseen="$workdir/unseen/" -v ham="$set_dir/ham/" '
  function row(label, total, hits, blocked) {
    printf "  %-34s %8d %9d %7.1f%%%s\n", label, total, hits,
           total ? 100 * hits / total : 0,
           blocked ? sprintf("  (%d by blocked sender)", blocked) : ""
  }
  /^Time: / { time = $2; rate = $4; threads = $6 }
  /^Definitions: / { sub(/^Definitions: +/, ""); source = "definitions: " $0 }
  /: (clean|spam .*)$/ {
    verdict = substr($0, match($0, /: (clean|spam .*)$/) + 2)
    spam = verdict != "clean"
    blocked = verdict ~ /blocked sender/
    if (index($0, learned) == 1) { l++; lh += spam; lb += blocked }
    else if (index($0, unseen) == 1) { u++; uh += spam; ub += blocked }
    else if (index($0, ham) == 1) { h++; hh += spam; hb += blocked }
  }
  END {
    printf "\n  %-34s %8s %9s %8s\n", "", "messages", "detected", "share"
    row("spam, samples learned from", l, lh, lb)
    row("spam, not learned (new variants)", u, uh, ub)
    row("ham: false positives", h, hh, hb)
    printf "\n  %d messages scanned in %s s: %s messages/s on %s threads\n", l + u + h, time, rate, threads
    printf "  %s\n\n", source
  }' "$workdir/scan.txt"

# The gain of learning by campaign: the same split, learned both ways in
# memory, the unseen spam bucketed by its resemblance to the learned.
echo "=== unseen variants caught, one definition per sample against by campaign (sigspam-server evaluate)"
"$server_bin" evaluate "$set_dir" | sed -n '/nearest learned sample/,$p'
echo
