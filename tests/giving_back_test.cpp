// The terminal given back with nothing of the game's left in it and
// nothing of anyone else's lost, whatever the terminal and the parent: the
// built game in a pseudo-terminal, the test as the terminal.

#include <csignal>
#include <string>
#include <thread>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "game/waits.h"
#include "testing/pty_session.h"
#include "testing/settings_check.h"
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
void ExpectGivenBack(const PtySession& session) {
    termios after{};
    ASSERT_EQ(tcgetattr(session.slave, &after), 0);
    EXPECT_EQ(SettingsDifferences(after, session.initialSettings), std::vector<std::string>{});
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

// Stopped by a signal it cannot catch as soon as it has written anything,
// with its question on its way: the answer waits in the input (a shell
// that reads the terminal meanwhile would get it, as nothing can stop
// that), and once continued the game takes it in with the keys, and
// leaves nothing for the shell.
TEST_F(GivingBack, StoppedAtTheStartTakesItsAnswerInOnceContinued) {
    session = StartInPty({GAME}, 30, 80);
    ASSERT_GT(session.pid, 0);
    session.replies = StartReplies(Terminal::ReportsReleases, session);
    session.answering = true;
    ASSERT_TRUE(ReadUntil(session, [](const std::string& out) { return !out.empty(); }, 3000));
    kill(session.pid, SIGSTOP);
    ReadUntil(session, [](const std::string&) { return false; }, 300);  // every request answered
    kill(session.pid, SIGCONT);
    ASSERT_TRUE(Sees(CONTROLS_LINE));
    kill(session.pid, SIGTERM);
    EXPECT_TRUE(EndedBy(WaitForExit(session, 3000), SIGTERM));
    ExpectGivenBack(session);
}

// Keys reported in the game's form that were on their way when the flags
// were popped, from a terminal that is behind: it sends them before its
// answer to the question that follows the pop, however late, and the game
// reads up to that answer before it gives the settings back. The keys
// typed before the end wait unread in the pause between two samples; in
// the last case they are the first the game gets at all, and nothing it
// has sampled shows it the keys' form: the answer it had at the start
// does.
struct BehindCase {
    const char* name;
    std::string ending;  // typed ("\x03") or, if empty, the signal sent
    int signalNumber;
    int answerAfterMs;
    std::string typed;  // just before the end
};

class TerminalBehind : public GivingBack, public ::testing::WithParamInterface<BehindCase> {};

TEST_P(TerminalBehind, KeysReportedBeforeThePopAreNotLeftForTheShell) {
    const BehindCase& behind = GetParam();
    session = StartInPty({GAME}, 30, 80);
    ASSERT_TRUE(AnswerStartup(session, Terminal::ReportsReleases, 3000));
    ASSERT_TRUE(ReadUntil(session, [](const std::string& out) { return CountOf(out, CONTROLS_LINE) >= 2; }, 3000));
    session.answering = false;  // this terminal answers by hand from here
    usleep(30 * 1000);  // into the pause after the sample that followed the frame
    Type(session, behind.typed);
    const size_t before = session.output.size();
    if (behind.ending.empty()) {
        kill(session.pid, behind.signalNumber);
    } else {
        Type(session, behind.ending);
    }
    ASSERT_TRUE(ReadUntil(session, [&](const std::string& out) { return out.find(POP_FLAGS, before) != std::string::npos; },
                          3000));
    usleep(static_cast<useconds_t>(behind.answerAfterMs) * 1000);
    // The release the terminal sent before it took the pop in, and the
    // answer, if it was asked.
    const bool asked = ReadUntil(
        session, [&](const std::string& out) { return out.find(ATTRIBUTES_REQUEST, before) != std::string::npos; },
        300);
    Type(session, LEFT_LET_GO + (asked ? ATTRIBUTES_REPLY : ""));
    EXPECT_TRUE(EndedBy(WaitForExit(session, 3000), behind.signalNumber));
    ExpectGivenBack(session);
}

INSTANTIATE_TEST_SUITE_P(
    GivingBack, TerminalBehind,
    ::testing::Values(BehindCase{"Term20ms", "", SIGTERM, 20, "\x1b[D"},
                      BehindCase{"Term400ms", "", SIGTERM, 400, "\x1b[D"},
                      BehindCase{"CtrlC1500ms", "\x03", SIGINT, 1500, "\x1b[D"},
                      BehindCase{"Hangup1500ms", "", SIGHUP, 1500, "\x1b[D"},
                      BehindCase{"TermBeforeTheFirstKeyInTheFlagsFormIsSampled", "", SIGTERM, 20,
                                 "\x1b[D\x1b[1;1:2D"}),
    [](const ::testing::TestParamInfo<BehindCase>& info) { return std::string(info.param.name); });

// A terminal that reports releases, 150 ms behind the game each way (a
// slow link): the player's first key ends the game, or stops it, and is
// let go before the pop has reached the terminal, which reports that
// release under the game's flags. The game reads it with the answers it is
// owed before it gives the terminal back, whether or not the terminal's
// answer to its first question had come yet: nothing reaches the shell.
// (Ctrl+Z, which needs a shell with job control, is the job-control
// tests'.)
struct FirstKeyCase {
    const char* name;
    bool finalScreen;     // the game-over screen's program; its key is the first
    int afterFirstMs;     // when the key is pressed, after the first frame
    std::string press;    // the key the player presses...
    std::string release;  // ...and its release, in the game's form, 100 ms later
    const char* ending;   // the status the game ends with
};

class FirstKeyOverASlowLink : public GivingBack, public ::testing::WithParamInterface<FirstKeyCase> {};

TEST_P(FirstKeyOverASlowLink, LeavesNothingForTheShell) {
    const FirstKeyCase& key = GetParam();
    session = StartInPty({key.finalScreen ? PROBE : GAME}, 30, 80);
    ASSERT_GT(session.pid, 0);
    session.linkDelayMs = 150;
    session.replies = StartReplies(Terminal::ReportsReleases, session);
    session.replies.scanned = 0;
    session.answering = true;
    ASSERT_TRUE(Sees(key.finalScreen ? PROMPT : CONTROLS_LINE));
    StillRunning(session, key.afterFirstMs);
    Type(session, key.press);
    StillRunning(session, 100);
    Type(session, key.release);
    const int status = WaitForExit(session, 4000);
    ASSERT_NE(status, -1) << "the game did not end";
    EXPECT_EQ(WIFSIGNALED(status) ? "signaled " + std::to_string(WTERMSIG(status))
                                  : "exited " + std::to_string(WEXITSTATUS(status)),
              key.ending);
    DeliverAll(session);
    ExpectGivenBack(session);
}

INSTANTIATE_TEST_SUITE_P(
    GivingBack, FirstKeyOverASlowLink,
    ::testing::Values(
        FirstKeyCase{"CtrlC", false, 500, "\x03", "\x1b[99;5:3u", "signaled 2"},
        FirstKeyCase{"CtrlCBeforeTheFirstAnswer", false, 0, "\x03", "\x1b[99;5:3u", "signaled 2"},
        FirstKeyCase{"FinalKey", true, DISCARD_MIN_MS + DISCARD_QUIET_MS, " ", "\x1b[32;1:3u", "exited 0"}),
    [](const ::testing::TestParamInfo<FirstKeyCase>& info) { return std::string(info.param.name); });

// A terminal that reports releases and then stops answering (a link that
// stalled): the question after the pop is never answered. The first Ctrl+C
// ends the game once the answer's bound has passed (2 s, the manual page
// says); a second one, later than the first's moment, ends it at once.
struct UnansweredCase {
    const char* name;
    int secondAfterMs;  // the second Ctrl+C; -1: none
    int endsWithinMs;   // after the last Ctrl+C
};

class FenceUnanswered : public GivingBack, public ::testing::WithParamInterface<UnansweredCase> {};

TEST_P(FenceUnanswered, GivesWayToCtrlC) {
    session = StartInPty({GAME}, 30, 80);
    ASSERT_TRUE(AnswerStartup(session, Terminal::ReportsReleases, 3000));
    ASSERT_TRUE(Sees(CONTROLS_LINE));
    Type(session, "\x1b[D\x1b[1;1:3D");  // a key in the game's form too
    ASSERT_TRUE(ReadUntil(session, [](const std::string& out) { return CountOf(out, CONTROLS_LINE) >= 3; }, 3000));
    session.answering = false;
    Type(session, "\x03");
    if (GetParam().secondAfterMs >= 0) {
        EXPECT_TRUE(StillRunning(session, GetParam().secondAfterMs));
        Type(session, "\x03");
    }
    EXPECT_TRUE(EndedBy(WaitForExit(session, GetParam().endsWithinMs), SIGINT));
    EXPECT_TRUE(Contains(session.output, FENCE)) << "no question after the pop";
}

INSTANTIATE_TEST_SUITE_P(GivingBack, FenceUnanswered,
                         ::testing::Values(UnansweredCase{"OneCtrlC", -1, 4000},
                                           UnansweredCase{"SecondCtrlC", 700, 600}),
                         [](const ::testing::TestParamInfo<UnansweredCase>& info) {
                             return std::string(info.param.name);
                         });

// A terminal that has stopped reading holds the giving back up for as long
// as it does; a player who then wants out at once gets out with a second
// signal, without the terminal having read a byte.
TEST_F(GivingBack, SecondSignalEndsAtOnceWhileTheTerminalIsStalled) {
    session = StartInPty({GAME}, 30, 80);
    ASSERT_TRUE(AnswerStartup(session, Terminal::Plain, 3000));
    ASSERT_TRUE(Sees(CONTROLS_LINE));
    ASSERT_GT(FillOutputQueue(session), 0u);
    kill(session.pid, SIGTERM);
    usleep(1000 * 1000);
    EXPECT_FALSE(HasEnded(session)) << "the giving back was dropped while the terminal could still take it";
    kill(session.pid, SIGTERM);
    bool ended = false;
    for (int64_t deadline = MonotonicMs() + 1000; !ended && MonotonicMs() < deadline; usleep(10 * 1000)) {
        ended = HasEnded(session);
    }
    ASSERT_TRUE(ended) << "a second SIGTERM did not end the game at once";
    EXPECT_TRUE(EndedBy(session.status, SIGTERM));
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
    session = StartInPty({PROBE}, 10, 30);
    ASSERT_TRUE(AnswerStartup(session, Terminal::Plain, 3000));
    // The probe's screen (40 points) needs 40x7.
    ASSERT_TRUE(Sees("Za male okno terminala:\r\n"
                     "potrzeba 40x7, jest 30x10.\r\n"
                     "Powieksz je lub nacisnij\r\n"
                     "Ctrl+C."));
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

// The mouse over the window, where another program left its reports on:
// a move, a click and a turn of the wheel are no keys, and do not close
// the game-over screen past its first moments; a key still does.
TEST_F(GivingBack, MouseReportsDoNotCloseTheFinalScreen) {
    session = StartInPty({PROBE}, 30, 80);
    ASSERT_TRUE(AnswerStartup(session, Terminal::Plain, 3000));
    ASSERT_TRUE(Sees(PROMPT));
    usleep((DISCARD_QUIET_MS + 250) * 1000);  // past the first moments
    Type(session, "\x1b[<35;10;5M\x1b[<0;12;6M\x1b[<0;12;6m\x1b[<65;12;6M");
    EXPECT_TRUE(StillRunning(session, 400)) << "the mouse closed the game-over screen";
    Type(session, "x");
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
                              return Contains(out, "Za male okno terminala: potrzeba 46x26,\r\n"
                                                   "jest 40x20. Powieksz je lub nacisnij\r\n"
                                                   "Ctrl+C.");
                          },
                          1000))
        << "the race drew on in a window too small";
    Type(session, "\x03");
    EXPECT_TRUE(EndedBy(WaitForExit(session, 3000), SIGINT));
    ExpectGivenBack(session);
    ClosePty(display);
}

}  // namespace
