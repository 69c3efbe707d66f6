# Builds the game for Linux on x86-64, static with musl, with zig
# (cmake/ZigLinuxMusl.cmake).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELDRIN_ZIG_TARGET x86_64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/ZigLinuxMusl.cmake)
