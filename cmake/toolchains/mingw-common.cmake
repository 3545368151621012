# What both mingw-w64 toolchain files share; SIGSPAM_MINGW_TRIPLET names
# the target.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${SIGSPAM_MINGW_TRIPLET})

set(CMAKE_C_COMPILER ${SIGSPAM_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SIGSPAM_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${SIGSPAM_MINGW_TRIPLET}-windres)
set(CMAKE_DLLTOOL ${SIGSPAM_MINGW_TRIPLET}-dlltool)
set(CMAKE_OBJDUMP ${SIGSPAM_MINGW_TRIPLET}-objdump)

# Libraries and headers come from the target's tree only; programs from
# the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${SIGSPAM_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/${SIGSPAM_MINGW_TRIPLET}/lib/pkgconfig)

# Windows programs run under the Wine that SIGSPAM_WINE_PROGRAM names (each
# toolchain file finds the one of its architecture); a missing Wine leaves
# tests unrunnable, not the build broken.
if(SIGSPAM_WINE_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SIGSPAM_WINE_PROGRAM})
endif()
