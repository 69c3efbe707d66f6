// The built game in a real pseudo-terminal, played as a player would.

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "game/screens.h"
#include "tests/pty_session.h"

namespace {

const char* const GAME = VELDRIN_BINARY;
const std::string HOME = "\x1b[1;1H";
const std::string HIDE = "\x1b[?25l";
const std::string SHOW = "\x1b[?25h";
const std::string CLEAR = "\x1b[2J\x1b[H";
const std::string CONTROLS_LINE = "Sterowanie: STRZALKA W LEWO / STRZALKA W PRAWO\r\n";
const std::string PROMPT = "Nacisnij dowolny klawisz, aby zamknac...";

size_t CountOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// The text of the last complete frame, from after its cursor placement.
std::string LastFrame(const std::string& output) {
    const size_t end = output.rfind(CONTROLS_LINE);
    if (end == std::string::npos) {
        return "";
    }
    const size_t start = output.rfind(HOME, end);
    if (start == std::string::npos) {
        return "";
    }
    return output.substr(start + HOME.size(), end + CONTROLS_LINE.size() - start - HOME.size());
}

std::vector<std::string> FrameLines(const std::string& frame) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = frame.find("\r\n"); end != std::string::npos; end = frame.find("\r\n", start)) {
        lines.push_back(frame.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

struct Positions {
    int car;
    int obstacleColumn;
    int obstacleRow;
};

Positions Read(const std::string& frame) {
    Positions where{-1, -1, -1};
    const std::vector<std::string> lines = FrameLines(frame);
    if (lines.size() != 25) {
        return where;
    }
    where.car = static_cast<int>(lines[20].find('A')) - 1;
    for (int row = 0; row < 20; ++row) {
        const size_t x = lines[static_cast<size_t>(row) + 2].find('X');
        if (x != std::string::npos) {
            where.obstacleColumn = static_cast<int>(x) - 1;
            where.obstacleRow = row;
        }
    }
    return where;
}

bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// After the game: the terminal as it was and the cursor shown after the
// last time it was hidden.
void ExpectTerminalRestored(const PtySession& session, const termios& before) {
    termios after{};
    ASSERT_EQ(tcgetattr(session.slave, &after), 0);
    EXPECT_TRUE(SameSettings(before, after));
    const size_t hidden = session.output.rfind(HIDE);
    const size_t shown = session.output.rfind(SHOW);
    ASSERT_NE(shown, std::string::npos);
    EXPECT_TRUE(hidden == std::string::npos || shown > hidden);
}

class GameInTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        session = StartInPty(GAME, 30, 80);
        ASSERT_GT(session.pid, 0);
        ASSERT_EQ(tcgetattr(session.slave, &before), 0);
    }
    void TearDown() override {
        EXPECT_FALSE(session.running) << "the game was still running";
        ClosePty(session);
    }
    bool WaitForFrames(size_t frames, int timeoutMs = 3000) {
        return ReadUntil(session, [&](const std::string& out) { return CountOf(out, CONTROLS_LINE) >= frames; },
                         timeoutMs);
    }
    PtySession session{};
    termios before{};
};

