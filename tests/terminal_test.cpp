// The built game in a real pseudo-terminal, played as a player would. The
// test is the terminal: it reads everything the game writes, answers its
// queries (as a plain terminal, as one that reports key releases, or not at
// all) and types at it.

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "game/command_line.h"
#include "game/screens.h"
#include "testing/frame_reader.h"
#include "testing/given_back.h"
#include "console/terminal_settings.h"
#include "testing/pty_session.h"
#include "testing/terminal_text.h"

namespace {

const std::string GAME = TestedGame(VELDRIN_BINARY);
struct Positions {
    int car;
    int obstacleColumn;
    int obstacleRow;
};

// Where the last complete frame so far shows the car and the obstacle;
// -1 for all three when there is none or it is not a frame.
Positions LastPositions(const std::string& output) {
    const FrameReader reader = ReadAllFrames(output);
    for (auto frame = reader.frames.rbegin(); frame != reader.frames.rend(); ++frame) {
        if (frame->complete) {
            if (!frame->parsed) {
                break;
            }
            return Positions{frame->race.carColumn, frame->race.obstacleColumn, frame->race.obstacleRow};
        }
    }
    return Positions{-1, -1, -1};
}

// The car's column in every complete frame so far, in order (-1 for one
// that is not a frame).
std::vector<int> CarTimeline(const std::string& output) {
    std::vector<int> cars;
    for (const ShownFrame& frame : ReadAllFrames(output).frames) {
        if (frame.complete) {
            cars.push_back(frame.parsed ? frame.race.carColumn : -1);
        }
    }
    return cars;
}

void ExpectSettingsRestored(const PtySession& session) {
    termios after{};
    ASSERT_EQ(tcgetattr(session.slave, &after), 0);
    EXPECT_TRUE(SameSettings(session.initialSettings, after)) << "terminal settings changed";
}

// After the game: given back (settings as they were, the cursor shown, every
// keyboard-flag push popped and no pop without its push), and no typed
// byte left over for the shell.
void ExpectTerminalRestored(const PtySession& session) {
    termios after{};
    ASSERT_EQ(tcgetattr(session.slave, &after), 0);
    EXPECT_EQ(GiveBackFaults(session.output, after, session.initialSettings), std::vector<std::string>{});
    EXPECT_TRUE(Contains(session.output, SHOW)) << "the cursor was never shown";
    int leftOver = -1;
    ASSERT_EQ(ioctl(session.slave, FIONREAD, &leftOver), 0);
    EXPECT_EQ(leftOver, 0) << "bytes left for the shell";
}

bool EndedBy(int status, int signalNumber) {
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == signalNumber;
}

class GameInTerminal : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_FALSE(session.running) << "the game was still running";
        ClosePty(session);
    }

    void Start(Terminal terminal, int rows = 30, int columns = 80) {
        session = StartInPty({GAME}, rows, columns);
        ASSERT_GT(session.pid, 0);
        Answer(terminal);
    }

    void Answer(Terminal terminal) {
        ASSERT_TRUE(AnswerStartup(session, terminal, 3000)) << "the start-up queries did not come";
    }

    size_t Frames() const {
        return ReadAllFrames(session.output).completeFrames;
    }

    bool WaitForFrames(size_t frames, int timeoutMs = 3000) {
        return ReadUntil(session, [&](const std::string& out) { return ReadAllFrames(out).completeFrames >= frames; },
                         timeoutMs);
    }

    // Waits for the next frame (or the end of the race); false when the race is over.
    bool NextFrame() {
        const size_t seen = Frames();
        EXPECT_TRUE(ReadUntil(session,
                              [&](const std::string& out) {
                                  const FrameReader reader = ReadAllFrames(out);
                                  return reader.completeFrames > seen || reader.gameOver.shown;
                              },
                              3000));
        return !Contains(session.output, PROMPT);
    }

    Positions Now() const {
        return LastPositions(session.output);
    }

    // The usual end of a case: Ctrl+C ends the game as SIGINT does, and the
    // terminal is given back.
    void QuitByCtrlC() {
        Type(session, "\x03");
        EXPECT_TRUE(EndedBy(WaitForExit(session, 2000), SIGINT));
        ExpectTerminalRestored(session);
    }

    PtySession session{};
};

// ------------------------------------------------------------ a whole race

