# Cross-building the Windows programs and library with MinGW-w64 (Debian's
# mingw-w64 packages), 64-bit, with the POSIX thread model that std::thread
# needs:
#   cmake -S . -B build/windows --toolchain cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
#   cmake --build build/windows -j2
# The tests that run the built programs use Wine (scripts/test-windows.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PACKTOOLS_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PACKTOOLS_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PACKTOOLS_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${PACKTOOLS_MINGW_PREFIX}-windres)
set(CMAKE_AR ${PACKTOOLS_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${PACKTOOLS_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "ranlib")

set(CMAKE_FIND_ROOT_PATH /usr/${PACKTOOLS_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under Wine when a build step or a test runs them.
find_program(PACKTOOLS_WINE NAMES wine wine64)
if(PACKTOOLS_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PACKTOOLS_WINE})
endif()
