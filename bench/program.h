#pragma once

// A program the driver runs on a pseudo-terminal of its own
// (testing/pty_session.h), answering it as a plain terminal, with what the
// driver notes of it: when it started, its first byte, when it ended, and
// its CPU clock while it runs.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "bench/statistics.h"
#include "testing/pty_session.h"

inline constexpr int TERMINAL_ROWS = 30;
inline constexpr int TERMINAL_COLUMNS = 80;

struct Program {
    std::string name;
    PtySession session;
    TerminalReplies replies;
    int64_t spawnNs;
    int64_t firstByteNs;  // -1 until it has written
    int64_t endNs;        // -1 while it runs
    clockid_t cpuClock;
    bool hasCpuClock;
};

// Starts `words` (the program and its arguments) in an 80x30 terminal.
Program Launch(const std::string& name, const std::vector<std::string>& words);

// After a read that brought bytes: the first byte's time, and the answers.
void NoteOutput(Program& program, int64_t nowNs);

// True once the program has ended (or never started); notes when.
bool Ended(Program& program);
// Sends the signal unless it has ended, and waits a while for the end.
void Stop(Program& program, int signalNumber);

// The program's CPU time so far in nanoseconds, or -1.
int64_t CpuNs(const Program& program);
// From the start to the end it was seen to have.
double RunSeconds(const Program& program);
bool RanToItsEnd(const Program& program);

// "COMMAND ARGS" split at its spaces.
std::vector<std::string> SplitWords(const std::string& command);

// Reads until `done` holds, the program ends or 2 s pass; `onRead` after
// every read that brought bytes.
template <typename Done, typename OnRead>
void ReadWhile(Program& program, Done done, OnRead onRead) {
    const int64_t deadline = MonotonicNs() + 2000 * NS_PER_MS;
    while (!done() && !Ended(program) && MonotonicNs() < deadline) {
        if (ReadSome(program.session, 100)) {
            onRead(MonotonicNs());
        }
    }
}
