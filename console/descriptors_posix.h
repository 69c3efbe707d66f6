#pragma once

// Waits and writes on file descriptors, for the POSIX console. Every
// function here is async-signal-safe, so that the signal handlers that give
// the terminal back can use them as the main flow does. Terminals are waited
// on with select(2), which works on terminals everywhere (poll(2) does not
// on some systems); the console only ever waits on its standard
// descriptors and its own writer, which select(2) can always hold.

#include <csignal>
#include <cstddef>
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
// only the time and the signals) can be read, or written. While it waits,
// the signal mask is `waitMask` when given (the signals held meanwhile
// arrive then, and end the wait), else the mask in force. pselect(2) swaps
// the masks atomically on every system in use (macOS since 10.12, whose
// older releases emulated it in the library with a window between the two).
Readiness WaitReadable(int fd, int64_t timeoutNs, const sigset_t* waitMask);
Readiness WaitWritable(int fd, int64_t timeoutNs, const sigset_t* waitMask);

// WaitReadable on fd and, besides, a descriptor that wakes the wait (-1:
// none): Interrupted when that one is readable (its bytes are then read
// away), as when a handler ran.
Readiness WaitReadableOrWoken(int fd, int wakeFd, int64_t timeoutNs, const sigset_t* waitMask);

// A pipe whose writing end a signal handler writes to, to wake a wait:
// both ends not blocking, above the standard descriptors. False when none
// can be had. Not async-signal-safe.
bool OpenWakePipe(int ends[2]);

// Writes all of `bytes`. A descriptor that would block is waited on until
// it takes more, in `waitMask` when given: without limit when boundMs is
// -1, else for at most boundMs in all. False on an error (errno tells) or
// when the bound ran out, and when `mayWrite` is given and says no just
// before a write (EAGAIN): a wait may have been a stop, and the world may
// have changed meanwhile.
bool WriteAll(int fd, std::string_view bytes, int boundMs, bool (*mayWrite)() = nullptr,
              const sigset_t* waitMask = nullptr);

// Reads what a wait said is there, never waiting, where the terminal
// answers a read of nothing at once (the game's mode: VMIN 0): the bytes
// read; 0 at the end of the input (or on an error: errno tells); -1 when
// there is nothing after all (a signal came, or another reader of the
// terminal took the bytes first). A read that brings nothing is the end
// only when a second look still finds the input readable and a second
// read brings nothing either: a terminal says both at its end.
long ReadWaiting(int fd, unsigned char* bytes, size_t size);

// Writes what the descriptor takes now, never waiting: the bytes written
// (0 when it takes none now), or -1 on an error (errno tells). Only a
// descriptor that does not block (O_NONBLOCK) is sure not to wait.
long WriteNow(int fd, std::string_view bytes);

// A descriptor of the game's own on the terminal `fd` leads to, opened
// with `access` (O_RDONLY or O_WRONLY), for reading or writing without ever
// blocking: its own open file, so that O_NONBLOCK touches nobody else's
// (the shell shares the standard ones), and above the standard three. -1
// when the terminal cannot be opened again (no rights to it, or no name).
// Not async-signal-safe.
int OpenOwnDescriptor(int fd, int access);
