#!/usr/bin/env bash
# Starts and stops a throwaway PostgreSQL cluster for the test suite.
#
#   scripts/postgres.sh start DIR   creates a cluster in DIR (an empty or
#                                   missing directory), starts it on a free
#                                   loopback port and prints its URL
#   scripts/postgres.sh stop DIR    stops that cluster and deletes DIR
#
# PostgreSQL refuses to run as root, so under root the server runs as the
# "postgres" system user. The cluster trusts local connections: it listens on
# 127.0.0.1 only and lives as long as one test run.
set -euo pipefail

usage() {
  echo "usage: $0 start|stop DIR" >&2
  exit 2
}
[ $# -eq 2 ] || usage
action=$1
dir=$2

bindir=${PG_BINDIR:-}
if [ -z "$bindir" ]; then
  bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
fi
if [ -z "$bindir" ] || [ ! -x "$bindir/pg_ctl" ]; then
  echo "postgres.sh: no PostgreSQL server found (install the postgresql package)" >&2
  exit 1
fi

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

port_in_use() {
  ss -Hltn "sport = :$1" 2>/dev/null | grep -q .
}

case "$action" in
  start)
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    if [ "$(id -u)" -eq 0 ]; then chown postgres: "$dir"; fi
    as_owner "$bindir/initdb" -D "$dir/data" -U postgres --auth=trust \
      --encoding=UTF8 --no-locale >"$dir/initdb.log" 2>&1 || {
      cat "$dir/initdb.log" >&2
      exit 1
    }
    # Ask for a port the kernel considers free, then let the server bind it;
    # if another process takes it in between, try the next candidate.
    started=""
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      port=$((20000 + RANDOM % 40000))
      port_in_use "$port" && continue
      if as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
          -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null; then
        started=$port
        break
      fi
    done
    if [ -z "$started" ]; then
      echo "postgres.sh: the server did not start; see $dir/server.log" >&2
      exit 1
    fi
    echo "$started" >"$dir/port"
    as_owner "$bindir/createdb" -h 127.0.0.1 -p "$started" -U postgres sigspam_test
    echo "postgresql://postgres@127.0.0.1:$started/sigspam_test"
    ;;
  stop)
    if [ -d "$dir/data" ]; then
      as_owner "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
    ;;
  *)
    usage
    ;;
esac
