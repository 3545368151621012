# Cross-compiles for 32-bit Windows with Debian's mingw-w64 toolchain (the
# posix thread model, which std::thread and std::mutex need). Tests run
# under Wine when it is installed: Debian's `wine` launcher, which starts
# the 32-bit loader of wine32 (so only on a host that executes 32-bit
# code; see tests/windows/wine.sh).
set(SIGSPAM_MINGW_TRIPLET i686-w64-mingw32)
find_program(SIGSPAM_WINE wine)
set(SIGSPAM_WINE_PROGRAM ${SIGSPAM_WINE})
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
