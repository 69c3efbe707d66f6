# What the static Linux toolchain files share
# (cmake/zig-x86_64-linux-musl.cmake, cmake/zig-aarch64-linux-musl.cmake):
# zig's C++ compiler (cmake/Zig.cmake) with the musl C library and libc++
# it carries, every program linked statically and stripped, so that the
# game runs on any Linux of its CPU, whatever C library that one has.
# doc/building.md ("Static Linux builds") has the commands that build the
# archives, what they need and how long they take.
#
# A build for another CPU runs its programs (the tests, and CTest's listing
# of them) under qemu-user (Debian: qemu-user) when it is installed;
# -DCMAKE_CROSSCOMPILING_EMULATOR= names another runner.

set(CMAKE_SYSTEM_NAME Linux)
include(${CMAKE_CURRENT_LIST_DIR}/Zig.cmake)

# Packaging.cmake makes this build's archive for players.
set(VELDRIN_STATIC_LINUX ON)

# No shared library at all, not even the C library's loader; no symbols.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -s")

if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(VELDRIN_QEMU qemu-${CMAKE_SYSTEM_PROCESSOR})
  if(VELDRIN_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VELDRIN_QEMU})
  endif()
endif()
