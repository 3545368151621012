#!/usr/bin/env bash
# Installs every package that building, testing, benchmarking and running
# sigspam needs, on a Debian 12 (bookworm) machine. Safe to run again: apt-get
# skips what is already there.
set -euo pipefail

packages=(
  # toolchain and test frameworks
  build-essential cmake pkg-config clang-14 libclang-rt-14-dev clang-format-14
  libgtest-dev libgmock-dev libbenchmark-dev
  # GMime: the reference MIME parser of the tests and benchmarks
  libgmime-3.0-dev
  # engine core
  zlib1g-dev libgcrypt20-dev
  # the definitions server's key hashing
  nettle-dev
  # definitions server and command-line tools
  libsqlite3-dev libpq-dev postgresql libcpp-httplib-dev libcli11-dev nlohmann-json3-dev
  # the milter, and the mail server its end-to-end tests run it under
  libmilter-dev postfix
  # helpers used by the scripts and tests
  ca-certificates procps curl
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

export DEBIAN_FRONTEND=noninteractive
# Postfix asks how to configure the system's mail server; the tests run
# their own instances, so the system's is left unconfigured.
echo "postfix postfix/main_mailer_type select No configuration" | $SUDO debconf-set-selections
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi
echo "setup: installing ${missing[*]}"
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
