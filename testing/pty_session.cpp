/*
 * Runs a program on a pseudo-terminal and plays the terminal at its other end. StartInPty forks a
 * child with the slave side as its terminal; what the child writes is read from the master side
 * into session.output, and Type sends bytes back. Once session.answering is set, a successful read
 * also scans the new output for requests and writes the replies, so reading keeps the conversation
 * going. The waiting functions therefore alternate a non-blocking reap with a short read. The
 * running flag guards the pid: it is cleared when the child is reaped, and signals are sent only
 * while it is set.
 */
#include "testing/pty_session.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif

#include "testing/terminal_text.h"

bool OpenPtyPair(int& master, int& slave, int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    // With rows at 0 a null size is passed, so columns are ignored and the system's default
    // applies.
    return openpty(&master, &slave, nullptr, nullptr, rows > 0 ? &size : nullptr) == 0;
}

void TakeAsControllingTerminal(int slave) {
    // The order matters: a process can take a controlling terminal only as a session leader, and
    // setsid makes it one.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
}

PtySession StartInPty(const std::vector<std::string>& command, int rows, int columns,
                      const std::vector<std::string>& environment) {
    PtySession session{};
    // After a failed start pid stays -1 and running false; ClosePty skips descriptors that are
    // negative.
    session.pid = session.master = session.slave = -1;
    if (!OpenPtyPair(session.master, session.slave, rows, columns)) {
        return session;
    }
    // Read before the fork, so the program cannot have changed the settings yet.
    tcgetattr(session.slave, &session.initialSettings);
    // Not inherited by the programs started after this one.
    fcntl(session.master, F_SETFD, FD_CLOEXEC);
    fcntl(session.slave, F_SETFD, FD_CLOEXEC);
    session.pid = fork();
    session.running = session.pid > 0;
    if (session.pid == 0) {
        close(session.master);
        TakeAsControllingTerminal(session.slave);
        dup2(session.slave, STDERR_FILENO);
        if (session.slave > STDERR_FILENO) {
            close(session.slave);
        }
        for (const std::string& entry : environment) {
            if (entry.find('=') == std::string::npos) {
                unsetenv(entry.c_str());
            } else {
                // putenv keeps the pointer instead of copying; the strings live on in the child
                // until execvp replaces it.
                putenv(const_cast<char*>(entry.c_str()));
            }
        }
        std::vector<char*> arguments;
        for (const std::string& argument : command) {
            arguments.push_back(const_cast<char*>(argument.c_str()));
        }
        arguments.push_back(nullptr);
        execvp(arguments[0], arguments.data());
        // _exit skips the exit handlers and buffered output that the child inherited from the
        // test; 127 is what a shell reports for a command it cannot find.
        _exit(127);
    }
    return session;
}

std::string TestedGame(const std::string& built) {
    const char* chosen = std::getenv("VELDRIN_GAME");
    return chosen != nullptr && *chosen != '\0' ? chosen : built;
}

namespace {

bool ReadReady(PtySession& session) {
    char buffer[16384];
    const ssize_t count = read(session.master, buffer, sizeof buffer);
    // End of file and a read error both give false, so callers of ReadSome cannot tell them from a
    // timeout.
    if (count <= 0) {
        return false;
    }
    session.output.append(buffer, static_cast<size_t>(count));
    if (session.answering) {
        AnswerRequests(session, session.replies);
    }
    return true;
}

}  // namespace

bool ReadSome(PtySession& session, int timeoutMs) {
    pollfd descriptor{session.master, POLLIN, 0};
    if (poll(&descriptor, 1, timeoutMs) <= 0) {
        return false;
    }
    return ReadReady(session);
}

std::vector<size_t> ReadAny(const std::vector<PtySession*>& sessions, int timeoutMs) {
    std::vector<pollfd> descriptors;
    for (const PtySession* session : sessions) {
        descriptors.push_back(pollfd{session->master, POLLIN, 0});
    }
    std::vector<size_t> brought;
    if (poll(descriptors.data(), descriptors.size(), timeoutMs) <= 0) {
        return brought;
    }
    // Descriptors and sessions share their order, so one index serves both. A terminal that
    // reports a hangup without POLLIN is not read.
    for (size_t index = 0; index < sessions.size(); ++index) {
        if ((descriptors[index].revents & POLLIN) != 0 && ReadReady(*sessions[index])) {
            brought.push_back(index);
        }
    }
    return brought;
}

void Type(PtySession& session, const std::string& bytes) {
    const ssize_t written = write(session.master, bytes.data(), bytes.size());
    (void)written;
}

void Resize(PtySession& session, int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(session.master, TIOCSWINSZ, &size);
}

