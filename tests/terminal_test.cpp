// The built game in a real pseudo-terminal, played as a player would. The
// test is the terminal: it reads everything the game writes, answers its
// queries (as a plain terminal, as one that reports key releases, or not at
// all) and types at it.

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "game/command_line.h"
#include "testing/frame_reader.h"
#include "testing/given_back.h"
#include "testing/process_usage.h"
#include "testing/pty_session.h"
#include "testing/settings_check.h"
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
    const ShownFrame* frame = LastCompleteFrame(reader);
    if (frame == nullptr || !frame->parsed) {
        return Positions{-1, -1, -1};
    }
    return Positions{frame->race.carColumn, frame->race.obstacleColumn, frame->race.obstacleRow};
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

// Input typed from a thread of its own, as a paste or another program types
// it, while the test reads what the game draws.
struct Paste {
    std::thread typist;
    std::atomic<int64_t> inAt{-1};  // when the terminal had taken the last byte
    std::atomic<bool> over{false};  // the typist is done, one way or the other
};

void StartPaste(PtySession& session, const std::string& bytes, Paste& paste) {
    paste.typist = std::thread([&session, &bytes, &paste] {
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t written =
                write(session.master, bytes.data() + at, std::min<size_t>(4096, bytes.size() - at));
            if (written <= 0) {
                break;
            }
            at += static_cast<size_t>(written);
            if (at == bytes.size()) {
                paste.inAt = MonotonicMs();
            }
        }
        paste.over = true;
    });
}

// Waits for the typist. A paste not all in by now is cut short: what the
// terminal still holds of it is thrown away, so that the typist's last
// write ends, and it never went in (inAt stays -1).
void EndPaste(const PtySession& session, Paste& paste) {
    const bool cut = paste.inAt < 0;
    while (cut && !paste.over) {
        tcflush(session.slave, TCIFLUSH);
        usleep(1000);
    }
    paste.typist.join();
    if (cut) {
        paste.inAt = -1;
    }
}

// The first frame of every race as the terminal receives it: the car at
// its start (column 7), the obstacle in the top row of its column.
std::string FirstFrame(int obstacleColumn) {
    std::string frame =
        "=== VELDRIN RACING ===\r\n"
        "#################\r\n"
        "#               #\r\n"
        "#               #\r\n"
        "#               #\r\n"
        "#               #\r\n"
        "#               #\r\n"
        "#               #\r\n"
        "#               #\r\n"
        "#               #\r\n"
        "#               #\r\n"
        "#               #\r\n"
        "#               #\r\n"
        "#               #\r\n"
        "#               #\r\n"
        "#               #\r\n"
        "#               #\r\n"
        "#               #\r\n"
        "#               #\r\n"
        "#               #\r\n"
        "#       A       #\r\n"
        "#               #\r\n"
        "#################\r\n"
        "Punkty: 0\r\n"
        "Sterowanie: STRZALKA W LEWO / STRZALKA W PRAWO\r\n";
    frame[frame.find("#               #") + 1 + static_cast<size_t>(obstacleColumn)] = 'X';
    return frame;
}

// The game-over screen after a race that scored nothing.
const std::string GAME_OVER_AT_NOTHING =
    "========================================\r\n"
    "               GAME OVER                \r\n"
    "========================================\r\n"
    "Rozbiles swoj samochod!\r\n"
    "Na torze veldrin zdobywasz: 0 punktow!\r\n"
    "\r\n"
    "Nacisnij dowolny klawisz, aby zamknac...";

// The message for a window too small for the race (46x26), wrapped to it.
const std::string TOO_SMALL_40X20 =
    "Za male okno terminala: potrzeba 46x26,\r\n"
    "jest 40x20. Powieksz je lub nacisnij\r\n"
    "Ctrl+C.";
const std::string TOO_SMALL_80X24 =
    "Za male okno terminala: potrzeba 46x26, jest 80x24. Powieksz je lub nacisnij\r\n"
    "Ctrl+C.";

void ExpectSettingsRestored(const PtySession& session) {
    termios after{};
    ASSERT_EQ(tcgetattr(session.slave, &after), 0);
    EXPECT_EQ(SettingsDifferences(after, session.initialSettings), std::vector<std::string>{});
}

