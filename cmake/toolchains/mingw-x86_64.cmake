# Cross-compiles for 64-bit Windows with Debian's mingw-w64 toolchain (the
# posix thread model). Tests run under Wine when its 64-bit part is
# installed.
set(SIGSPAM_MINGW_TRIPLET x86_64-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
