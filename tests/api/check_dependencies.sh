#!/usr/bin/env bash
# The library's own dependencies: the C and C++ runtimes, zlib and libgcrypt,
# nothing else (no GLib, no MIME library: hosts load it into their own
# process, and the Windows build must not need them). A sanitizer build
# also needs its sanitizer runtimes.
set -euo pipefail
library=$1
needed=$(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
unexpected=$(echo "$needed" | grep -v -E '^(libc|libm|libstdc\+\+|libgcc_s|libz|libgcrypt|libgpg-error|libpthread|libasan|libubsan|libtsan|ld-linux[-a-z0-9_]*)\.so' || true)
if [ -n "$unexpected" ]; then
  echo "unexpected libraries needed:"
  echo "$unexpected"
  exit 1
fi
echo "needs only:" $needed
