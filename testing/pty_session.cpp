#include "testing/pty_session.h"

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

int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

PtySession StartInPty(const std::vector<std::string>& command, int rows, int columns,
                      const std::vector<std::string>& environment) {
    PtySession session{-1, -1, -1, {}, false, {}};
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    if (openpty(&session.master, &session.slave, nullptr, nullptr, &size) != 0) {
        return session;
    }
    tcgetattr(session.slave, &session.initialSettings);
    session.pid = fork();
    session.running = session.pid > 0;
    if (session.pid == 0) {
        close(session.master);
        setsid();
        ioctl(session.slave, TIOCSCTTY, 0);
        dup2(session.slave, STDIN_FILENO);
        dup2(session.slave, STDOUT_FILENO);
        dup2(session.slave, STDERR_FILENO);
        if (session.slave > STDERR_FILENO) {
            close(session.slave);
        }
        for (const std::string& entry : environment) {
            putenv(const_cast<char*>(entry.c_str()));
        }
        std::vector<char*> arguments;
        for (const std::string& argument : command) {
            arguments.push_back(const_cast<char*>(argument.c_str()));
        }
        arguments.push_back(nullptr);
        execvp(arguments[0], arguments.data());
        _exit(127);
    }
    return session;
}

bool ReadSome(PtySession& session, int timeoutMs) {
    pollfd descriptor{session.master, POLLIN, 0};
    if (poll(&descriptor, 1, timeoutMs) <= 0) {
        return false;
    }
    char buffer[4096];
    const ssize_t count = read(session.master, buffer, sizeof buffer);
    if (count <= 0) {
        return false;
    }
    session.output.append(buffer, static_cast<size_t>(count));
    return true;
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
    int status = 0;
    if (!session.running || waitpid(session.pid, &status, WNOHANG) != session.pid) {
        return -1;
    }
    session.running = false;
    while (ReadSome(session, 0)) {
    }
    return status;
}

}  // namespace

int WaitForExit(PtySession& session, int timeoutMs) {
    const int64_t deadline = MonotonicMs() + timeoutMs;
    while (session.running) {
        const int status = Reap(session);
        if (status != -1) {
            return status;
        }
        if (MonotonicMs() >= deadline) {
            kill(session.pid, SIGKILL);
            waitpid(session.pid, nullptr, 0);
            session.running = false;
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
    return session.running && Reap(session) == -1;
}

void ClosePty(PtySession& session) {
    if (session.running) {
        kill(session.pid, SIGKILL);
        waitpid(session.pid, nullptr, 0);
        session.running = false;
    }
    if (session.master >= 0) {
        close(session.master);
    }
    if (session.slave >= 0) {
        close(session.slave);
    }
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
