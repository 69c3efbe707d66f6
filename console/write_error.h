#pragma once

// What the console says on standard error when the screen takes no more,
// and the status the game then ends with: the same on every platform.

#include <string>

constexpr int EXIT_WRITE_FAILED = 1;

inline std::string WriteErrorLine(const std::string& cause) {
    return "veldrin-racing: cannot write the screen: " + cause + "\n";
}
