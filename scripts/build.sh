#!/usr/bin/env bash
# Installs what is missing and builds the library, tools, server and
# benchmarks in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
echo "built: build/src/libsigspam.so"
