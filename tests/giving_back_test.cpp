// The terminal given back with nothing of the game's left in it and
// nothing of anyone else's lost, whatever the terminal and the parent: the
// built game in a pseudo-terminal, the test as the terminal.

#include <csignal>
#include <string>
#include <thread>

#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "console/terminal_settings.h"
#include "game/screens.h"
#include "game/waits.h"
#include "testing/pty_session.h"
#include "testing/terminal_text.h"

namespace {

const std::string GAME = TestedGame(VELDRIN_BINARY);
const std::string PROBE = FINAL_WAIT_PROBE;
// The game's form of an arrow let go, sent only while its flags are pushed.
const std::string LEFT_LET_GO = "\x1b[1;1:3D";

bool EndedBy(int status, int signalNumber) {
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == signalNumber;
}

int ExitStatus(int status) {
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a shell reading the terminal after the game would get: every byte
// waiting, a line not yet ended included.
std::string LeftForTheShell(const PtySession& session) {
    termios canonical{};
    tcgetattr(session.slave, &canonical);
    termios raw = canonical;
    raw.c_lflag &= static_cast<tcflag_t>(~ICANON);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(session.slave, TCSANOW, &raw);
    char bytes[256];
    const ssize_t count = read(session.slave, bytes, sizeof bytes);
    tcsetattr(session.slave, TCSANOW, &canonical);
    return count > 0 ? std::string(bytes, static_cast<size_t>(count)) : std::string();
}

void ExpectGivenBack(const PtySession& session) {
    termios after{};
    ASSERT_EQ(tcgetattr(session.slave, &after), 0);
    EXPECT_TRUE(SameSettings(session.initialSettings, after)) << "terminal settings changed";
    EXPECT_EQ(LeftForTheShell(session), "") << "bytes left for the shell";
}

class GivingBack : public ::testing::Test {
protected:
    void TearDown() override {
        ClosePty(session);
    }

    bool Sees(const std::string& text, int timeoutMs = 3000) {
        return ReadUntil(session, [&](const std::string& out) { return Contains(out, text); }, timeoutMs);
    }

    PtySession session{};
};

// A terminal on a slow link answers the start-up question after the game
// has stopped waiting for it, and the player has pressed Ctrl+C meanwhile:
// the answer is read before the terminal is given back.
TEST_F(GivingBack, LateAnswerIsNotLeftForTheShell) {
    session = StartInPty({GAME}, 30, 80);
    ASSERT_TRUE(Sees(QUERY));
    kill(session.pid, SIGINT);
    usleep(350 * 1000);
    Type(session, std::string("\x1b[?1004;2$y\x1b[?0u") + ATTRIBUTES_REPLY);
    EXPECT_TRUE(EndedBy(WaitForExit(session, 3000), SIGINT));
    ExpectGivenBack(session);
}

// Keys reported in the game's form that were on their way when the flags
// were popped, over a link that takes 20 ms: the terminal sends them
// before its answer to the question that follows the pop, and the game
// reads up to that answer.
TEST_F(GivingBack, KeysReportedBeforeThePopAreNotLeftForTheShell) {
    session = StartInPty({GAME}, 30, 80);
    ASSERT_TRUE(AnswerStartup(session, Terminal::ReportsReleases, 3000));
    ASSERT_TRUE(Sees(CONTROLS_LINE));
    session.answering = false;  // this terminal answers by hand from here
    Type(session, "\x1b[D");
    const size_t before = session.output.size();
    kill(session.pid, SIGTERM);
    ASSERT_TRUE(ReadUntil(session, [&](const std::string& out) { return out.find(POP_FLAGS, before) != std::string::npos; },
                          3000));
    usleep(20 * 1000);
    Type(session, LEFT_LET_GO + ATTRIBUTES_REPLY);
    EXPECT_TRUE(EndedBy(WaitForExit(session, 3000), SIGTERM));
    ExpectGivenBack(session);
}

// A signal ignored by whoever started the game stays ignored: a reader gone
// is then a write error like any other (status 1, the cause said), and a
// SIGTERM the caller chose to ignore does not end the game.
TEST_F(GivingBack, SignalsIgnoredByTheCallerStayIgnored) {
    session = StartInPty({"sh", "-c", "trap '' PIPE; (" + GAME + "; echo game=$? >&2) | head -c 300 >/dev/null"}, 30,
                         80);
    ASSERT_TRUE(Sees("game="));
    ASSERT_NE(WaitForExit(session, 3000), -1);
    EXPECT_TRUE(Contains(session.output, "cannot write the screen")) << session.output;
    EXPECT_TRUE(Contains(session.output, "game=1")) << session.output;
    ClosePty(session);

    session = StartInPty({"sh", "-c", "trap '' TERM; exec " + GAME}, 30, 80);
    ASSERT_TRUE(AnswerStartup(session, Terminal::Plain, 3000));
    ASSERT_TRUE(Sees(CONTROLS_LINE));
    kill(session.pid, SIGTERM);
    EXPECT_TRUE(StillRunning(session, 500)) << "an ignored SIGTERM ended the game";
    Type(session, "\x03");
    EXPECT_TRUE(EndedBy(WaitForExit(session, 3000), SIGINT));
    ExpectGivenBack(session);
}

// A terminal that cannot place its cursor (TERM=dumb) gets the screens'
// plain text, as a pipe does: no question, no control sequence.
TEST_F(GivingBack, DumbTerminalGetsPlainText) {
    session = StartInPty({GAME}, 30, 80, {"TERM=dumb"});
    ASSERT_TRUE(Sees(CONTROLS_LINE + "=== VELDRIN RACING ===\r\n"));
    Type(session, "\x03");
    EXPECT_TRUE(EndedBy(WaitForExit(session, 3000), SIGINT));
    EXPECT_FALSE(Contains(session.output, "\x1b")) << "a control sequence was written";
    ExpectGivenBack(session);
}

// Input that never ends and is not a terminal holds no key: the game-over
// screen closes on the first byte after its first moments.
TEST_F(GivingBack, EndlessInputClosesTheFinalScreen) {
    session = StartInPty({"sh", "-c", "exec " + PROBE + " </dev/zero"}, 30, 80);
    ASSERT_TRUE(Sees(PROMPT));
    EXPECT_EQ(ExitStatus(WaitForExit(session, DISCARD_MIN_MS + 1500)), 0);
}

// The game-over screen in a window too small for it says so instead, and
// shows itself once the window has room; its first moments start then.
TEST_F(GivingBack, FinalScreenWaitsForRoom) {
    const ScreenSize needed = GameOverNeeds(40);
    session = StartInPty({PROBE}, 10, 30);
    ASSERT_TRUE(AnswerStartup(session, Terminal::Plain, 3000));
    ASSERT_TRUE(Sees(AsTerminalShowsIt(TooSmallText(needed, 30, 10))));
    EXPECT_FALSE(Contains(session.output, PROMPT));
    Type(session, "x");
    EXPECT_TRUE(StillRunning(session, 200));
    Resize(session, 30, 80);
    ASSERT_TRUE(Sees(PROMPT));
    Type(session, "y");  // within the first moments: no key yet
    EXPECT_TRUE(StillRunning(session, DISCARD_MIN_MS / 2));
    usleep(DISCARD_QUIET_MS * 1000);
    Type(session, "z");
    EXPECT_EQ(ExitStatus(WaitForExit(session, 3000)), 0);
    ExpectGivenBack(session);
}

// Output on another terminal than the one the keys come from: a resize of
// that terminal is signalled to its own foreground, not to the game, which
// looks for it and says at once that the window is too small.
TEST_F(GivingBack, ResizeOfAnOutputTerminalElsewhereIsNoticed) {
    std::string name;
    PtySession display = StartDisplay(name);
    ASSERT_NE(name, "");
    session = StartInPty({"sh", "-c", "exec " + GAME + " >" + name}, 30, 80);
    ASSERT_TRUE(ReadUntil(display, [](const std::string& out) { return CountOf(out, CONTROLS_LINE) >= 2; }, 3000));
    Resize(display, 20, 40);
    EXPECT_TRUE(ReadUntil(display,
                          [](const std::string& out) {
                              return Contains(out, AsTerminalShowsIt(TooSmallText(FrameNeeds(), 40, 20)));
                          },
                          1000))
        << "the race drew on in a window too small";
    Type(session, "\x03");
    EXPECT_TRUE(EndedBy(WaitForExit(session, 3000), SIGINT));
    ExpectGivenBack(session);
    ClosePty(display);
}

}  // namespace
