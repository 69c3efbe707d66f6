# What the macOS toolchain files share (cmake/zig-x86_64-macos.cmake,
# cmake/zig-aarch64-macos.cmake): zig's C++ compiler (cmake/Zig.cmake),
# which carries macOS's headers and libc++ and links Mach-O, for the target
# they name. The binaries cannot run here: CI builds them to hold the POSIX
# backend to macOS's own headers.
#
#   (cd tools/zig && npm ci)
#   cmake -S . -B build-macos-x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/zig-x86_64-macos.cmake \
#     -DBUILD_TESTING=OFF
#   cmake --build build-macos-x86_64 --target veldrin-racing

set(CMAKE_SYSTEM_NAME Darwin)
include(${CMAKE_CURRENT_LIST_DIR}/Zig.cmake)
