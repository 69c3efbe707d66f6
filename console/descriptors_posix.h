#pragma once

// Waits and writes on file descriptors, for the POSIX console. Every
// function here is async-signal-safe, so that the signal handlers that give
// the terminal back can use them as the main flow does. Terminals are waited
// on with select(2), which works on terminals everywhere (poll(2) does not
// on some systems); the console only ever waits on its standard
// descriptors, which select(2) can always hold.

#include <csignal>
#include <cstdint>
#include <string_view>

#include "console/monotonic_clock.h"

enum class Readiness {
    Ready,        // a read or write would not block
    TimedOut,
    Interrupted,  // a signal's handler ran
    Failed,       // errno tells; a closed descriptor is EBADF
};

// Waits up to timeoutNs nanoseconds (-1: no limit) until fd (-1: none,
// only the time and the signals) can be read. While it waits, the signal mask is
// `waitMask` when given (the signals the main flow holds between waits
// arrive then, and end the wait), else the mask in force. pselect(2) swaps
// the masks atomically on every system in use (macOS since 10.12, whose
// older releases emulated it in the library with a window between the two).
Readiness WaitReadable(int fd, int64_t timeoutNs, const sigset_t* waitMask);

// Writes all of `bytes`. A descriptor that would block is waited on until
// it takes more: without limit when boundMs is -1, else for at most boundMs
// in all. False on an error (errno tells) or when the bound ran out, and
// when `mayWrite` is given and says no just before a write (EAGAIN): a
// wait may have been a stop, and the world may have changed meanwhile.
bool WriteAll(int fd, std::string_view bytes, int boundMs, bool (*mayWrite)() = nullptr);
