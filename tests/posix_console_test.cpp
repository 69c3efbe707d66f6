// The POSIX console where its descriptors are set up unusually: pipes that
// do not block, a terminal that hangs up during the final wait, an output
// that takes no more, a system where terminals cannot be polled. Each case
// runs the console in a child process of its own, since the console is the
// process's.

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "console/console.h"
#include "game/waits.h"
#include "testing/pty_session.h"
#include "tests/console_contract.h"

namespace {

const int KEY_ENDED_IT = 10;
const int INPUT_ENDED_IT = 11;

// Runs `child` in a child process, which ends with what it returns.
pid_t RunInChild(const std::function<int()>& child) {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(child());
    }
    return pid;
}

// The child's wait status once it ends within timeoutMs, else -1 (it is
// then killed).
int EndOf(pid_t pid, int timeoutMs) {
    const int64_t deadline = MonotonicMs() + timeoutMs;
    int status = 0;
    while (MonotonicMs() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return status;
        }
        usleep(10 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

bool RunningAfter(pid_t pid, int forMs) {
    usleep(static_cast<useconds_t>(forMs) * 1000);
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

int ExitCode(int status) {
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void SetNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Everything written to fd until its writers are gone.
std::string ReadAll(int fd) {
    std::string got;
    char buffer[65536];
    for (ssize_t count = read(fd, buffer, sizeof buffer); count > 0; count = read(fd, buffer, sizeof buffer)) {
        got.append(buffer, static_cast<size_t>(count));
    }
    return got;
}

void QuietErrors() {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(null);
}

int QuietOutputs() {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    return null;
}

// ------------------------------------------------------------ the contract

// The POSIX backend keeps the contract the loop's tests assume of the
// stand-in (recording_console.cpp): in a pseudo-terminal of its own, a
// resize (the child resizes its own window) as the change of the screen.
TEST(ConsoleContract, PosixConsoleKeepsIt) {
    int master = -1;
    int slave = -1;
    ASSERT_TRUE(OpenPtyPair(master, slave, 30, 80));
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t pid = RunInChild([&] {
        close(master);
        close(report[0]);
        TakeAsControllingTerminal(slave);
        QuietErrors();
        OpenConsole();
        int rows = 30;
        const auto changeScreen = [&rows] {
            rows = rows == 30 ? 31 : 30;
            winsize size{};
            size.ws_row = static_cast<unsigned short>(rows);
            size.ws_col = 80;
            ioctl(STDOUT_FILENO, TIOCSWINSZ, &size);
        };
        std::string faults;
        for (const std::string& fault : ConsoleContractFaults(changeScreen, true)) {
            faults += fault + "\n";
        }
        CloseConsole();
        const bool written = write(report[1], faults.data(), faults.size()) == static_cast<ssize_t>(faults.size());
        return written ? 0 : 1;
    });
    close(slave);
    close(report[1]);
    // The terminal reads what the console writes, and answers nothing.
    std::string said;
    const int64_t deadline = MonotonicMs() + 5000;
    for (;;) {
        pollfd descriptors[2] = {{master, POLLIN, 0}, {report[0], POLLIN, 0}};
        if (MonotonicMs() > deadline || poll(descriptors, 2, 50) < 0) {
            break;
        }
        char buffer[4096];
        if ((descriptors[0].revents & POLLIN) != 0 && read(master, buffer, sizeof buffer) <= 0) {
            descriptors[0].revents = 0;
        }
        if ((descriptors[1].revents & (POLLIN | POLLHUP)) != 0) {
            const ssize_t count = read(report[0], buffer, sizeof buffer);
            if (count <= 0) {
                break;
            }
            said.append(buffer, static_cast<size_t>(count));
        }
    }
    EXPECT_EQ(ExitCode(EndOf(pid, 3000)), 0);
    EXPECT_EQ(said, "");
    close(report[0]);
    close(master);
}

// ------------------------------------------------------------ final wait

// A launcher left standard input non-blocking: the final wait still waits
// for a byte or the end of input, and tells which it was.
TEST(NonBlockingInput, FinalWaitWaitsForAByteOrTheEnd) {
    for (const bool byteComes : {true, false}) {
        int input[2];
        ASSERT_EQ(pipe(input), 0);
        SetNonBlocking(input[0]);
        const pid_t pid = RunInChild([&] {
            close(input[1]);
            dup2(input[0], STDIN_FILENO);
            QuietOutputs();
            OpenConsole();
            return WaitForNewKey(0) ? KEY_ENDED_IT : INPUT_ENDED_IT;
        });
        close(input[0]);
        // Past the first moments, in which keys are thrown away.
        EXPECT_TRUE(RunningAfter(pid, DISCARD_MIN_MS + 400)) << "the wait ended at once";
        if (byteComes) {
            ASSERT_EQ(write(input[1], "x", 1), 1);
        }
        close(input[1]);
        EXPECT_EQ(ExitCode(EndOf(pid, 3000)), byteComes ? KEY_ENDED_IT : INPUT_ENDED_IT);
    }
}

// nohup: hangups ignored. The terminal hangs up during the final wait: the
// wait ends, and not as if a key had closed the screen.
TEST(HangupIgnored, FinalWaitEndsWithoutAKey) {
    int master = -1;
    int slave = -1;
    ASSERT_TRUE(OpenPtyPair(master, slave));
    const pid_t pid = RunInChild([&] {
        close(master);
        TakeAsControllingTerminal(slave);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        signal(SIGHUP, SIG_IGN);
        OpenConsole();
        return WaitForNewKey(0) ? KEY_ENDED_IT : INPUT_ENDED_IT;
    });
    close(slave);
    EXPECT_TRUE(RunningAfter(pid, DISCARD_MIN_MS + 400));
    close(master);
    EXPECT_EQ(ExitCode(EndOf(pid, 3000)), INPUT_ENDED_IT);
}

// ------------------------------------------------------------ descriptors

// Started with standard descriptors closed: a closed input is an input that
// has ended, a closed output one that cannot be written (status 1, the
// cause on standard error), and nothing of the console's own takes their
// places.
struct ClosedCase {
    const char* name;
    bool inputClosed;
    bool outputClosed;
    int status;           // the child's exit code
    bool saysWhy;         // the write error on standard error
};

TEST(ClosedStandardDescriptors, InputEndsOutputFails) {
    const ClosedCase cases[] = {
        {"InputClosed", true, false, INPUT_ENDED_IT, false},
        {"OutputClosed", false, true, 1, true},
        {"BothClosed", true, true, 1, true},
    };
    for (const ClosedCase& c : cases) {
        SCOPED_TRACE(c.name);
        int errors[2];
        ASSERT_EQ(pipe(errors), 0);
        const pid_t pid = RunInChild([&] {
            close(errors[0]);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(errors[1], STDERR_FILENO);
            close(null);
            close(errors[1]);
            if (c.inputClosed) {
                close(STDIN_FILENO);
            }
            if (c.outputClosed) {
                close(STDOUT_FILENO);
            }
            OpenConsole();
            WriteOutput("x\n", 2);
            FlushOutput();
            return WaitForNewKey(0) ? KEY_ENDED_IT : INPUT_ENDED_IT;
        });
        close(errors[1]);
        EXPECT_EQ(ExitCode(EndOf(pid, 3000)), c.status);
        const std::string said = ReadAll(errors[0]);
        close(errors[0]);
        EXPECT_EQ(said, c.saysWhy ? std::string("veldrin-racing: cannot write the screen: ") + std::strerror(EBADF) + "\n"
                                  : std::string());
    }
}

// Descriptors up to 1100 inherited from the parent, more than select(2)'s
// sets hold: every wait still waits as long as it should, on a terminal.
TEST(ManyInheritedDescriptors, WaitsStillWait) {
    const int highest = 1100;
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= static_cast<rlim_t>(highest)) {
        GTEST_SKIP() << "the descriptor limit is below " << highest;
    }
    int master = -1;
    int slave = -1;
    ASSERT_TRUE(OpenPtyPair(master, slave));
    const int PAUSE_TOO_SHORT = 20;
    const int WAIT_TOO_SHORT = 21;
    const pid_t pid = RunInChild([&] {
        close(master);
        TakeAsControllingTerminal(slave);
        QuietErrors();
        rlimit raised = limit;
        raised.rlim_cur = static_cast<rlim_t>(highest) + 100;
        setrlimit(RLIMIT_NOFILE, &raised);
        for (int fd = 3; fd < highest; ++fd) {
            dup2(STDERR_FILENO, fd);
        }
        OpenConsole();
        int64_t started = ClockMs();
        Pause(200);
        if (ClockMs() - started < 200) {
            return PAUSE_TOO_SHORT;
        }
        started = ClockMs();
        if (AwaitInput(300, KeysMean::Closing) != ConsoleInput::None || ClockMs() - started < 300) {
            return WAIT_TOO_SHORT;
        }
        return 0;
    });
    close(slave);
    // The terminal's side reads what the game writes, and answers nothing.
    const int status = EndOf(pid, 5000);
    close(master);
    EXPECT_EQ(ExitCode(status), 0);
}

// ------------------------------------------------------------ output

// Standard output a non-blocking pipe that fills up: the writes wait for
// the reader, and every byte arrives.
TEST(NonBlockingOutput, WritesWaitForTheReader) {
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    SetNonBlocking(output[1]);
    const std::string text(1 << 20, 'x');
    const pid_t pid = RunInChild([&] {
        close(output[0]);
        dup2(output[1], STDOUT_FILENO);
        OpenConsole();
        WriteOutput(text.data(), text.size());
        FlushOutput();
        CloseConsole();
        return 0;
    });
    close(output[1]);
    EXPECT_TRUE(RunningAfter(pid, 300)) << "gave up on a full pipe";
    const std::string got = ReadAll(output[0]);
    close(output[0]);
    EXPECT_EQ(ExitCode(EndOf(pid, 3000)), 0);
    EXPECT_EQ(got.size(), text.size());
}

// An output that takes no more ends the game with status 1 and one line on
// standard error naming the cause.
TEST(FailedWrite, EndsWithStatusOneAndSaysWhy) {
    int errors[2];
    ASSERT_EQ(pipe(errors), 0);
    const pid_t pid = RunInChild([&] {
        close(errors[0]);
        const int full = open("/dev/full", O_WRONLY);
        dup2(full, STDOUT_FILENO);
        dup2(errors[1], STDERR_FILENO);
        OpenConsole();
        WriteOutput("x\n", 2);
        FlushOutput();
        return 0;
    });
    close(errors[1]);
    const std::string said = ReadAll(errors[0]);
    close(errors[0]);
    EXPECT_EQ(ExitCode(EndOf(pid, 3000)), 1);
    EXPECT_EQ(said, std::string("veldrin-racing: cannot write the screen: ") + std::strerror(ENOSPC) + "\n");
}

// ------------------------------------------------ terminals that cannot be polled

// Where poll(2) cannot wait on a terminal, the game still steers and waits:
// it waits with select(2). The game runs with poll(2) made to fail on
// terminals as it does there.
TEST(TerminalsThatCannotBePolled, ArrowsStillSteer) {
    PtySession session = StartInPty({VELDRIN_BINARY}, 30, 80,
                                    {"LD_PRELOAD=" POLL_LIKE_BSD_LIBRARY, "ASAN_OPTIONS=verify_asan_link_order=0"});
    ASSERT_GT(session.pid, 0);
    ASSERT_TRUE(AnswerStartup(session, Terminal::Plain, 3000));
    const std::string carMoved = "#      A        #";
    ASSERT_TRUE(ReadUntil(session, [](const std::string& out) { return out.find("Punkty: 0") != std::string::npos; },
                          3000));
    Type(session, "\x1b[D");
    EXPECT_TRUE(ReadUntil(session, [&](const std::string& out) { return out.find(carMoved) != std::string::npos; },
                          3000))
        << "the arrow did not steer";
    EXPECT_TRUE(StillRunning(session, 300));
    ClosePty(session);
}

}  // namespace