// After the game: given back (settings as they were, the cursor shown, every
// keyboard-flag push popped and no pop without its push), and no typed
// byte left over for the shell.
void ExpectTerminalRestored(const PtySession& session) {
    termios after{};
    ASSERT_EQ(tcgetattr(session.slave, &after), 0);
    EXPECT_EQ(GiveBackFaults(session.output, after, session.initialSettings, session.focusReportsFound),
              std::vector<std::string>{});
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
        ASSERT_TRUE(AnswerStartup(session, terminal, 3000)) << "the game did not start";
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
    // Before the first frame: no question, the keyboard flags pushed (a
    // terminal that does not know them ignores them), the hidden cursor,
    // one clear so that nothing stale stands beside the frame. The frame
    // itself is exact.
    const std::string first = TAKE_KEYBOARD + HIDE + CLEAR + HOME + FirstFrame(start.obstacleColumn);
    EXPECT_EQ(session.output.substr(0, first.size()), first);

    SteerUnder(start.obstacleColumn, exact);

    // The crash came with the first obstacle: its last frame shows it over the car.
    const Positions last = Now();
    EXPECT_EQ(last.car, start.obstacleColumn);
    EXPECT_EQ(last.obstacleRow, 17);
    EXPECT_EQ(Frames(), 18u);

    // The game-over screen, exact, on a cleared screen...
    const std::string gameOver = GAME_OVER_AT_NOTHING;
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
    EXPECT_EQ(CountOf(session.output, TAKE_KEYBOARD), 1u);
    // The way out fences the keys off only where they came in the flags' form.
    EXPECT_EQ(CountOf(session.output, FENCE), exact ? 1u : 0u);
    EXPECT_EQ(session.output.substr(session.output.size() - 2), "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Terminals, WholeRace, ::testing::Values(Terminal::Plain, Terminal::ReportsReleases),
                         [](const ::testing::TestParamInfo<Terminal>& info) {
                             return std::string(info.param == Terminal::Plain ? "Plain" : "ReportsReleases");
                         });

// ------------------------------------------------------------ the clock

// The game draws its obstacles from the clock it starts at: runs started
// in four seconds one after the other do not all put the first obstacle
// in one column, and a run started at the same second as another is the
// same race (the clock, and nothing else, makes it).
TEST_F(GameInTerminal, RunsStartedAtDifferentTimesDiffer) {
    const auto firstObstacleAt = [this](long long second) {
        session = StartInPty({GAME}, 30, 80,
                             {"LD_PRELOAD=" CLOCK_AT_LIBRARY, "ASAN_OPTIONS=verify_asan_link_order=0",
                              "VELDRIN_CLOCK_AT=" + std::to_string(second)});
        EXPECT_GT(session.pid, 0);
        EXPECT_TRUE(AnswerStartup(session, Terminal::Plain, 3000));
        EXPECT_TRUE(WaitForFrames(1));
        const int column = Now().obstacleColumn;
        QuitByCtrlC();
        ClosePty(session);
        return column;
    };
    const long long start = 1700000000;
    std::vector<int> columns;
    for (long long second = start; second < start + 4; ++second) {
        columns.push_back(firstObstacleAt(second));
        ASSERT_GE(columns.back(), 0) << "no obstacle in the first frame";
    }
    EXPECT_NE(std::count(columns.begin(), columns.end(), columns.front()), 4) << "every run the same race";
    EXPECT_EQ(firstObstacleAt(start), columns.front()) << "the same second, another race";
}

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

// Known from the start: a terminal that reports releases as a real one
// does (a press as the plain arrow, no release for the Enter that started
// the game) has its first hold steered exactly. Held from the first frame
// for four frames with no repeats, the arrow moves the car every tick.
TEST_F(GameInTerminal, FirstHoldIsExact) {
    Start(Terminal::ReportsReleases);
    ASSERT_TRUE(WaitForFrames(1));
    Type(session, "\x1b[D");
    const size_t pressed = Frames();
    ASSERT_TRUE(WaitForFrames(pressed + 4));
    Type(session, "\x1b[1;1:3D");
    const int moved = 7 - Now().car;
    EXPECT_GE(moved, 3) << "the first hold was steered as a plain terminal's";
    EXPECT_LE(moved, 5);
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

// Continued, the game counts keys as a plain terminal's until the terminal
// answers its question again. An arrow pressed meanwhile in the plain form
// (the terminal is behind, and has not had the flags pushed again) sends
// no release: it moves the car once, and once the answer says releases
// come again, that arrow is not held on for ever (it drove the car into
// the wall, and then kept the game-over screen waiting for quiet input
// that never came).
TEST_F(GameInTerminal, PlainPressIsNotHeldOnceReleasesComeAgain) {
    Start(Terminal::ReportsReleases);
    ASSERT_TRUE(WaitForFrames(1));
    session.answering = false;
    const size_t stoppedAt = session.output.size();
    kill(session.pid, SIGTSTP);
    ASSERT_TRUE(ReadUntil(session, [&](const std::string& out) { return Contains(out.substr(stoppedAt), FENCE); },
                          3000));
    AnswerRequests(session, session.replies);  // the question after the pop
    const size_t continuedAt = session.output.size();
    kill(session.pid, SIGCONT);
    ASSERT_TRUE(ReadUntil(session, [&](const std::string& out) {
        return Contains(out.substr(continuedAt), TAKE_KEYBOARD);
    }, 3000));
    ASSERT_TRUE(WaitForFrames(Frames() + 1));
    Type(session, "\x1b[C");  // right, as the terminal sends it before it has the flags again
    ASSERT_TRUE(WaitForFrames(Frames() + 2));
    AnswerRequests(session, session.replies);
    session.answering = true;
    ASSERT_TRUE(WaitForFrames(Frames() + 2));
    EXPECT_EQ(Now().car, 8) << "the plain press moves the car once";
    Type(session, "\x1b[D\x1b[1;1:3D");  // a left tap with its release
    const size_t tapped = Frames();
    ASSERT_TRUE(WaitForFrames(tapped + 5));
    const std::vector<int> cars = CarTimeline(session.output);
    for (size_t frame = tapped + 1; frame < cars.size(); ++frame) {
        EXPECT_EQ(cars[frame], 8) << "frame " << frame << ": an arrow counted as held";
    }
    QuitByCtrlC();
}

// ------------------------------------------------------------ ways out

struct SignalCase {
    const char* name;
    int signalNumber;
    const char* typed;  // the key that sends it, or nothing: kill(2)
};

// The terminal's answer to the game's first question: come already, or
// still on its way when the way out comes (the terminal 500 ms behind
// each way).
const int ANSWERED = 0;
const int OUTSTANDING = 500;

class SignalInRace : public GameInTerminal,
                     public ::testing::WithParamInterface<std::tuple<SignalCase, int>> {};

// Every way out in the middle of a race, with the keyboard flags pushed,
// gives the terminal back as it was, and the game ends by the signal
// itself, so the shell sees 128+N.
TEST_P(SignalInRace, RestoresTheTerminalAndEndsBySignal) {
    const SignalCase& way = std::get<0>(GetParam());
    session = StartInPty({GAME}, 30, 80);
    ASSERT_GT(session.pid, 0);
    session.linkDelayMs = std::get<1>(GetParam());
    Answer(Terminal::ReportsReleases);
    ASSERT_TRUE(WaitForFrames(2));
    if (way.typed != nullptr) {
        Type(session, way.typed);
    } else {
        kill(session.pid, way.signalNumber);
    }
    EXPECT_TRUE(EndedBy(WaitForExit(session, 4000), way.signalNumber));
    DeliverAll(session);
    ExpectTerminalRestored(session);
}

const SignalCase WAYS_OUT[] = {
    SignalCase{"CtrlC", SIGINT, "\x03"},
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
    SignalCase{"LastRealTime", SIGRTMAX, nullptr},
};

INSTANTIATE_TEST_SUITE_P(WaysOut, SignalInRace,
                         ::testing::Combine(::testing::ValuesIn(WAYS_OUT), ::testing::Values(ANSWERED, OUTSTANDING)),
                         [](const ::testing::TestParamInfo<std::tuple<SignalCase, int>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == OUTSTANDING ? "QuestionOutstanding" : "");
                         });

// A terminal whose output queue is nearly full (a background job's output,
// a slow link) takes only part of one of the game's writes, or none of it
// right after it said it was writable (EAGAIN), as a preloaded write()
// plays it. Whichever write it is, the terminal gets every byte of it once
// and no more: the race starts with one push of the keyboard flags and the
// hidden cursor, its frames are whole, and Ctrl+C gives the terminal back,
// the pop and the question that fences it off once each.
struct PartCase {
    const char* name;
    std::string bytes;  // the write that holds these bytes...
    int at;             // ...the at-th such write...
    const char* takes;  // ...takes this many of them, or "none"
};

void PrintTo(const PartCase& value, std::ostream* out) {
    *out << value.name;
}

class WrittenInPart : public GameInTerminal, public ::testing::WithParamInterface<PartCase> {};

TEST_P(WrittenInPart, ReachesTheTerminalWholeAndOnce) {
    const PartCase& c = GetParam();
    session = StartInPty({GAME}, 30, 80,
                         {"LD_PRELOAD=" WRITE_IN_PART_LIBRARY, "ASAN_OPTIONS=verify_asan_link_order=0",
                          "VELDRIN_WRITE_MATCH=" + c.bytes, "VELDRIN_WRITE_AT=" + std::to_string(c.at),
                          std::string("VELDRIN_WRITE_TAKES=") + c.takes});
    ASSERT_GT(session.pid, 0);
    Answer(Terminal::ReportsReleases);
    ASSERT_TRUE(WaitForFrames(4)) << "the race did not go on";
    const std::string start = TAKE_KEYBOARD + HIDE + CLEAR + HOME + "=== VELDRIN";
    EXPECT_EQ(session.output.substr(0, start.size()), start);
    const FrameReader reader = ReadAllFrames(session.output);
    for (size_t frame = 0; frame < reader.frames.size(); ++frame) {
        EXPECT_TRUE(!reader.frames[frame].complete || reader.frames[frame].exact) << "frame " << frame;
    }
    QuitByCtrlC();
    EXPECT_EQ(CountOf(session.output, TAKE_KEYBOARD), 1u);
    EXPECT_EQ(CountOf(session.output, HIDE), 1u);
    EXPECT_EQ(CountOf(session.output, FENCE), 1u);
    EXPECT_EQ(CountOf(session.output, SHOW), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, WrittenInPart,
    ::testing::Values(PartCase{"PushInPart", PUSH_FLAGS, 1, "2"}, PartCase{"PushRefused", PUSH_FLAGS, 1, "none"},
                      PartCase{"CursorHiddenInPart", HIDE, 1, "3"}, PartCase{"CursorHiddenRefused", HIDE, 1, "none"},
                      PartCase{"FrameInPart", "=== VELDRIN RACING ===", 3, "5"},
                      PartCase{"FrameRefused", "=== VELDRIN RACING ===", 3, "none"},
                      PartCase{"PopInPart", POP_FLAGS, 1, "2"}, PartCase{"PopRefused", POP_FLAGS, 1, "none"},
                      PartCase{"QuestionInPart", ATTRIBUTES_REQUEST, 1, "1"},
                      PartCase{"QuestionRefused", ATTRIBUTES_REQUEST, 1, "none"},
                      PartCase{"CursorShownInPart", SHOW, 1, "3"}, PartCase{"CursorShownRefused", SHOW, 1, "none"}),
    [](const ::testing::TestParamInfo<PartCase>& info) { return std::string(info.param.name); });

// Focus reports on or off before the game, as the terminal says when asked:
// after the game they are as they were, whatever the game did with them
// meanwhile.
struct FocusCase {
    const char* name;
    Terminal terminal;
    bool foundOn;
};

void PrintTo(const FocusCase& value, std::ostream* out) {
    *out << value.name;
}

class FocusReportsFound : public GameInTerminal, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(FocusReportsFound, AreAsFoundAfterTheGame) {
    session = StartInPty({GAME}, 30, 80);
    ASSERT_GT(session.pid, 0);
    session.focusReportsFound = GetParam().foundOn;
    Answer(GetParam().terminal);
    ASSERT_TRUE(WaitForFrames(2));
    QuitByCtrlC();
}

INSTANTIATE_TEST_SUITE_P(
    OnOrOff, FocusReportsFound,
    ::testing::Values(FocusCase{"OnReportsReleases", Terminal::ReportsReleases, true},
                      FocusCase{"OffReportsReleases", Terminal::ReportsReleases, false},
                      FocusCase{"OnFlagsWithoutReleases", Terminal::FlagsWithoutReleases, true},
                      FocusCase{"OnPlain", Terminal::Plain, true}),
    [](const ::testing::TestParamInfo<FocusCase>& info) { return std::string(info.param.name); });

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

// Where no release will come, a tap of an arrow moves the car once, and is
// not held on to the wall: a terminal that takes the keyboard flags but
// sends no release events (its answer says so), and text pasted into a
// plain terminal that holds the bytes of a key with its event type (they
// teach the game nothing).
struct TapCase {
    const char* name;
    Terminal terminal;
    const char* before;  // typed a frame before the tap
};

class TapWithoutRelease : public GameInTerminal, public ::testing::WithParamInterface<TapCase> {};

TEST_P(TapWithoutRelease, MovesTheCarOnce) {
    Start(GetParam().terminal);
    ASSERT_TRUE(WaitForFrames(1));
    Type(session, GetParam().before);
    ASSERT_TRUE(WaitForFrames(Frames() + 1));
    Type(session, "\x1b[D");
    const size_t tapped = Frames();
    ASSERT_TRUE(WaitForFrames(tapped + 5));
    const std::vector<int> cars = CarTimeline(session.output);
    EXPECT_EQ(cars.back(), 6) << "the tap counted as held";
    EXPECT_EQ(cars[cars.size() - 2], 6);
    QuitByCtrlC();
}

INSTANTIATE_TEST_SUITE_P(Terminals, TapWithoutRelease,
                         ::testing::Values(TapCase{"FlagsWithoutReleases", Terminal::FlagsWithoutReleases, ""},
                                           TapCase{"PastedKeyEvent", Terminal::Plain, "\x1b[97;1:3u"}),
                         [](const ::testing::TestParamInfo<TapCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ situations

// A terminal that answers nothing gets its race all the same, in plain key
// mode. Its way out waits for the answer to the game's question for 2 s
// after it was asked at the most (the manual page's bound), and no
// question follows the pop.
TEST_F(GameInTerminal, SilentTerminalPlaysAndLeaves) {
    Start(Terminal::Silent);
    ASSERT_TRUE(WaitForFrames(1));
    Type(session, "\x03");
    EXPECT_TRUE(EndedBy(WaitForExit(session, 4000), SIGINT)) << "held up past the answer's bound";
    ExpectTerminalRestored(session);
    EXPECT_FALSE(Contains(session.output, FENCE)) << "a question the terminal will never answer";
}

// Once it has let a question go unanswered past the bound, a terminal that
// answers nothing is not waited for again: asked anew after a continue,
// the way out that follows at once does not wait for that answer either.
TEST_F(GameInTerminal, SilentTerminalIsNotWaitedForAgain) {
    Start(Terminal::Silent);
    ASSERT_TRUE(WaitForFrames(1));
    usleep(2500 * 1000);
    kill(session.pid, SIGCONT);
    ASSERT_TRUE(ReadUntil(session, [](const std::string& out) { return CountOf(out, KEYBOARD_QUESTION) >= 2; }, 3000))
        << "not asked again after the continue";
    Type(session, "\x03");
    EXPECT_TRUE(EndedBy(WaitForExit(session, 1000), SIGINT)) << "waited again for a terminal that never answers";
    ExpectTerminalRestored(session);
}

TEST_F(GameInTerminal, TooSmallWindowWaitsUntilItGrows) {
    Start(Terminal::Plain, 20, 40);
    // Wrapped to the window, every word whole.
    const std::string tooSmall = CLEAR + TOO_SMALL_40X20;
    ASSERT_TRUE(ReadUntil(session, [&](const std::string& out) { return Contains(out, tooSmall); }, 2000));
    EXPECT_TRUE(StillRunning(session, 300));
    EXPECT_EQ(Frames(), 0u);

    Resize(session, 24, 80);  // wider, still too short: the message follows
    const std::string stillSmall = CLEAR + TOO_SMALL_80X24;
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
    const std::string tooSmall = CLEAR + TOO_SMALL_40X20;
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
// the terminal back under it, nor leave it spinning: between its ticks the
// game sleeps, and over the next 2 s it wants a CPU (runs, or waits for
// one) a percent of the time; a wait woken at once, again and again, wants
// one all the time. What it gets of one depends on how busy the machine
// is: here a spinning game ran 52% to 90% of the time.
const double SPINNING_SHARE_OF_A_CORE = 0.5;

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
    EXPECT_EQ(GameModeFaults(now), std::vector<std::string>{}) << "the race goes on in the shell's mode";
    const double cpuBefore = CpuSeconds(session.pid);
    const double wantedBefore = RunnableSeconds(session.pid);
    if (wantedBefore >= 0) {  // where it can be read
        const int64_t started = MonotonicMs();
        ASSERT_TRUE(StillRunning(session, 2000)) << "the game ended, status " << session.status;
        const double elapsed = static_cast<double>(MonotonicMs() - started) / 1000.0;
        const double wanted = RunnableSeconds(session.pid) - wantedBefore;
        EXPECT_LT(wanted, SPINNING_SHARE_OF_A_CORE * elapsed)
            << "the race was on a CPU or waiting for one " << wanted << " s of " << elapsed << " s (on one "
            << CpuSeconds(session.pid) - cpuBefore << " s)";
    }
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

// Stopped with Ctrl+Z under a shell that then dies, hangups ignored: the
// game is continued on a terminal that no session controls any more, and
// notices it there. Ctrl+C raises no signal on it: it arrives as a byte,
// and ends the game with the terminal given back. A resize is signalled
// to nobody: the game looks for it, and says that the window is too small.
class NoShellLeft : public GameInTerminal {
protected:
    void TearDown() override {
        if (game > 0 && waitpid(game, nullptr, WNOHANG) == 0) {
            kill(game, SIGKILL);
            waitpid(game, nullptr, 0);
        }
        GameInTerminal::TearDown();
    }

    // Starts the game under a shell, stops it and ends the shell; the game,
    // ours to reap once orphaned, then goes on drawing.
    void ContinueWithNoShellLeft() {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        session = StartInPty({"bash", "--norc", "--noprofile", "-i"}, 30, 80, {"PS1=$ ", "INPUTRC=/dev/null"});
        ASSERT_GT(session.pid, 0);
        ASSERT_TRUE(ReadUntil(session, [](const std::string& out) { return Contains(out, "$ "); }, 3000));
        Type(session, "trap '' HUP; sh -c 'echo game=$$; exec " + GAME + "'\n");
        const std::string said = "\rgame=";  // the echo of the line typed has "game=$$"
        ASSERT_TRUE(ReadUntil(session, [&](const std::string& out) { return Contains(out, said); }, 3000));
        Answer(Terminal::Plain);
        ASSERT_TRUE(WaitForFrames(1));
        const size_t at = session.output.find(said) + said.size();
        game = static_cast<pid_t>(std::strtol(session.output.c_str() + at, nullptr, 10));
        ASSERT_GT(game, 0);
        Type(session, "\x1a");
        ASSERT_TRUE(ReadUntil(session, [](const std::string& out) { return Contains(out, "Stopped"); }, 3000));
        kill(session.pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(session.pid, &status, 0), session.pid);
        session.running = false;
        continuedAt = session.output.size();
        ASSERT_TRUE(ReadUntil(session,
                              [&](const std::string& out) { return CountOf(out.substr(continuedAt), CONTROLS_LINE) >= 2; },
                              3000))
            << "the game did not go on once continued";
    }

    // The game's wait status once it has ended, reading its terminal
    // meanwhile; -1 when it did not end in time.
    int WaitForTheGame(int timeoutMs) {
        int status = 0;
        for (int64_t deadline = MonotonicMs() + timeoutMs; MonotonicMs() < deadline; ReadSome(session, 10)) {
            if (waitpid(game, &status, WNOHANG) == game) {
                game = -1;
                ReadSome(session, 100);
                return status;
            }
        }
        return -1;
    }

    pid_t game = -1;
    size_t continuedAt = 0;
};

TEST_F(NoShellLeft, CtrlCStillEndsTheGame) {
    ContinueWithNoShellLeft();
    ASSERT_FALSE(HasFatalFailure());
    Type(session, "\x03");
    const int status = WaitForTheGame(3000);
    ASSERT_NE(status, -1) << "Ctrl+C did not end the game";
    EXPECT_TRUE(EndedBy(status, SIGINT));
    EXPECT_TRUE(Contains(session.output.substr(continuedAt), SHOW)) << "the cursor was not shown again";
}

TEST_F(NoShellLeft, AResizeIsStillSeen) {
    ContinueWithNoShellLeft();
    ASSERT_FALSE(HasFatalFailure());
    Resize(session, 20, 40);
    EXPECT_TRUE(ReadUntil(session,
                          [&](const std::string& out) { return Contains(out.substr(continuedAt), CLEAR + TOO_SMALL_40X20); },
                          1000))
        << "the race drew on in a window too small";
    kill(game, SIGTERM);
    EXPECT_TRUE(EndedBy(WaitForTheGame(3000), SIGTERM));
    EXPECT_TRUE(Contains(session.output.substr(continuedAt), SHOW)) << "the cursor was not shown again";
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
    EXPECT_EQ(GameModeFaults(running), std::vector<std::string>{});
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

// A flood of input for as long as it lasts: two writers typing `yes`
// into the terminal with no wait between their writes, for 3 s. The game
// reads a bounded amount at each sample, so the race keeps its pace: no
// gap between two frames much longer than the starting pause (180 ms; a
// game that reads all there is before each tick leaves gaps of half a
// second to a second). The bound is a generous one for a loaded machine.
const int64_t FLOOD_LONGEST_GAP_MS = 400;

TEST_F(GameInTerminal, RaceKeepsItsPaceThroughAFloodOfInput) {
    Start(Terminal::Plain);
    ASSERT_TRUE(WaitForFrames(2));
    FrameReader reader{};
    ReadFrames(reader, session.output);
    std::atomic<bool> flooding{true};
    const auto flood = [&] {
        std::string lines;
        while (lines.size() < 4096) {
            lines += "y\n";
        }
        while (flooding) {
            if (write(session.master, lines.data(), lines.size()) <= 0) {
                return;
            }
        }
    };
    std::thread first(flood);
    std::thread second(flood);
    const int64_t started = MonotonicMs();
    int64_t lastFrame = started;
    int64_t longestGap = 0;
    size_t drawn = 0;
    while (MonotonicMs() - started < 3000) {
        ReadSome(session, 20);
        const size_t completed = ReadFrames(reader, session.output);
        const int64_t now = MonotonicMs();
        if (completed > 0) {
            longestGap = std::max(longestGap, now - lastFrame);
            lastFrame = now;
            drawn += completed;
        }
    }
    longestGap = std::max(longestGap, MonotonicMs() - lastFrame);
    flooding = false;
    while (ReadSome(session, 100)) {  // until the writers are done
    }
    first.join();
    second.join();
    while (ReadSome(session, 100)) {  // until the flood has been read away
    }
    EXPECT_LE(longestGap, FLOOD_LONGEST_GAP_MS) << drawn << " frames in 3 s";
    QuitByCtrlC();
}

// A paste of 128 KB in the middle of the race, and an arrow typed after
// it. The game takes a flood in as fast as it comes (its pauses read it),
// so that the arrow moves the car a tick or two after the paste began (in
// 0.55 s here, natively and under qemu). A game that took the paste in
// only at its samples, a terminal's input queue at a time, would hold it
// up for seconds, and the arrow behind it (6 s). The bound is a generous
// one for a loaded machine.
const int64_t ARROW_AFTER_PASTE_MS = 1000;

TEST_F(GameInTerminal, ArrowAfterAPasteMovesTheCarAtOnce) {
    Start(Terminal::Plain);
    ASSERT_TRUE(WaitForFrames(2));
    const int before = Now().car;
    const std::string paste = std::string(128 * 1024, 'y') + "\x1b[D";
    Paste typist;
    const int64_t started = MonotonicMs();
    StartPaste(session, paste, typist);
    const bool moved = ReadUntil(
        session, [&](const std::string&) { return typist.inAt >= 0 && Now().car == before - 1; }, 10000);
    const int64_t movedAt = MonotonicMs();
    EndPaste(session, typist);
    ASSERT_TRUE(moved) << "the arrow did not move the car";
    EXPECT_LE(movedAt - started, ARROW_AFTER_PASTE_MS)
        << "the paste went in in " << typist.inAt - started << " ms, and the arrow after it moved the car "
        << movedAt - started << " ms after the paste began";
    QuitByCtrlC();
}

// Any bytes at any time: a megabyte of junk with mouse reports, paste
// brackets and key events in it, then half a sequence and nothing more.
// The game takes it in as fast as it comes (in 0.2 s to 0.3 s here,
// natively, under the sanitizers and under qemu; a game that read a flood
// only at its samples took 18 s to 20 s), the race runs on, Ctrl+C still
// works, and nothing is left for the shell. The bound leaves room for a
// loaded machine.
const int64_t JUNK_TAKEN_IN_MS = 3000;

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
    Paste paste;
    const int64_t started = MonotonicMs();
    StartPaste(session, junk, paste);
    // Keep reading the game's output while the paste goes in.
    const int64_t deadline = started + JUNK_TAKEN_IN_MS;
    while (paste.inAt < 0 && session.running && MonotonicMs() < deadline) {
        ReadSome(session, 50);
    }
    EndPaste(session, paste);
    ASSERT_GE(paste.inAt, 0) << "the game did not take the paste in within " << JUNK_TAKEN_IN_MS << " ms";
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

// ------------------------------------------------------------ no terminal of its own

// Where the game cannot open its terminal again as its own (no /proc to
// learn its name from, a device that refuses it), it reads and writes the
// descriptors it shares with the shell, and plays exactly as well: the race
// keeps its pace with no key pressed (a read that waits for a key moves it
// one tick a key), a resize is drawn with no key pressed, a held arrow
// steers, and Ctrl+C ends the game with the terminal given back. The
// shell's descriptors keep their flags: a shell finds its input blocking
// as it left it. The terminal reports releases, so that the keyboard
// flags and the question after their pop go through those descriptors too.
struct NoOwnCase {
    const char* name;
    std::vector<std::string> wrapper;      // what the game runs under
    std::vector<std::string> environment;  // added to the game's
};

void PrintTo(const NoOwnCase& noOwn, std::ostream* out) {
    *out << noOwn.name;
}

std::vector<std::string> Refusing(const char* what) {
    return {"LD_PRELOAD=" NO_OWN_TERMINAL_LIBRARY, "ASAN_OPTIONS=verify_asan_link_order=0",
            std::string("VELDRIN_NO_OWN_TERMINAL=") + what};
}

// Built with AddressSanitizer (as the game beside the tests is), whose
// runtime cannot start without /proc.
#if defined(__SANITIZE_ADDRESS__)
const bool ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool ADDRESS_SANITIZER = true;
#else
const bool ADDRESS_SANITIZER = false;
#endif
#else
const bool ADDRESS_SANITIZER = false;
#endif

class NoOwnTerminal : public GameInTerminal, public ::testing::WithParamInterface<NoOwnCase> {
protected:
    // Why the case cannot run here, "" when it can: the wrapper says so
    // after making all it needs, and stops there.
    std::string CannotRunHere() {
        const std::vector<std::string>& wrapper = GetParam().wrapper;
        if (wrapper.empty()) {
            return "";
        }
        if (ADDRESS_SANITIZER && std::getenv("VELDRIN_GAME") == nullptr) {
            return "the game built with AddressSanitizer cannot start without /proc, which its runtime reads";
        }
        std::vector<std::string> check = wrapper;
        check.insert(check.begin() + 1, "--check");
        check.push_back(GAME);
        PtySession probe = StartInPty(check, 30, 80);
        const int status = WaitForExit(probe, 10000);
        ClosePty(probe);
        if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            return "";
        }
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 77)
            << "without_proc --check ended with status " << status << ": " << probe.output;
        return probe.output;
    }
};

TEST_P(NoOwnTerminal, PlaysAsWellOnTheSharedDescriptors) {
    const std::string cannot = CannotRunHere();
    if (!cannot.empty()) {
        GTEST_SKIP() << cannot;
    }
    std::vector<std::string> command = GetParam().wrapper;
    command.push_back(GAME);
    session = StartInPty(command, 30, 80, GetParam().environment);
    ASSERT_GT(session.pid, 0);
    Answer(Terminal::ReportsReleases);
    const int sharedFlags = fcntl(session.slave, F_GETFL);
    ASSERT_NE(sharedFlags, -1);
    ASSERT_EQ(sharedFlags & O_NONBLOCK, 0);

    // The pace: the start's pause is 180 ms, so 8 frames take 1.3 s; a race
    // that waits for keys draws one.
    ASSERT_TRUE(WaitForFrames(8, 5000)) << "the race stalled with no key pressed: " << Frames() << " frame(s)";
    Resize(session, 32, 90);
    ASSERT_TRUE(ReadUntil(session, [](const std::string& out) { return CountOf(out, CLEAR) >= 2; }, 3000))
        << "the resize was not drawn with no key pressed";
    Type(session, "\x1b[D");
    ASSERT_TRUE(ReadUntil(session, [](const std::string& out) {
        const std::vector<int> cars = CarTimeline(out);
        return !cars.empty() && cars.back() <= 5;
    }, 3000)) << "the held arrow did not steer";
    Type(session, "\x1b[1;1:3D");
    EXPECT_EQ(fcntl(session.slave, F_GETFL), sharedFlags) << "the shared descriptors' flags changed";
    QuitByCtrlC();
    EXPECT_EQ(fcntl(session.slave, F_GETFL), sharedFlags) << "the shared descriptors' flags changed";
}

// Where the game reads the standard input it shares with the shell,
// another reader of the terminal (a process of the same job) may take the
// bytes a wait found before the game reads them: the game's read then
// finds nothing, and must not wait for the next key.
TEST_F(GameInTerminal, InputTakenBetweenTheWaitAndTheReadWaitsForNoKey) {
    std::vector<std::string> environment = Refusing("name");
    environment.push_back("VELDRIN_INPUT_TAKEN=1");
    session = StartInPty({GAME}, 30, 80, environment);
    ASSERT_GT(session.pid, 0);
    Answer(Terminal::Silent);
    ASSERT_TRUE(WaitForFrames(2));
    Type(session, "x");
    const size_t typed = Frames();
    ASSERT_TRUE(WaitForFrames(typed + 6, 5000)) << "the race stalled after a key: " << Frames() - typed << " frame(s)";
    QuitByCtrlC();
}

INSTANTIATE_TEST_SUITE_P(
    Fallbacks, NoOwnTerminal,
    ::testing::Values(NoOwnCase{"TerminalWithoutName", {}, Refusing("name")},
                      NoOwnCase{"DeviceRefused", {}, Refusing("open")},
                      NoOwnCase{"DeviceRefusedForReading", {}, Refusing("read")},
                      NoOwnCase{"NoProc", {WITHOUT_PROC}, {}},
                      NoOwnCase{"AloneWithoutProc", {WITHOUT_PROC, "--alone"}, {}}),
    [](const ::testing::TestParamInfo<NoOwnCase>& info) { return std::string(info.param.name); });

}  // namespace