TEST_F(GameInTerminal, WholeRaceSteeredIntoTheFirstObstacle) {
    ASSERT_TRUE(WaitForFrames(1));
    const Positions start = Read(LastFrame(session.output));
    ASSERT_GE(start.obstacleColumn, 0);
    // Nothing before the first frame but the hidden cursor; the frame is exact.
    const std::string first = HIDE + HOME +
        AsTerminalShowsIt(FrameText(RaceState{7, 0, false, start.obstacleColumn, 0, 180}));
    EXPECT_EQ(session.output.substr(0, first.size()), first);

    // Steer under the obstacle, one arrow at a time, in both forms terminals send.
    const int target = start.obstacleColumn;
    int sent = 0;
    int awaitedCar = 7;
    size_t frames = 1;
    while (true) {
        ASSERT_TRUE(ReadUntil(session,
                              [&](const std::string& out) {
                                  return CountOf(out, CONTROLS_LINE) > frames || out.find(PROMPT) != std::string::npos;
                              },
                              3000));
        if (session.output.find(PROMPT) != std::string::npos) {
            break;
        }
        frames = CountOf(session.output, CONTROLS_LINE);
        const Positions now = Read(LastFrame(session.output));
        ASSERT_GE(now.car, 0);
        if (now.car == awaitedCar && now.car != target) {
            const bool left = target < now.car;
            const bool csi = sent++ % 2 == 0;
            Type(session, std::string(csi ? "\x1b[" : "\x1bO") + (left ? "D" : "C"));
            awaitedCar = now.car + (left ? -1 : 1);
        }
    }
    // The crash came with the first obstacle: its last frame shows it over the car.
    const Positions last = Read(LastFrame(session.output));
    EXPECT_EQ(last.car, target);
    EXPECT_EQ(last.obstacleRow, 17);
    EXPECT_EQ(frames, 18u);

    // The game-over screen, exact, on a cleared screen.
    ASSERT_TRUE(ReadUntil(session, [](const std::string& out) { return out.find(PROMPT) != std::string::npos; }, 1000));
    const size_t clear = session.output.rfind(CLEAR);
    ASSERT_NE(clear, std::string::npos);
    EXPECT_EQ(session.output.substr(clear + CLEAR.size()), AsTerminalShowsIt(GameOverText(0)));

    // Keys right after the crash, an autorepeat running on, are not the key
    // that closes the screen...
    for (int repeat = 0; repeat < 25; ++repeat) {
        Type(session, "\x1b[C");
        usleep(30 * 1000);
    }
    EXPECT_TRUE(StillRunning(session, 300)) << "a repeat ended the wait";
    // ...but a new key after a quiet moment is, and an arrow split across two
    // reads is consumed whole.
    usleep(900 * 1000);
    Type(session, "\x1b");
    usleep(10 * 1000);
    Type(session, "[D");
    const int status = WaitForExit(session, 2000);
    ASSERT_NE(status, -1) << "the key did not end the wait";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ExpectTerminalRestored(session, before);
    EXPECT_EQ(session.output.substr(session.output.size() - 2), "\r\n");
    int leftOver = -1;
    ASSERT_EQ(ioctl(session.slave, FIONREAD, &leftOver), 0);
    EXPECT_EQ(leftOver, 0) << "bytes left for the shell";
}

struct SignalCase {
    const char* name;
    int signalNumber;
    const char* typed;  // the key that sends it, or nothing: kill(2)
};

void PrintTo(const SignalCase& value, std::ostream* out) {
    *out << value.name;
}

class SignalInRace : public GameInTerminal, public ::testing::WithParamInterface<SignalCase> {};

// Every way out in the middle of a race gives the terminal back as it was,
// and the game ends by the signal itself, so the shell sees 128+N.
TEST_P(SignalInRace, RestoresTheTerminalAndEndsBySignal) {
    ASSERT_TRUE(WaitForFrames(2));
    if (GetParam().typed != nullptr) {
        Type(session, GetParam().typed);
    } else {
        kill(session.pid, GetParam().signalNumber);
    }
    const int status = WaitForExit(session, 2000);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), GetParam().signalNumber);
    ExpectTerminalRestored(session, before);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, SignalInRace,
                         ::testing::Values(SignalCase{"CtrlC", SIGINT, "\x03"},
                                           SignalCase{"CtrlBackslash", SIGQUIT, "\x1c"},
                                           SignalCase{"Term", SIGTERM, nullptr},
                                           SignalCase{"Hangup", SIGHUP, nullptr}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// Not a terminal on either side: the frames' text and nothing else, and no
// key is ever held.
TEST(GameOutsideTerminal, WritesOnlyTheFramesText) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, STDIN_FILENO);
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        execl(GAME, GAME, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeEnds[1]);
    std::string output;
    char buffer[4096];
    const int64_t deadline = MonotonicMs() + 3000;
    while (CountOf(output, "PRAWO\n") < 3 && MonotonicMs() < deadline) {
        const ssize_t count = read(pipeEnds[0], buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        output.append(buffer, static_cast<size_t>(count));
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(pipeEnds[0]);

    const std::string frame1 = FrameText(RaceState{7, 0, false, 0, 0, 180});
    ASSERT_GE(output.size(), 3 * frame1.size());
    // The obstacle's column is the game's own draw; read it off the first frame.
    const size_t rowZero = output.find('\n', output.find('\n') + 1) + 1;
    const int column = static_cast<int>(output.find('X', rowZero) - rowZero) - 1;
    std::string want;
    for (int row = 0; row < 3; ++row) {
        want += FrameText(RaceState{7, 0, false, column, row, 180});
    }
    EXPECT_EQ(output.substr(0, want.size()), want);
    EXPECT_EQ(output.find('\x1b'), std::string::npos);
}

}  // namespace
