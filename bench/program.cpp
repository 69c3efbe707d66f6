/*
 * Starts a program on its own pseudo-terminal and keeps the times that describe its run. Launch
 * fills in a Program, NoteOutput is called when output has been read, and Ended polls for the end.
 * Ended and Stop set endNs, on which the functions below them depend, so RunSeconds makes sense
 * only after an end was noted.
 */
#include "bench/program.h"

#include <cstdio>

namespace {

const std::vector<std::string> TERMINAL_ENVIRONMENT = {"TERM=xterm-256color", "LINES", "COLUMNS"};
const int STOP_WAIT_MS = 500;

}  // namespace

Program Launch(const std::string& name, const std::vector<std::string>& words) {
    Program program{};
    program.name = name;
    program.firstByteNs = -1;
    program.endNs = -1;
    // Taken before the start, so the run time includes the cost of starting the process.
    program.spawnNs = MonotonicNs();
    program.session = StartInPty(words, TERMINAL_ROWS, TERMINAL_COLUMNS, TERMINAL_ENVIRONMENT);
    program.replies = StartReplies(Terminal::Plain, program.session);
    if (program.session.pid <= 0) {
        std::fprintf(stderr, "driver: cannot start %s\n", name.c_str());
        return program;
    }
    program.hasCpuClock = clock_getcpuclockid(program.session.pid, &program.cpuClock) == 0;
    return program;
}

void NoteOutput(Program& program, int64_t nowNs) {
    if (program.firstByteNs < 0) {
        program.firstByteNs = nowNs;
    }
    AnswerRequests(program.session, program.replies);
}

bool Ended(Program& program) {
    if (program.session.pid <= 0) {
        return true;
    }
    // Polled, so endNs is when the end was first seen; later calls keep that time.
    if (program.endNs < 0 && HasEnded(program.session)) {
        program.endNs = MonotonicNs();
    }
    return program.endNs >= 0;
}

void Stop(Program& program, int signalNumber) {
    if (!Ended(program)) {
        StopProgram(program.session, signalNumber, STOP_WAIT_MS);
        program.endNs = MonotonicNs();
    }
}

int64_t CpuNs(const Program& program) {
    timespec cpu{};
    // A CPU clock goes with its process, so a noted end gives -1.
    if (!program.hasCpuClock || program.endNs >= 0 || clock_gettime(program.cpuClock, &cpu) != 0) {
        return -1;
    }
    return static_cast<int64_t>(cpu.tv_sec) * NS_PER_S + cpu.tv_nsec;
}

double RunSeconds(const Program& program) {
    return static_cast<double>(program.endNs - program.spawnNs) / 1e9;
}

bool RanToItsEnd(const Program& program) {
    return program.session.pid > 0 && program.endNs >= 0;
}

std::vector<std::string> SplitWords(const std::string& command) {
    std::vector<std::string> words;
    std::string word;
    // The added space ends the last word; runs of spaces make no empty words.
    for (char c : command + " ") {
        if (c != ' ') {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}