namespace {

// Reaps the game if it has ended; returns its wait status or -1.
int Reap(PtySession& session) {
    // WNOHANG makes wait4 return 0 while the child runs. After a reap the pid may be reused by the
    // system, so running is tested first and the wait is not repeated.
    if (!session.running || wait4(session.pid, &session.status, WNOHANG, &session.usage) != session.pid) {
        return -1;
    }
    session.running = false;
    // Collects what the program wrote just before it ended; the zero timeout ends the loop as soon
    // as nothing is waiting.
    while (ReadSome(session, 0)) {
    }
    return session.status;
}

void Kill(PtySession& session) {
    kill(session.pid, SIGKILL);
    wait4(session.pid, &session.status, 0, &session.usage);
    session.running = false;
}

}  // namespace

// Reaping comes before the deadline test, so even a timeout of 0 notices a program that has
// already ended. Reading between the checks keeps the program from blocking on a full output
// queue. A session that was reaped earlier gives -1 at once; its status is in session.status.
int WaitForExit(PtySession& session, int timeoutMs) {
    const int64_t deadline = MonotonicMs() + timeoutMs;
    while (session.running) {
        const int status = Reap(session);
        if (status != -1) {
            return status;
        }
        if (MonotonicMs() >= deadline) {
            Kill(session);
            return -1;
        }
        ReadSome(session, 10);
    }
    return -1;
}

bool StillRunning(PtySession& session, int forMs) {
    const int64_t deadline = MonotonicMs() + forMs;
    while (session.running && MonotonicMs() < deadline) {
        if (Reap(session) != -1) {
            return false;
        }
        ReadSome(session, 10);
    }
    // The last read may have run past the deadline while the program ended, so one more reap
    // decides.
    return session.running && Reap(session) == -1;
}

bool HasEnded(PtySession& session) {
    Reap(session);
    return !session.running;
}

int StopProgram(PtySession& session, int signalNumber, int timeoutMs) {
    if (HasEnded(session)) {
        // No signal is sent to a program that has ended: its recorded status is returned, or -1 if
        // it never started.
        return session.pid > 0 ? session.status : -1;
    }
    kill(session.pid, signalNumber);
    return WaitForExit(session, timeoutMs);
}

void ClosePty(PtySession& session) {
    if (session.running) {
        Kill(session);
    }
    if (session.master >= 0) {
        close(session.master);
    }
    if (session.slave >= 0) {
        close(session.slave);
    }
    // Marked as closed, so a second call does nothing.
    session.master = session.slave = -1;
}

std::string AsTerminalShowsIt(const std::string& text) {
    std::string shown;
    for (char c : text) {
        if (c == '\n') {
            shown += '\r';
        }
        shown += c;
    }
    return shown;
}

// ------------------------------------------------------------ the terminal's answers

const char* const ATTRIBUTES_REPLY = "\x1b[?62;22c";

namespace {

// One control sequence at the start of `text` ("ESC [ parameters final"):
// its length, or 0 when the text ends inside it.
size_t ControlSequenceLength(const std::string& text, size_t at) {
    if (at + 1 >= text.size()) {
        return 0;
    }
    if (text[at + 1] != '[') {
        return 2;
    }
    for (size_t end = at + 2; end < text.size(); ++end) {
        const unsigned char c = static_cast<unsigned char>(text[end]);
        // A byte from 0x40 to 0x7e is the final one. In ESC [ ? 2 5 l the l stands at offset 5, so
        // the length is 6.
        if (c >= 0x40 && c <= 0x7e) {
            return end + 1 - at;
        }
        // The offending byte is left out of the length, so an ESC that breaks off one sequence can
        // begin the next.
        if (c < 0x20 || c > 0x3f) {
            return end - at;  // not a control sequence after all
        }
    }
    return 0;
}

// What the terminal says to one control sequence; follows pushes and pops.
std::string Reply(TerminalReplies& replies, const std::string& sequence) {
    const bool speaksKeyboard = replies.kind == Terminal::ReportsReleases ||
                                replies.kind == Terminal::FlagsWithoutReleases;
    // Done before the silent terminal returns, so its focus mode is followed as well.
    FollowFocusReports(sequence, replies.focusReports);
    if (replies.kind == Terminal::Silent) {
        return "";
    }
    if (sequence == "\x1b[?1004$p") {
        return std::string("\x1b[?1004;") + (replies.focusReports ? "1" : "2") + "$y";
    }
    if (sequence == "\x1b[c" || sequence == "\x1b[0c") {
        replies.attributesAnswered += 1;
        return ATTRIBUTES_REPLY;
    }
    // The size test drops ESC [ u, which has no byte between the bracket and the final u for the
    // tests below.
    if (!speaksKeyboard || sequence.size() < 4 || sequence.back() != 'u') {
        return "";
    }
    if (sequence == "\x1b[?u") {
        // The top of the stack is in force: after pushes of 2 and 1 the answer is 1, after one pop
        // it is 2, and with nothing pushed it is 0.
        const uint32_t flags = replies.pushedFlags.empty() ? 0 : replies.pushedFlags.back();
        return "\x1b[?" + std::to_string(flags) + "u";
    }
    if (sequence[2] == '>') {
        // Only the terminal that reports releases honours what is pushed.
        const uint32_t asked = static_cast<uint32_t>(std::strtoul(sequence.c_str() + 3, nullptr, 10));
        // The half-done terminal stacks a 0, so pops still pair with pushes while it reports no
        // flags.
        replies.pushedFlags.push_back(replies.kind == Terminal::ReportsReleases ? asked : 0);
    } else if (sequence[2] == '<' && !replies.pushedFlags.empty()) {
        replies.pushedFlags.pop_back();
    }
    return "";
}

}  // namespace