class WholeRace : public GameInTerminal, public ::testing::WithParamInterface<Terminal> {
protected:
    // Steers the car under `target` until the race ends, by way of one
    // column beside the start when the target is that near, so that every
    // race steers both ways. On a plain terminal one arrow moves the car one
    // column: tap, then wait to see the move. On a terminal that reports
    // releases, hold the arrow and let go one column early: the tick sampled
    // right after a frame shows its move only in the frame after next.
    void SteerUnder(int target, bool exact) {
        std::vector<int> waypoints;
        if (target >= 6 && target <= 8) {
            waypoints.push_back(target >= 7 ? 5 : 9);
        }
        waypoints.push_back(target);
        size_t next = 0;
        int sent = 0;
        int awaitedCar = 7;
        int held = 0;  // -1 left, +1 right
        while (NextFrame()) {
            ASSERT_LE(Frames(), 18u) << "the race went on past the first obstacle";
            const int car = Now().car;
            ASSERT_GE(car, 0);
            if (car == waypoints[next] && next + 1 < waypoints.size() && held == 0) {
                ++next;
            }
            const int distance = waypoints[next] - car;
            if (exact) {
                if (held != 0 && (distance == 0 || distance * held <= 1)) {
                    Type(session, held < 0 ? "\x1b[1;1:3D" : "\x1b[1;1:3C");
                    held = 0;
                } else if (held == 0 && distance != 0) {
                    held = distance < 0 ? -1 : 1;
                    Type(session, held < 0 ? "\x1b[D" : "\x1b[C");
                }
            } else if (car == awaitedCar && distance != 0) {
                const bool left = distance < 0;
                const bool csi = sent++ % 2 == 0;  // both forms terminals send
                Type(session, std::string(csi ? "\x1b[" : "\x1bO") + (left ? "D" : "C"));
                awaitedCar = car + (left ? -1 : 1);
            }
        }
    }
};

