# Cross-compiles for 32-bit Windows with Debian's mingw-w64 toolchain (the
# posix thread model, which std::thread and std::mutex need). Tests run
# under Wine when it is installed.
set(SIGSPAM_MINGW_TRIPLET i686-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