TerminalReplies StartReplies(Terminal kind, const PtySession& session) {
    return TerminalReplies{kind, session.output.size(), {}, 0, session.focusReportsFound};
}

int AnswerRequests(PtySession& session, TerminalReplies& replies) {
    const std::string& output = session.output;
    std::string answer;
    int answered = 0;
    size_t at = output.find('\x1b', replies.scanned);
    while (at != std::string::npos) {
        const size_t length = ControlSequenceLength(output, at);
        if (length == 0) {
            break;  // the rest of it is still to come
        }
        const std::string reply = Reply(replies, output.substr(at, length));
        answered += reply.empty() ? 0 : 1;
        answer += reply;
        at = output.find('\x1b', at + length);
    }
    // On a cut-off sequence, at still points to its ESC, so the next call sees it whole. Otherwise
    // all the output is done.
    replies.scanned = at == std::string::npos ? output.size() : at;
    if (!answer.empty()) {
        Type(session, answer);
    }
    return answered;
}

bool AnswerStartup(PtySession& session, Terminal kind, int timeoutMs, bool enterLetGo) {
    session.replies = StartReplies(kind, session);
    // Goes back to the beginning, so requests that were read before this call are answered too.
    session.replies.scanned = 0;
    session.answering = kind != Terminal::Silent;
    // Needed before any waiting: a program that has already asked may write nothing more until it
    // is answered, and then no read would trigger the reply.
    AnswerRequests(session, session.replies);
    const bool started = ReadUntil(session,
                                   [](const std::string& output) {
                                       return output.find("\x1b[?25l") != std::string::npos;
                                   },
                                   timeoutMs);
    if (started && enterLetGo && kind == Terminal::ReportsReleases && !session.replies.pushedFlags.empty()) {
        Type(session, "\x1b[13;1:3u");
    }
    return started;
}

size_t FillOutputQueue(const PtySession& session, size_t limit) {
    char name[128] = {};
    if (ttyname_r(session.slave, name, sizeof name) != 0) {
        return 0;
    }
    // Opening by name makes a new open file description, so O_NONBLOCK does not reach the
    // descriptors the program uses, as it would through dup. O_NOCTTY keeps this from becoming the
    // test's controlling terminal.
    const int fd = open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return 0;
    }
    // Full once a round a moment after the last takes nothing: the kernel
    // moves what was written on towards the reader for a while.
    size_t filled = 0;
    const std::string filler(4096, '.');
    // At most 40 rounds with a pause of 50 ms each, so about two seconds.
    for (int round = 0; round < 40 && filled < limit; ++round) {
        size_t took = 0;
        // The first pass adds 0 before anything is written, and a failed write ends the loop. With
        // a limit of 5000, a full write of 4096 is followed by one of at most 904.
        for (ssize_t written = 0; written >= 0 && filled + took < limit;
             written = write(fd, filler.data(), std::min(filler.size(), limit - filled - took))) {
            took += static_cast<size_t>(written);
        }
        filled += took;
        if (took == 0 && round > 0) {
            break;
        }
        usleep(50 * 1000);
    }
    close(fd);
    return filled;
}

PtySession StartDisplay(std::string& name) {
    PtySession display = StartInPty({"sleep", "60"}, 30, 80);
    char found[128] = {};
    // An empty name does not mean there is nothing to close: the program may have started without
    // its terminal's name being found.
    name = display.pid > 0 && ttyname_r(display.slave, found, sizeof found) == 0 ? found : "";
    return display;
}
