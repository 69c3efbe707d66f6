# Cross-builds the game for macOS on x86-64 with zig (cmake/ZigMacos.cmake).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELDRIN_ZIG_TARGET x86_64-macos)
include(${CMAKE_CURRENT_LIST_DIR}/ZigMacos.cmake)
