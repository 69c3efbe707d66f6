# Cross-builds the game for macOS on arm64 with zig (cmake/ZigMacos.cmake).
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(VELDRIN_ZIG_TARGET aarch64-macos)
include(${CMAKE_CURRENT_LIST_DIR}/ZigMacos.cmake)
