# Cross-compiles for 64-bit Windows with Debian's mingw-w64 toolchain (the
# posix thread model). Tests run under Wine's 64-bit loader when it is
# installed (package wine64): that one itself, as Debian's `wine` launcher
# starts the 32-bit loader whenever wine32 is installed, which a host
# without 32-bit execution cannot run. Debian keeps it in /usr/lib/wine,
# other systems in PATH. (Its own cache entry: a build tree configured
# when this file took `wine` keeps no stale choice.)
set(SIGSPAM_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(SIGSPAM_WINE64 wine64 PATHS /usr/lib/wine)
set(SIGSPAM_WINE_PROGRAM ${SIGSPAM_WINE64})
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
