#pragma once

// Whether two sets of terminal settings put the terminal in the same mode:
// flags and control characters alike, the line speeds aside.

#include <cstring>

#include <termios.h>

inline bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}
