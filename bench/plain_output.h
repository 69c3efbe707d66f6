#pragma once

// What the sleeper and the floor do, as plainly as a program can: write to
// standard output and sleep.

#include "console/monotonic_clock.h"

#include <cerrno>
#include <cstddef>
#include <ctime>

#include <unistd.h>

// All of it, in one write call unless the terminal takes less at a time.
inline void WriteOut(const char* data, size_t length) {
    while (length > 0) {
        const ssize_t written = write(STDOUT_FILENO, data, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
}

// The same kind of sleep as the game's: relative, resumed when interrupted.
inline void SleepMs(long milliseconds) {
    timespec remaining = TimespecOfNs(milliseconds * NS_PER_MS);
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}
