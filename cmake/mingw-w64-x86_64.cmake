# Cross-builds the game for 64-bit Windows on Linux with MinGW-w64
# (Debian: g++-mingw-w64-x86-64), linked statically so that
# veldrin-racing.exe needs no DLL beside Windows' own.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The tests built this way run under Wine (tests/wine_run.sh), which CTest
# uses as the emulator for the Windows programs.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELDRIN_MINGW_TARGET x86_64-w64-mingw32)
# The -posix compilers: C++ threads on winpthreads, linked in by -static.
set(CMAKE_C_COMPILER ${VELDRIN_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELDRIN_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${VELDRIN_MINGW_TARGET}-windres)

# Headers, libraries and packages come from the target's tree only; the
# build's programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VELDRIN_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/../tests/wine_run.sh" ABSOLUTE)
endif()
