# Cross-builds for 64-bit Windows with Debian's mingw-w64 in the posix thread
# model (g++-mingw-w64-x86-64-posix), whose winpthreads gives the library its
# POSIX threads. Libraries are searched only in the compiler's own tree and in
# the Windows dependencies that scripts/build-windows-deps builds into
#
#     $COREKIT_DEPS_CACHE/mingw64      (default ~/.cache/corekit-deps/mingw64)
#
# so no header or library of the build machine can slip into a Windows build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(COREKIT_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${COREKIT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${COREKIT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${COREKIT_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${COREKIT_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${COREKIT_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(DEFINED ENV{COREKIT_DEPS_CACHE} AND NOT "$ENV{COREKIT_DEPS_CACHE}" STREQUAL "")
  set(COREKIT_WINDOWS_DEPS "$ENV{COREKIT_DEPS_CACHE}/mingw64")
else()
  set(COREKIT_WINDOWS_DEPS "$ENV{HOME}/.cache/corekit-deps/mingw64")
endif()
# Seen by try_compile projects too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES COREKIT_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${COREKIT_MINGW_TRIPLE} ${COREKIT_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
