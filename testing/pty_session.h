#pragma once

#include <string>
#include <vector>

#include <sys/types.h>
#include <termios.h>

// The built game running in a pseudo-terminal, with the test as the
// terminal: it reads everything the game writes and types at it.
struct PtySession {
    pid_t pid;
    int master;   // the terminal's side: what the game writes, what we type
    int slave;    // kept open so the settings can be read after the game ends
    std::string output;
    bool running;
    termios initialSettings;  // the terminal's settings before the program ran
};

// Starts a program on a new pseudo-terminal of the given size, as the
// controlling terminal of its own session; `environment` entries
// ("NAME=value") are added to the test's own.
PtySession StartInPty(const std::vector<std::string>& command, int rows, int columns,
                      const std::vector<std::string>& environment = {});

// Reads from the terminal until `done(output)` holds or the time is up.
// Returns whether it held.
template <typename Done>
bool ReadUntil(PtySession& session, Done done, int timeoutMs);
bool ReadSome(PtySession& session, int timeoutMs);  // one wait and read

void Type(PtySession& session, const std::string& bytes);
void Resize(PtySession& session, int rows, int columns);

// Waits for the game to end, reading its output meanwhile. Returns the wait
// status, or -1 when it did not end in time (it is then killed).
int WaitForExit(PtySession& session, int timeoutMs);

// Reads for the given time; true when the game is still running after it.
bool StillRunning(PtySession& session, int forMs);

// Ends the game if it still runs, and closes the terminal.
void ClosePty(PtySession& session);

// "\n" -> "\r\n", as the terminal's output processing turns it.
std::string AsTerminalShowsIt(const std::string& text);

int64_t MonotonicMs();

template <typename Done>
bool ReadUntil(PtySession& session, Done done, int timeoutMs) {
    const int64_t deadline = MonotonicMs() + timeoutMs;
    while (!done(session.output)) {
        const int64_t left = deadline - MonotonicMs();
        if (left <= 0) {
            return false;
        }
        ReadSome(session, static_cast<int>(left));
    }
    return true;
}
