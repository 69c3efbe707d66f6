# Cross-builds the game for Linux on arm64, static with musl, with zig
# (cmake/ZigLinuxMusl.cmake).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VELDRIN_ZIG_TARGET aarch64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/ZigLinuxMusl.cmake)