TEST_P(WholeRace, SteerIntoTheFirstObstacleReadTheScoreAndLeave) {
    const bool exact = GetParam() == Terminal::ReportsReleases;
    Start(GetParam());
    ASSERT_TRUE(WaitForFrames(1));
    const Positions start = Now();
    ASSERT_GE(start.obstacleColumn, 0);
    // Before the first frame: the query, the keyboard flags pushed and
    // checked if the terminal has them, the hidden cursor, one clear so that
    // nothing stale stands beside the frame. The frame itself is exact.
    const std::string first = STARTUP_QUERY + (exact ? TAKE_KEYBOARD + QUERY : "") + HIDE + CLEAR + HOME +
        AsTerminalShowsIt(FrameText(RaceAt(7, start.obstacleColumn, 0)));
    EXPECT_EQ(session.output.substr(0, first.size()), first);

    SteerUnder(start.obstacleColumn, exact);

    // The crash came with the first obstacle: its last frame shows it over the car.
    const Positions last = Now();
    EXPECT_EQ(last.car, start.obstacleColumn);
    EXPECT_EQ(last.obstacleRow, 17);
    EXPECT_EQ(Frames(), 18u);

    // The game-over screen, exact, on a cleared screen...
    const std::string gameOver = AsTerminalShowsIt(GameOverText(0));
    ASSERT_TRUE(ReadUntil(session, [](const std::string& out) { return Contains(out, PROMPT); }, 1000));
    const size_t clear = session.output.rfind(CLEAR);
    ASSERT_NE(clear, std::string::npos);
    EXPECT_EQ(session.output.substr(clear + CLEAR.size()), gameOver);
    // ...and drawn again, clean, when the window changes size.
    Resize(session, 32, 90);
    ASSERT_TRUE(ReadUntil(session, [&](const std::string& out) { return CountOf(out, CLEAR + gameOver) == 2; },
                          1000));

    // An arrow still held at the crash, repeating and then let go, is not
    // the key that closes the screen...
    for (int repeat = 0; repeat < 25; ++repeat) {
        Type(session, exact ? "\x1b[1;1:2C" : "\x1b[C");
        usleep(30 * 1000);
    }
    if (exact) {
        // ...nor is the other arrow, gone down meanwhile and held...
        Type(session, "\x1b[1;1:3C\x1b[D");
    }
    EXPECT_TRUE(StillRunning(session, 300)) << "a press, a repeat or a release ended the wait";
    usleep(900 * 1000);
    if (exact) {
        // ...nor, once the screen takes keys, the autorepeat of that arrow
        // (a long repeat delay starts it only now)...
        for (int repeat = 0; repeat < 3; ++repeat) {
            Type(session, "\x1b[1;1:2D");
            usleep(30 * 1000);
        }
        EXPECT_TRUE(StillRunning(session, 300)) << "an autorepeat after the discard ended the wait";
        // ...nor its release, a focus report or a late reply...
        Type(session, std::string("\x1b[O\x1b[I\x1b[1;1:3D") + ATTRIBUTES_REPLY);
        EXPECT_TRUE(StillRunning(session, 300)) << "something other than a key press ended the wait";
        // ...but a new key is, an arrow split across two reads consumed whole.
        Type(session, "\x1b");
        usleep(10 * 1000);
        Type(session, "[D");
    } else {
        // ...but a new key is, even the Escape key alone.
        Type(session, "\x1b");
    }
    const int status = WaitForExit(session, 2000);
    ASSERT_NE(status, -1) << "the key did not end the wait";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ExpectTerminalRestored(session);
    EXPECT_EQ(CountOf(session.output, TAKE_KEYBOARD), exact ? 1u : 0u);
    EXPECT_EQ(session.output.substr(session.output.size() - 2), "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Terminals, WholeRace, ::testing::Values(Terminal::Plain, Terminal::ReportsReleases),
                         [](const ::testing::TestParamInfo<Terminal>& info) {
                             return std::string(info.param == Terminal::Plain ? "Plain" : "ReportsReleases");
                         });

// ------------------------------------------------------------ held keys

// With release events, an arrow held with no repeats at all moves the car
// every tick, and stops at its release.
TEST_F(GameInTerminal, HeldArrowMovesEveryTickUntilReleased) {
    Start(Terminal::ReportsReleases);
    ASSERT_TRUE(WaitForFrames(1));
    Type(session, "\x1b[D");
    ASSERT_TRUE(ReadUntil(session, [](const std::string& out) {
        const std::vector<int> cars = CarTimeline(out);
        return !cars.empty() && cars.back() <= 4;
    }, 3000));
    Type(session, "\x1b[1;1:3D");
    const size_t released = CarTimeline(session.output).size();
    ASSERT_TRUE(WaitForFrames(released + 4));
    const std::vector<int> cars = CarTimeline(session.output);

    // 7 until the press is sampled, then one column a frame with no repeat
    // sent: 6, 5, 4...
    size_t moving = 0;
    while (moving < cars.size() && cars[moving] == 7) {
        ++moving;
    }
    ASSERT_LT(moving, released);
    for (size_t frame = moving; frame < released; ++frame) {
        EXPECT_EQ(cars[frame], 7 - static_cast<int>(frame - moving) - 1) << "frame " << frame;
    }
    // ...and after the release at most the tick already sampled moves on.
    EXPECT_GE(cars.back(), cars[released - 1] - 1);
    EXPECT_EQ(cars.back(), cars[cars.size() - 3]);

    QuitByCtrlC();
}

// A press and its release between two samples: the key was never down at
// a sample, so nothing moves.
TEST_F(GameInTerminal, TapBetweenSamplesMovesNothing) {
    Start(Terminal::ReportsReleases);
    ASSERT_TRUE(WaitForFrames(1));
    Type(session, "\x1b[D\x1b[1;1:3D");
    for (int frame = 0; frame < 4; ++frame) {
        ASSERT_TRUE(NextFrame());
        EXPECT_EQ(Now().car, 7);
    }
    QuitByCtrlC();
}

// ------------------------------------------------------------ ways out

struct SignalCase {
    const char* name;
    int signalNumber;
    const char* typed;  // the key that sends it, or nothing: kill(2)
};

void PrintTo(const SignalCase& value, std::ostream* out) {
    *out << value.name;
}

class SignalInRace : public GameInTerminal, public ::testing::WithParamInterface<SignalCase> {};

// Every way out in the middle of a race, with the keyboard flags pushed,
// gives the terminal back as it was, and the game ends by the signal
// itself, so the shell sees 128+N.
TEST_P(SignalInRace, RestoresTheTerminalAndEndsBySignal) {
    Start(Terminal::ReportsReleases);
    ASSERT_TRUE(WaitForFrames(2));
    if (GetParam().typed != nullptr) {
        Type(session, GetParam().typed);
    } else {
        kill(session.pid, GetParam().signalNumber);
    }
    EXPECT_TRUE(EndedBy(WaitForExit(session, 2000), GetParam().signalNumber));
    ExpectTerminalRestored(session);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, SignalInRace,
                         ::testing::Values(SignalCase{"CtrlC", SIGINT, "\x03"},
                                           SignalCase{"CtrlBackslash", SIGQUIT, "\x1c"},
                                           SignalCase{"Term", SIGTERM, nullptr},
                                           SignalCase{"Hangup", SIGHUP, nullptr},
                                           // Less usual ends, every one of them.
                                           SignalCase{"BadSystemCall", SIGSYS, nullptr},
                                           SignalCase{"Trap", SIGTRAP, nullptr},
                                           SignalCase{"Alarm", SIGALRM, nullptr},
                                           SignalCase{"User1", SIGUSR1, nullptr},
#if defined(__linux__)
                                           SignalCase{"InputOutput", SIGIO, nullptr},
                                           SignalCase{"Power", SIGPWR, nullptr},
                                           SignalCase{"StackFault", SIGSTKFLT, nullptr},
#endif
                                           SignalCase{"FirstRealTime", SIGRTMIN, nullptr},
                                           SignalCase{"LastRealTime", SIGRTMAX, nullptr}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// A script's background job starts with Ctrl+C ignored; when the game is
// what the player sees, Ctrl+C must still end it.
TEST_F(GameInTerminal, CtrlCWorksWhenStartedWithItIgnored) {
    session = StartInPty({"sh", "-c", "trap '' INT QUIT; exec " + GAME}, 30, 80);
    ASSERT_GT(session.pid, 0);
    Answer(Terminal::Plain);
    ASSERT_TRUE(WaitForFrames(1));
    QuitByCtrlC();
}

// Ctrl+C as a byte: where the terminal raises no signal for it (its signal
// keys turned off, or not the game's controlling terminal, under setsid),
// it still ends the game as SIGINT does.
struct ByteCase {
    const char* name;
    std::string command;  // for sh -c
    bool signalKeysOff;   // the settings the game found have ISIG off
};

void PrintTo(const ByteCase& value, std::ostream* out) {
    *out << value.name;
}

class CtrlCByte : public GameInTerminal, public ::testing::WithParamInterface<ByteCase> {};

TEST_P(CtrlCByte, EndsTheGameAsSigintDoes) {
    session = StartInPty({"sh", "-c", GetParam().command}, 30, 80);
    ASSERT_GT(session.pid, 0);
    Answer(Terminal::Plain);
    ASSERT_TRUE(WaitForFrames(2));
    Type(session, "\x03");
    const int status = WaitForExit(session, 3000);
    ASSERT_NE(status, -1) << "Ctrl+C did not end it";
    if (GetParam().signalKeysOff) {
        EXPECT_TRUE(EndedBy(status, SIGINT));
        session.initialSettings.c_lflag &= static_cast<tcflag_t>(~ISIG);
    }
    ExpectTerminalRestored(session);
}

INSTANTIATE_TEST_SUITE_P(
    SignalsNotRaised, CtrlCByte,
    ::testing::Values(ByteCase{"SignalKeysOff", "stty -isig; exec " + GAME, true},
                      ByteCase{"NotTheControllingTerminal", "exec setsid -w " + GAME, false}),
    [](const ::testing::TestParamInfo<ByteCase>& info) { return std::string(info.param.name); });

// Ctrl+C while the start-up question is in flight: the game waits for the
// answer (bounded by the question's own time) and takes it in before it
// gives the terminal back, or the answer would land at the shell's prompt.
TEST_F(GameInTerminal, AnswerInFlightIsNotLeftForTheShell) {
    session = StartInPty({GAME}, 30, 80);
    ASSERT_GT(session.pid, 0);
    ASSERT_TRUE(ReadUntil(session, [](const std::string& out) { return Contains(out, QUERY); }, 3000));
    kill(session.pid, SIGINT);
    usleep(20 * 1000);  // a terminal that answers a moment later
    Type(session, std::string("\x1b[?0u") + ATTRIBUTES_REPLY);
    EXPECT_TRUE(EndedBy(WaitForExit(session, 2000), SIGINT));
    ExpectSettingsRestored(session);
    // A line not ended yet is not counted as input in canonical mode: read
    // what is there as a shell's line editor would.
    termios canonical{};
    ASSERT_EQ(tcgetattr(session.slave, &canonical), 0);
    termios raw = canonical;
    raw.c_lflag &= static_cast<tcflag_t>(~ICANON);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ASSERT_EQ(tcsetattr(session.slave, TCSANOW, &raw), 0);
    char leftOver[64];
    const ssize_t count = read(session.slave, leftOver, sizeof leftOver);
    tcsetattr(session.slave, TCSANOW, &canonical);
    EXPECT_LE(count, 0) << "the answer was left for the shell";
}

// `veldrin-racing | head -n 3`: the game ends quietly once nobody reads,
// and the terminal it reads keys from is given back.
TEST_F(GameInTerminal, ClosedOutputEndsQuietly) {
    session = StartInPty({"sh", "-c", GAME + " | head -n 3; echo pipeline-done"}, 30, 80);
    ASSERT_GT(session.pid, 0);
    ASSERT_TRUE(ReadUntil(session, [](const std::string& out) { return Contains(out, "pipeline-done"); }, 3000));
    ASSERT_NE(WaitForExit(session, 2000), -1);
    const std::vector<std::string> lines = FrameLines(session.output);
    ASSERT_EQ(lines.size(), 4u) << session.output;
    EXPECT_EQ(lines[0], "=== VELDRIN RACING ===");
    EXPECT_EQ(lines[1], "#################");
    EXPECT_EQ(lines[3], "pipeline-done");
    EXPECT_FALSE(Contains(session.output, "\x1b"));
    ExpectSettingsRestored(session);
}

// Keys typed while the game could not read them (stopped here, busy in
// life) are not left for the shell when a signal ends it.
TEST_F(GameInTerminal, TypeaheadIsNotLeftForTheShell) {
    Start(Terminal::Plain);
    ASSERT_TRUE(WaitForFrames(1));
    kill(session.pid, SIGSTOP);
    Type(session, "echo surprise\n");
    kill(session.pid, SIGTERM);
    kill(session.pid, SIGCONT);
    EXPECT_TRUE(EndedBy(WaitForExit(session, 2000), SIGTERM));
    ExpectTerminalRestored(session);
}

// An output that takes nothing (a full disk): the game ends at once with a
// failure status, and the terminal it reads keys from is given back.
TEST_F(GameInTerminal, FullOutputEndsWithFailure) {
    session = StartInPty({"sh", "-c", GAME + " >/dev/full; echo status=$?"}, 30, 80);
    ASSERT_GT(session.pid, 0);
    ASSERT_TRUE(ReadUntil(session, [](const std::string& out) { return Contains(out, "status="); }, 3000));
    ASSERT_NE(WaitForExit(session, 2000), -1);
    EXPECT_TRUE(Contains(session.output, "status=1\r\n")) << session.output;
    ExpectSettingsRestored(session);
}

// A terminal that answers the keyboard query but does not turn release
// events on would leave a held arrow down for ever: the game takes its
// flags back and plays with plain keys, where a tap moves the car once.
TEST_F(GameInTerminal, TerminalWithoutReleasesGetsPlainKeys) {
    Start(Terminal::FlagsWithoutReleases);
    ASSERT_TRUE(WaitForFrames(1));
    EXPECT_TRUE(Contains(session.output, STARTUP_QUERY + TAKE_KEYBOARD + QUERY + GIVE_BACK_KEYBOARD + HIDE));
    Type(session, "\x1b[D");
    const size_t tapped = Frames();
    ASSERT_TRUE(WaitForFrames(tapped + 4));
    const std::vector<int> cars = CarTimeline(session.output);
    EXPECT_EQ(cars.back(), 6);
    EXPECT_EQ(cars[cars.size() - 2], 6);
    QuitByCtrlC();
}

// ------------------------------------------------------------ situations

// A terminal that answers nothing gets its race all the same, in plain key
// mode, without a noticeable wait (the game gives up after 200 ms).
TEST_F(GameInTerminal, SilentTerminalStartsPromptly) {
    const int64_t started = MonotonicMs();
    Start(Terminal::Silent);
    ASSERT_TRUE(WaitForFrames(1));
    EXPECT_LT(MonotonicMs() - started, 1000);
    EXPECT_FALSE(Contains(session.output, TAKE_KEYBOARD));
    QuitByCtrlC();
}

TEST_F(GameInTerminal, TooSmallWindowWaitsUntilItGrows) {
    Start(Terminal::Plain, 20, 40);
    // Wrapped to the window, every word whole.
    const std::string tooSmall = CLEAR + AsTerminalShowsIt(TooSmallText(FrameNeeds(), 40, 20));
    ASSERT_EQ(CountOf(tooSmall, "\r\n"), 2u);
    ASSERT_TRUE(ReadUntil(session, [&](const std::string& out) { return Contains(out, tooSmall); }, 2000));
    EXPECT_TRUE(StillRunning(session, 300));
    EXPECT_EQ(Frames(), 0u);

    Resize(session, 24, 80);  // wider, still too short: the message follows
    const std::string stillSmall =
        CLEAR + AsTerminalShowsIt(TooSmallText(FrameNeeds(), 80, 24));
    ASSERT_EQ(CountOf(stillSmall, "\r\n"), 1u);
    ASSERT_TRUE(ReadUntil(session, [&](const std::string& out) { return Contains(out, stillSmall); }, 2000));
    EXPECT_EQ(Frames(), 0u);

    Resize(session, 26, 46);
    ASSERT_TRUE(WaitForFrames(1));
    const size_t after = session.output.find(stillSmall) + stillSmall.size();
    EXPECT_EQ(session.output.substr(after, CLEAR.size() + HOME.size()), CLEAR + HOME);

    QuitByCtrlC();
}

// Made too small during the race, the window gets the message the start
// gives, wrapped to it, and the race stands still: no frame, no tick. Once
// the window has room again, one clear, and the race goes on from the frame
// it stood at.
TEST_F(GameInTerminal, WindowShrunkMidRaceFreezesTheRaceUntilItHasRoom) {
    Start(Terminal::Plain);
    ASSERT_TRUE(WaitForFrames(2));
    Resize(session, 20, 40);
    const std::string tooSmall = CLEAR + AsTerminalShowsIt(TooSmallText(FrameNeeds(), 40, 20));
    ASSERT_TRUE(ReadUntil(session, [&](const std::string& out) { return Contains(out, tooSmall); }, 2000))
        << "no message in the shrunk window";
    const size_t toldAt = session.output.find(tooSmall);
    // Several ticks' time at the starting pace.
    EXPECT_TRUE(StillRunning(session, 700));
    EXPECT_EQ(session.output.substr(toldAt), tooSmall) << "drawn into a window too small";

    const FrameReader before = ReadAllFrames(session.output.substr(0, toldAt));
    ASSERT_FALSE(before.frames.empty());
    const ShownFrame last = before.frames.back();
    ASSERT_TRUE(last.exact) << "the frame before the message";

    Resize(session, 30, 80);
    ASSERT_TRUE(WaitForFrames(before.frames.size() + 1));
    const std::string resumed = session.output.substr(toldAt + tooSmall.size());
    EXPECT_EQ(resumed.substr(0, CLEAR.size() + HOME.size()), CLEAR + HOME);
    const ShownFrame next = ReadAllFrames(session.output).frames.at(before.frames.size());
    ASSERT_TRUE(next.exact) << "the first frame after it";
    // One tick on from the last frame shown: the tick that was under way.
    EXPECT_EQ(next.race.carColumn, last.race.carColumn);
    EXPECT_EQ(next.race.obstacleColumn, last.race.obstacleColumn);
    EXPECT_EQ(next.race.obstacleRow, last.race.obstacleRow + 1);
    EXPECT_EQ(next.race.score, last.race.score);

    QuitByCtrlC();
}

// Keys while the race waits for room: typed there, they do not steer once
// it goes on; an arrow let go there (its release, or the window losing the
// focus, after which its release goes elsewhere) is up when it goes on. In
// each case the car stands where it stood at the grow, but for the tick
// already under way when an arrow was held at the shrink.
struct WaitCase {
    const char* name;
    Terminal terminal;
    const char* heldAtShrink;  // an arrow held when the window shrinks, or nothing
    const char* typedInWait;
};

void PrintTo(const WaitCase& value, std::ostream* out) {
    *out << value.name;
}

class KeysWhileTooSmall : public GameInTerminal, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(KeysWhileTooSmall, DoNotMoveTheCarOnceItHasRoom) {
    const WaitCase& c = GetParam();
    Start(c.terminal);
    ASSERT_TRUE(WaitForFrames(2));
    if (c.heldAtShrink != nullptr) {
        Type(session, c.heldAtShrink);
        ASSERT_TRUE(ReadUntil(session, [this](const std::string&) { return Now().car <= 5; }, 3000));
    }
    Resize(session, 20, 40);
    ASSERT_TRUE(ReadUntil(session, [&](const std::string& out) { return Contains(out, "Za male"); }, 2000));
    Type(session, c.typedInWait);
    usleep(300 * 1000);
    const int carAtGrow = Now().car;
    const size_t framesAtGrow = CarTimeline(session.output).size();
    Resize(session, 30, 80);
    ASSERT_TRUE(WaitForFrames(Frames() + 5));
    const int underWay = c.heldAtShrink != nullptr ? 1 : 0;
    const std::vector<int> cars = CarTimeline(session.output);
    for (size_t frame = framesAtGrow; frame < cars.size(); ++frame) {
        EXPECT_GE(cars[frame], carAtGrow - underWay) << "the car moved after the grow, frame " << frame;
        EXPECT_LE(cars[frame], carAtGrow) << "frame " << frame;
    }
    QuitByCtrlC();
}

INSTANTIATE_TEST_SUITE_P(
    Waits, KeysWhileTooSmall,
    ::testing::Values(WaitCase{"ArrowsTyped", Terminal::Plain, nullptr, "\x1b[D\x1b[D\x1bOD\x1b[D"},
                      WaitCase{"ArrowsTypedReportingReleases", Terminal::ReportsReleases, nullptr,
                               "\x1b[D\x1b[1;1:2D\x1b[1;1:2D"},
                      WaitCase{"HeldArrowLetGo", Terminal::ReportsReleases, "\x1b[D", "\x1b[1;1:3D"},
                      WaitCase{"HeldArrowFocusLost", Terminal::ReportsReleases, "\x1b[D", "\x1b[O"}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

// A window whose size the terminal does not say (0 x 0) plays: an unknown
// size is no reason to wait, at the start or when it becomes unknown after
// the race has waited for room.
TEST_F(GameInTerminal, UnknownWindowSizePlays) {
    Start(Terminal::Plain, 0, 0);
    ASSERT_TRUE(WaitForFrames(2)) << "no race in a window of unknown size";
    EXPECT_FALSE(Contains(session.output, "Za male"));
    Resize(session, 20, 40);
    ASSERT_TRUE(ReadUntil(session, [](const std::string& out) { return Contains(out, "Za male"); }, 2000));
    const size_t frames = Frames();
    Resize(session, 0, 0);
    ASSERT_TRUE(WaitForFrames(frames + 2)) << "the race waited on in a window of unknown size";
    QuitByCtrlC();
}

// An escape sequence longer than any key's, then one tap of an arrow on a
// plain terminal: the tap moves the car one column, and nothing more.
TEST_F(GameInTerminal, TapAfterAnOverlongSequenceMovesOnce) {
    Start(Terminal::Plain);
    ASSERT_TRUE(WaitForFrames(2));
    Type(session, "\x1b[" + std::string(33, '1') + ";" + std::string(40, '2') + "~");
    usleep(100 * 1000);
    const int before = Now().car;
    Type(session, "\x1b[D");
    ASSERT_TRUE(WaitForFrames(Frames() + 6));
    const std::vector<int> cars = CarTimeline(session.output);
    EXPECT_EQ(cars.back(), before - 1) << "the tap drove the car on";
    EXPECT_EQ(cars[cars.size() - 3], before - 1);
    QuitByCtrlC();
}

// Signals that do nothing by default (a child of the caller's ending, urgent
// data, a resize, a continue without a stop) do not end the race nor give
// the terminal back under it.
class HarmlessSignal : public GameInTerminal, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(HarmlessSignal, TheRaceGoesOnInTheGamesMode) {
    Start(Terminal::ReportsReleases);
    ASSERT_TRUE(WaitForFrames(2));
    const size_t sentAt = session.output.size();
    kill(session.pid, GetParam().signalNumber);
    ASSERT_TRUE(WaitForFrames(Frames() + 3)) << "the race did not go on";
    const std::string after = session.output.substr(sentAt);
    EXPECT_FALSE(Contains(after, POP_FLAGS)) << "the keyboard flags given back mid-race";
    EXPECT_FALSE(Contains(after, SHOW)) << "the cursor shown mid-race";
    termios now{};
    ASSERT_EQ(tcgetattr(session.slave, &now), 0);
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO), 0u) << "the race goes on in the shell's mode";
    QuitByCtrlC();
}

INSTANTIATE_TEST_SUITE_P(DefaultsThatDoNothing, HarmlessSignal,
                         ::testing::Values(SignalCase{"ChildEnded", SIGCHLD, nullptr},
                                           SignalCase{"Urgent", SIGURG, nullptr},
                                           SignalCase{"Resized", SIGWINCH, nullptr},
                                           SignalCase{"Continued", SIGCONT, nullptr}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

TEST_F(GameInTerminal, ResizeClearsTheScreenOnce) {
    Start(Terminal::Plain);
    ASSERT_TRUE(WaitForFrames(2));
    // One clear before the first frame, none between frames...
    EXPECT_EQ(CountOf(session.output, CLEAR), 1u);
    EXPECT_TRUE(Contains(session.output, HIDE + CLEAR + HOME + "=== VELDRIN"));
    Resize(session, 40, 100);
    const size_t frames = Frames();
    ASSERT_TRUE(WaitForFrames(frames + 3));
    // ...and one after the window changed size.
    EXPECT_EQ(CountOf(session.output, CLEAR), 2u);
    EXPECT_TRUE(Contains(session.output, CLEAR + HOME));
    QuitByCtrlC();
}

// Ctrl+Z in a shell with job control: the terminal is given back while the
// game is stopped; `fg` takes it again, clears, and the race goes on.
TEST_F(GameInTerminal, SuspendAndContinueInAShell) {
    session = StartInPty({"bash", "--norc", "--noprofile", "-i"}, 30, 80, {"PS1=$ ", "INPUTRC=/dev/null"});
    ASSERT_GT(session.pid, 0);
    ASSERT_TRUE(ReadUntil(session, [](const std::string& out) { return Contains(out, "$ "); }, 3000));
    Type(session, GAME + "\n");
    Answer(Terminal::ReportsReleases);
    ASSERT_TRUE(WaitForFrames(1));
    // Suspend with an arrow held down: its release is lost with the
    // terminal given back, so after fg the car must not drift on.
    Type(session, "\x1b[D");
    ASSERT_TRUE(ReadUntil(session, [this](const std::string&) { return Now().car <= 5; }, 3000));
    const int carAtStop = Now().car;

    Type(session, "\x1a");
    ASSERT_TRUE(ReadUntil(session, [](const std::string& out) { return Contains(out, "Stopped"); }, 3000));
    const size_t stoppedAt = session.output.rfind(RELEASE_ALL);
    ASSERT_NE(stoppedAt, std::string::npos) << "terminal not given back on suspend";
    EXPECT_GT(stoppedAt, session.output.rfind(TAKE_KEYBOARD));
    const size_t framesWhileStopped = Frames();
    usleep(500 * 1000);
    ReadSome(session, 0);
    EXPECT_EQ(Frames(), framesWhileStopped) << "frames while stopped";

    const size_t resumedAt = session.output.size();
    Type(session, "fg\n");
    ASSERT_TRUE(WaitForFrames(framesWhileStopped + 4));
    const std::string resumed = session.output.substr(resumedAt);
    EXPECT_TRUE(Contains(resumed, TAKE_KEYBOARD));
    EXPECT_TRUE(Contains(resumed, HIDE));
    EXPECT_TRUE(Contains(resumed, CLEAR + HOME));
    // The game's own terminal mode again: no echo, keys as they come.
    termios running{};
    ASSERT_EQ(tcgetattr(session.slave, &running), 0);
    EXPECT_EQ(running.c_lflag & (ICANON | ECHO), 0u);
    // The race went on where it stopped, the car no further than the tick
    // under way at the stop took it.
    const std::vector<int> cars = CarTimeline(session.output);
    EXPECT_GE(cars.back(), carAtStop - 1);
    EXPECT_EQ(cars.back(), cars[cars.size() - 3]) << "the car drifted after fg";

    Type(session, "\x03");
    ASSERT_TRUE(ReadUntil(session, [&](const std::string& out) { return Contains(out.substr(resumedAt), "$ "); }, 3000));
    EXPECT_GT(session.output.rfind(RELEASE_ALL), session.output.rfind(TAKE_KEYBOARD));
    Type(session, "exit\n");
    EXPECT_NE(WaitForExit(session, 3000), -1);
}

// A flood of input for as long as it lasts (`yes` typed into the
// terminal): the game reads a bounded amount at each sample, so the race
// keeps drawing its frames. Over 2.5 s, about 13 at the starting pace; a
// game that reads all there is before each tick draws three or so.
TEST_F(GameInTerminal, RaceGoesOnThroughAFloodOfInput) {
    Start(Terminal::Plain);
    ASSERT_TRUE(WaitForFrames(2));
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        const std::string lines(4096, 'y');
        while (flooding) {
            pollfd room{session.master, POLLOUT, 0};
            if (poll(&room, 1, 50) > 0 && write(session.master, lines.data(), lines.size()) <= 0) {
                return;
            }
        }
    });
    const size_t before = Frames();
    ReadUntil(session, [](const std::string&) { return false; }, 2500);
    const size_t drawn = Frames() - before;
    flooding = false;
    flood.join();
    while (ReadSome(session, 100)) {  // until the flood has been read away
    }
    EXPECT_GE(drawn, 6u) << "the race slowed under the flood";
    QuitByCtrlC();
}

// Any bytes at any time: a megabyte of junk with mouse reports, paste
// brackets and key events in it, then half a sequence and nothing more.
// The race runs on, Ctrl+C still works, and nothing is left for the shell.
TEST_F(GameInTerminal, HostileInputIsSwallowed) {
    Start(Terminal::Plain);
    ASSERT_TRUE(WaitForFrames(1));
    std::string junk;
    uint32_t seed = 12345;
    const char* const sequences[] = {"\x1b[<0;10;5M", "\x1b[<0;10;5m", "\x1b[200~", "\x1b[201~",
                                     "\x1b[99;5:3u", "\x1b[?1;2c", "\x1b[15~",  "\x1bOP"};
    while (junk.size() < (1u << 20)) {
        seed = seed * 1664525u + 1013904223u;
        const unsigned char byte = static_cast<unsigned char>(seed >> 24);
        if ((seed & 0xff) < 8) {
            junk += sequences[seed & 7];
            continue;
        }
        // Keep out ESC (no accidental arrows) and the keys the terminal
        // driver itself acts on: signals and flow control.
        switch (byte) {
        case 0x1b: case 0x03: case 0x1a: case 0x1c: case 0x11: case 0x13:
        case 0x19: case 0x0f: case 0x16: case 0x12: case 0x17: case 0x15: case 0x04:
            junk += 'j';
            break;
        default:
            junk += static_cast<char>(byte);
        }
    }
    junk += "\x1b[1;";
    std::atomic<bool> pasted{false};
    std::thread paste([&] {
        for (size_t at = 0; at < junk.size();) {
            const ssize_t written = write(session.master, junk.data() + at, std::min<size_t>(4096, junk.size() - at));
            if (written <= 0) {
                return;
            }
            at += static_cast<size_t>(written);
        }
        pasted = true;
    });
    // Keep reading the game's output while the paste goes in.
    const int64_t deadline = MonotonicMs() + 20000;
    while (!pasted && session.running && MonotonicMs() < deadline) {
        ReadSome(session, 50);
    }
    if (!pasted) {
        ClosePty(session);  // unblocks the paste
    }
    paste.join();
    ASSERT_TRUE(pasted) << "the game did not take the paste in";
    const size_t frames = Frames();
    ASSERT_TRUE(ReadUntil(session,
                          [&](const std::string& out) {
                              return CountOf(out, CONTROLS_LINE) >= frames + 2 || Contains(out, PROMPT);
                          },
                          3000))
        << "the race stalled";
    QuitByCtrlC();
}

// `veldrin-racing --help`, `--version` and a wrong argument, in a terminal:
// each writes its answer on its own stream and nothing else (no query, no
// clear, no cursor), leaves the settings alone and ends with its status.
TEST_F(GameInTerminal, CommandLineAnswersWithoutTouchingTheTerminal) {
    struct Case {
        const char* argument;
        bool onStandardError;
        int status;
    };
    for (const Case& wanted : {Case{"--help", false, 0}, Case{"--version", false, 0}, Case{"--fast", true, 2}}) {
        const CommandLineAnswer answer = AnswerArguments({wanted.argument});
        // The other stream goes nowhere, so that the terminal shows only
        // what the wanted one carried.
        const std::string redirect = wanted.onStandardError ? " 2>&1 >/dev/null" : " 2>/dev/null";
        session = StartInPty({"sh", "-c", GAME + " " + wanted.argument + redirect + "; echo status=$?"}, 30, 80);
        ASSERT_GT(session.pid, 0);
        ASSERT_TRUE(ReadUntil(session, [](const std::string& out) { return Contains(out, "status="); }, 3000))
            << wanted.argument << ": " << session.output;
        ASSERT_NE(WaitForExit(session, 2000), -1);
        EXPECT_EQ(session.output, AsTerminalShowsIt(answer.text + "status=" + std::to_string(wanted.status) + "\n"))
            << wanted.argument;
        EXPECT_FALSE(Contains(session.output, "\x1b")) << wanted.argument;
        ExpectSettingsRestored(session);
        ClosePty(session);
    }
}

}  // namespace
