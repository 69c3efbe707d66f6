// The built game under a job-control parent (tests/job_shell.cpp) in a
// pseudo-terminal: stops and continues in every order, parents that set the
// terminal or the signals up unusually, output paused with Ctrl+S. The test
// is the terminal: it answers the start-up queries as one that reports key
// releases, counts the keyboard-flag pushes and pops, and reads the
// settings. Each case ends by a signal, and then the terminal must be as the
// game found it (or as the player set it while the game was stopped), the
// cursor shown, every push popped, nothing left in the input.

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "console/terminal_settings.h"
#include "testing/given_back.h"
#include "testing/process_usage.h"
#include "testing/pty_session.h"
#include "testing/terminal_text.h"

namespace {

const std::string GAME = TestedGame(VELDRIN_BINARY);
const std::string JOB_SHELL = JOB_SHELL_BINARY;
// The settings a player's stty leaves while the game is stopped.
termios PlayersSettings(termios settings) {
    settings.c_lflag |= ICANON | ECHO | IEXTEN;
    settings.c_cc[VERASE] = 0x08;
    return settings;
}

const std::string CTRL_Z = "\x1a";
const std::string CTRL_S = "\x13";
const std::string CTRL_Q = "\x11";

// ------------------------------------------------------------ the steps

enum class Step {
    Type,        // text: bytes typed at the terminal
    Do,          // text: a job_shell command; its answer must be "ok"
    AwaitState,  // text: what the next stop or end must be, e.g. "stopped 20"
    Frames,      // number: wait for that many more frames
    Quiet,       // number: no frame for that many milliseconds
    GameMode,    // the game's mode is in force: no canonical input, no echo
    RedrawnOnce, // since the last fg: the screen cleared and drawn once
    FoundMode,   // the settings are the ones to end with; all pushes popped
    StopReading, // the terminal stops reading, its output full to the brim
    ReadAgain,   // and reads again
    Mark,        // the output so far is what the shell's screen shows now
    NothingSinceMark,  // and not a byte has been written over it since
};

struct Action {
    Step step;
    std::string text;
    int number;
};

Action TypeKeys(const std::string& keys) {
    return {Step::Type, keys, 0};
}
Action Do(const std::string& command) {
    return {Step::Do, command, 0};
}
Action AwaitState(const std::string& state) {
    return {Step::AwaitState, state, 0};
}
Action Frames(int count) {
    return {Step::Frames, "", count};
}
Action Quiet(int milliseconds) {
    return {Step::Quiet, "", milliseconds};
}
Action GameMode() {
    return {Step::GameMode, "", 0};
}
Action RedrawnOnce() {
    return {Step::RedrawnOnce, "", 0};
}
Action FoundMode() {
    return {Step::FoundMode, "", 0};
}
Action Mark() {
    return {Step::Mark, "", 0};
}
Action NothingSinceMark() {
    return {Step::NothingSinceMark, "", 0};
}
Action StopReading() {
    return {Step::StopReading, "", 0};
}
Action ReadAgain() {
    return {Step::ReadAgain, "", 0};
}

std::string Stopped(int signalNumber) {
    return "stopped " + std::to_string(signalNumber);
}
std::string Signaled(int signalNumber) {
    return "signaled " + std::to_string(signalNumber);
}
std::string Kill(int signalNumber) {
    return "kill " + std::to_string(signalNumber);
}

struct JobCase {
    const char* name;
    std::vector<std::string> options;  // job_shell's
    std::vector<Action> actions;
    bool playerSetTheTerminal;         // the settings to end with are the player's
};

// A program under job_shell; the test talks to job_shell through two pipes.
class JobShellTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (commandFd >= 0) {
            close(commandFd);
        }
        if (replyFd >= 0) {
            close(replyFd);
        }
        ClosePty(session);
    }

    void Start(const std::vector<std::string>& options, const std::string& program = GAME) {
        int commands[2];
        int replies[2];
        ASSERT_EQ(pipe(commands), 0);
        ASSERT_EQ(pipe(replies), 0);
        std::vector<std::string> command = {JOB_SHELL, std::to_string(commands[0]), std::to_string(replies[1])};
        command.insert(command.end(), options.begin(), options.end());
        command.push_back("--");
        command.push_back(program);
        session = StartInPty(command, 30, 80);
        close(commands[0]);
        close(replies[1]);
        commandFd = commands[1];
        replyFd = replies[0];
        fcntl(commandFd, F_SETFD, FD_CLOEXEC);
        fcntl(replyFd, F_SETFD, FD_CLOEXEC);
        ASSERT_GT(session.pid, 0);
    }

    // Sends a command and reads its answer, reading the terminal meanwhile
    // so that the game never waits on a full terminal.
    std::string Command(const std::string& command, int timeoutMs = 3000) {
        const std::string line = command + "\n";
        if (write(commandFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            return "write failed";
        }
        std::string reply;
        const int64_t deadline = MonotonicMs() + timeoutMs;
        for (int64_t left = timeoutMs; left > 0; left = deadline - MonotonicMs()) {
            pollfd descriptors[2] = {{replyFd, POLLIN, 0}, {session.master, static_cast<short>(reading ? POLLIN : 0), 0}};
            if (poll(descriptors, 2, static_cast<int>(left)) <= 0) {
                continue;
            }
            if (reading && (descriptors[1].revents & POLLIN) != 0) {
                ReadSome(session, 0);
            }
            if ((descriptors[0].revents & (POLLIN | POLLHUP)) != 0) {
                char byte = 0;
                if (read(replyFd, &byte, 1) != 1) {
                    return "job shell gone";
                }
                if (byte == '\n') {
                    return reply;
                }
                reply += byte;
            }
        }
        return "no answer to " + command;
    }

    // The next stop or end, passing over the continues on the way.
    std::string NextState(int timeoutMs) {
        for (;;) {
            const std::string state = Command("wait", timeoutMs);
            if (state != "continued") {
                return state;
            }
        }
    }

    size_t FramesSoFar() const {
        return CountOf(session.output, CONTROLS_LINE);
    }

    termios Settings() const {
        termios now{};
        tcgetattr(session.slave, &now);
        return now;
    }

    // Reads what the terminal still has, until it has been quiet a moment.
    void Drain() {
        while (ReadSome(session, 100)) {
        }
    }

    void ExpectGivenBack(const termios& expected) {
        Drain();
        // Under a wrapper the job's end is the wrapper's: the game may
        // still be giving the terminal back (reading its last answer).
        const int64_t deadline = MonotonicMs() + 2000;
        while (!SameSettings(Settings(), expected) && MonotonicMs() < deadline) {
            ReadSome(session, 20);
        }
        EXPECT_GE(CountOf(session.output, PUSH_FLAGS), 1u) << "the keyboard flags were never pushed";
        EXPECT_EQ(GiveBackFaults(session.output, Settings(), expected), std::vector<std::string>{});
    }

    void Act(const Action& action, const termios& endSettings) {
        switch (action.step) {
        case Step::Type:
            Type(session, action.text);
            break;
        case Step::Do:
            if (action.text == "fg") {
                Drain();
                fgAt = session.output.size();
            }
            ASSERT_EQ(Command(action.text), "ok") << action.text;
            break;
        case Step::AwaitState: {
            // Within a second even with the output paused. A text ending in
            // a space is the start of what must come.
            const std::string state = NextState(1500);
            if (action.text.back() == ' ') {
                ASSERT_EQ(state.rfind(action.text, 0), 0u) << state;
            } else {
                ASSERT_EQ(state, action.text);
            }
            break;
        }
        case Step::Frames: {
            const size_t want = FramesSoFar() + static_cast<size_t>(action.number);
            ASSERT_TRUE(ReadUntil(session, [&](const std::string& out) { return CountOf(out, CONTROLS_LINE) >= want; },
                                  3000))
                << "the race did not go on";
            break;
        }
        case Step::Quiet: {
            // Not a byte written, not a setting changed.
            Drain();
            const size_t before = session.output.size();
            const termios settings = Settings();
            const int64_t until = MonotonicMs() + action.number;
            while (MonotonicMs() < until) {
                ReadSome(session, static_cast<int>(until - MonotonicMs()));
            }
            EXPECT_EQ(session.output.substr(before), "") << "wrote while it should not";
            EXPECT_TRUE(SameSettings(Settings(), settings)) << "changed the settings while it should not";
            break;
        }
        case Step::Mark:
            Drain();
            marked = session.output.size();
            break;
        case Step::NothingSinceMark:
            Drain();
            EXPECT_EQ(session.output.substr(marked), "") << "written over the shell's screen";
            break;
        case Step::RedrawnOnce:
            Drain();
            EXPECT_EQ(CountOf(session.output.substr(fgAt), CLEAR), 1u) << "not drawn again exactly once";
            break;
        case Step::GameMode:
            EXPECT_EQ(Settings().c_lflag & (ICANON | ECHO | IEXTEN), 0u) << "the game runs in the shell's mode";
            break;
        case Step::StopReading:
            Drain();
            reading = false;
            FillTerminal();
            break;
        case Step::ReadAgain:
            usleep(200 * 1000);  // a while after what came meanwhile
            reading = true;
            Drain();
            EXPECT_GE(CountOf(session.output, "."), filled) << "another program's output was thrown away";
            break;
        case Step::FoundMode:
            ExpectGivenBack(endSettings);
            break;
        }
    }

    // The game-over screen alone, suspended with Ctrl+Z once it has stood
    // past its first moments, the terminal given back meanwhile, and fg.
    void SuspendAndResumeTheGameOverScreen() {
        Start({}, FINAL_WAIT_PROBE);
        ASSERT_TRUE(AnswerStartup(session, Terminal::ReportsReleases, 3000));
        ASSERT_TRUE(ReadUntil(session, [](const std::string& out) { return Contains(out, PROMPT); }, 3000));
        usleep(900 * 1000);  // past the first moments, in which keys are thrown away
        for (const Action& action :
             {TypeKeys("\x1a"), AwaitState(Stopped(SIGTSTP)), Do("take"), FoundMode(), Do("fg")}) {
            Act(action, session.initialSettings);
            ASSERT_FALSE(HasFatalFailure());
        }
    }

    // Fills the terminal's output queue up to what it holds, as a terminal
    // that has stopped reading leaves it, through a description of the
    // terminal's own that does not block.
    void FillTerminal() {
        char name[128] = {};
        ASSERT_EQ(ttyname_r(session.slave, name, sizeof name), 0);
        const int fd = open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY);
        ASSERT_GE(fd, 0);
        const std::string filler(4096, '.');
        for (ssize_t written = 0; written >= 0; written = write(fd, filler.data(), filler.size())) {
            filled += static_cast<size_t>(written);
        }
        close(fd);
    }

    PtySession session{};
    int commandFd = -1;
    int replyFd = -1;
    size_t fgAt = 0;      // where the output stood at the last fg
    bool reading = true;  // the terminal reads what the game writes
    size_t filled = 0;    // bytes of another program's written meanwhile
    size_t marked = 0;    // where the output stood at the last Mark
};

class UnderJobShell : public JobShellTest, public ::testing::WithParamInterface<JobCase> {};

TEST_P(UnderJobShell, GivesTheTerminalBackWhateverTheOrder) {
    const JobCase& c = GetParam();
    Start(c.options);
    ASSERT_TRUE(AnswerStartup(session, Terminal::ReportsReleases, 3000));
    const termios found = session.initialSettings;
    const termios endSettings = c.playerSetTheTerminal ? PlayersSettings(found) : found;
    ASSERT_TRUE(ReadUntil(session, [](const std::string& out) { return CountOf(out, CONTROLS_LINE) >= 2; }, 3000));
    for (const Action& action : c.actions) {
        Act(action, endSettings);
        if (HasFatalFailure()) {
            return;
        }
    }
    // Given back (under a wrapper the game may end after the job), and
    // what was typed while it ran gone with it.
    ExpectGivenBack(endSettings);
    int leftOver = -1;
    ASSERT_EQ(ioctl(session.slave, FIONREAD, &leftOver), 0);
    EXPECT_EQ(leftOver, 0) << "bytes left for the shell";
}

// The usual end: SIGTERM, and the game ends by it.
std::vector<Action> EndedBy(std::vector<Action> actions, int signalNumber = SIGTERM) {
    actions.push_back(Do(Kill(signalNumber)));
    actions.push_back(AwaitState(Signaled(signalNumber)));
    return actions;
}

std::vector<JobCase> Cases() {
    return {
        {"CtrlZThenBgThenFg", {},
         EndedBy({TypeKeys(CTRL_Z), AwaitState(Stopped(SIGTSTP)), Do("take"), FoundMode(),
                  // Continued in the background while the shell's line editor
                  // has the terminal, it stops as a job wanting its terminal
                  // does, and touches nothing: the editor's mode is not the
                  // one to give back at the end.
                  Do("editing"), Do("bg"), AwaitState(Stopped(SIGTTOU)), Quiet(300), Do("restore"),
                  FoundMode(), Do("fg"), Frames(3), GameMode(), RedrawnOnce(), TypeKeys("\x1b[D")}),
         false},
        {"CtrlZThenKillContThenFg", {},
         EndedBy({TypeKeys(CTRL_Z), AwaitState(Stopped(SIGTSTP)), Do("take"), Do("editing"), Do(Kill(SIGCONT)),
                  AwaitState(Stopped(SIGTTOU)), Quiet(300), Do("restore"), FoundMode(), Do("fg"), Frames(3),
                  GameMode()}),
         false},
        // A stop the game cannot see; the shell sets its own mode meanwhile.
        {"KillStopThenFg", {},
         EndedBy({Do(Kill(SIGSTOP)), AwaitState(Stopped(SIGSTOP)), Do("take"), Do("settings"), Do("fg"),
                  Frames(3), GameMode(), RedrawnOnce()}),
         true},
        // Ended from the background after a stop it never saw, while the
        // player's mode is set: that mode stays, the game's is not undone
        // over it.
        {"KillStopThenTermFromTheBackground", {},
         {Do(Kill(SIGSTOP)), AwaitState(Stopped(SIGSTOP)), Do("take"), Do("settings"),
          Do("pair " + std::to_string(SIGTERM) + " " + std::to_string(SIGCONT)), AwaitState(Signaled(SIGTERM))},
         true},
        {"KillStopThenBgThenTerm", {},
         {Do(Kill(SIGSTOP)), AwaitState(Stopped(SIGSTOP)), Do("take"), Do("settings"), Do("bg"),
          AwaitState(Stopped(SIGTTOU)), Quiet(300),
          Do("pair " + std::to_string(SIGTERM) + " " + std::to_string(SIGCONT)), AwaitState(Signaled(SIGTERM))},
         true},
        {"KillStopThenBgThenFg", {},
         EndedBy({Do(Kill(SIGSTOP)), AwaitState(Stopped(SIGSTOP)), Do("take"), Do("settings"), Do("bg"),
                  AwaitState(Stopped(SIGTTOU)), Quiet(300), Do("fg"), Frames(3), GameMode()}),
         true},
        {"SttyWhileSuspended", {},
         EndedBy({TypeKeys(CTRL_Z), AwaitState(Stopped(SIGTSTP)), Do("take"), Do("settings"), Do("fg"),
                  Frames(3), GameMode(), RedrawnOnce()}),
         true},
        // The handler must be there again for the second Ctrl+Z.
        {"CtrlZTwice", {},
         EndedBy({TypeKeys(CTRL_Z), AwaitState(Stopped(SIGTSTP)), Do("take"), FoundMode(), Do("fg"), Frames(3),
                  GameMode(), TypeKeys(CTRL_Z), AwaitState(Stopped(SIGTSTP)), Do("take"), FoundMode(), Do("fg"),
                  Frames(3), GameMode()}),
         false},
        // Not the shell's own child: continued in the background, the game
        // stops its wrapper with it, or the shell would never see the job
        // stopped and its fg would send no continue.
        {"UnderAWrapperCtrlZThenBgThenFg", {"--wrapper"},
         EndedBy({TypeKeys(CTRL_Z), AwaitState(Stopped(SIGTSTP)), Do("take"), FoundMode(), Do("bg"),
                  AwaitState(Stopped(SIGTTOU)), Quiet(300), Do("fg"), Frames(3), GameMode(), RedrawnOnce()}),
         false},
        {"UnderAWrapperKillStopThenBgThenFg", {"--wrapper"},
         EndedBy({Do(Kill(SIGSTOP)), AwaitState(Stopped(SIGSTOP)), Do("take"), Do("bg"), AwaitState(Stopped(SIGTTOU)),
                  Do("fg"), Frames(3), GameMode()}),
         false},
        // A terminal that has stopped reading, full of another program's
        // output: nothing of it is thrown away, and the giving back goes
        // out once the terminal reads again.
        {"FullTerminalThenTerm", {},
         {StopReading(), Do(Kill(SIGTERM)), ReadAgain(), AwaitState(Signaled(SIGTERM))}, false},
        {"FullTerminalThenSuspend", {},
         EndedBy({StopReading(), Do(Kill(SIGTSTP)), ReadAgain(), AwaitState(Stopped(SIGTSTP)), Do("take"),
                  FoundMode(), Do("fg"), Frames(3), GameMode()}),
         false},
        {"HundredsOfSuspendsAndContinues", {},
         EndedBy({Do("burst 300"), Do("fg"), Frames(3), GameMode()}), false},
        {"TermAndIntTogether", {},
         // Either may act first; neither may undo what the other did.
         {Do("pair " + std::to_string(SIGTERM) + " " + std::to_string(SIGINT)), AwaitState("signaled ")},
         false},
        {"ParentIgnoresTstp", {"--ignore-tstp"}, EndedBy({TypeKeys(CTRL_Z), Frames(3), GameMode()}), false},
        {"SignalsBlockedByTheParentCtrlC", {"--block-signals"},
         {TypeKeys("\x03"), AwaitState(Signaled(SIGINT))}, false},
        {"SignalsBlockedByTheParentCtrlBackslash", {"--block-signals"},
         {TypeKeys("\x1c"), AwaitState(Signaled(SIGQUIT))}, false},
        {"OutputPausedThenTerm", {}, EndedBy({TypeKeys(CTRL_S), Quiet(400)}, SIGTERM), false},
        {"OutputPausedThenHangup", {}, EndedBy({TypeKeys(CTRL_S), Quiet(400)}, SIGHUP), false},
        // Ctrl+Z with a frame's write held up by Ctrl+S, then bg: the
        // write is not finished over the shell's screen.
        {"OutputPausedThenCtrlZThenBg", {},
         EndedBy({TypeKeys(CTRL_S), Quiet(400), TypeKeys(CTRL_Z), AwaitState(Stopped(SIGTSTP)), Do("take"), Mark(),
                  Do("bg"), AwaitState(Stopped(SIGTTOU)), NothingSinceMark(), Do("fg"), Frames(3), GameMode()}),
         false},
        {"OutputPausedThenSuspend", {},
         EndedBy({TypeKeys(CTRL_S), Quiet(400), Do(Kill(SIGTSTP)), AwaitState(Stopped(SIGTSTP)), Do("take"),
                  FoundMode(), Do("fg"), Frames(3), GameMode()}),
         false},
        {"NonBlockingTerminalPausedAndResumed", {"--nonblocking"},
         EndedBy({TypeKeys(CTRL_S), Quiet(500), TypeKeys(CTRL_Q), Frames(3), GameMode()}), false},
    };
}

INSTANTIATE_TEST_SUITE_P(Orders, UnderJobShell, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<JobCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------ the final wait

// Suspended and continued on the game-over screen: the screen is drawn
// again once, in the game's mode, and a key still closes it.
TEST_F(JobShellTest, SuspendedOnTheGameOverScreen) {
    SuspendAndResumeTheGameOverScreen();
    ASSERT_FALSE(HasFatalFailure());
    const termios found = session.initialSettings;
    ASSERT_TRUE(ReadUntil(session, [&](const std::string& out) { return Contains(out.substr(fgAt), CLEAR + "====="); },
                          3000))
        << "the game-over screen was not drawn again";
    Act(GameMode(), found);
    Act(RedrawnOnce(), found);
    usleep(900 * 1000);  // the screen drawn anew throws keys away again at first
    Type(session, "x");
    EXPECT_EQ(NextState(3000), "exited 0");
    ExpectGivenBack(found);
}

// fg on the game-over screen: the Enter that ran it reaches the game as a
// key (terminals that report releases send its release as a plain
// carriage return once the flags are pushed again). The screen drawn anew
// throws keys away at first, as when it first appeared.
TEST_F(JobShellTest, EnterOfTheFgDoesNotCloseTheGameOverScreen) {
    SuspendAndResumeTheGameOverScreen();
    ASSERT_FALSE(HasFatalFailure());
    const termios found = session.initialSettings;
    ASSERT_TRUE(ReadUntil(session, [&](const std::string& out) { return Contains(out.substr(fgAt), PROMPT); }, 3000))
        << "the game-over screen was not drawn again";
    const size_t drawnAt = session.output.size();
    Type(session, "\r");
    // Closing shows the cursor again.
    EXPECT_FALSE(ReadUntil(session, [&](const std::string& out) { return Contains(out.substr(drawnAt), SHOW); }, 400))
        << "the Enter of the fg closed the screen";
    usleep(900 * 1000);
    Type(session, "x");
    EXPECT_EQ(NextState(3000), "exited 0");
    ExpectGivenBack(found);
}

// ------------------------------------------------ stops at odd moments

// Sent to the background while it waits for the answer to its start-up
// question (here a terminal that answers nothing): once it wants the
// terminal again it stops as a background job does, and writes nothing on
// the shell's screen meanwhile.
TEST_F(JobShellTest, SentToTheBackgroundDuringTheQuestionItStops) {
    Start({});
    ASSERT_TRUE(ReadUntil(session, [](const std::string& out) { return Contains(out, QUERY); }, 3000));
    const size_t asked = session.output.find(QUERY) + QUERY.size();
    ASSERT_EQ(Command("take"), "ok");
    const std::string state = NextState(1500);
    EXPECT_EQ(state.rfind("stopped ", 0), 0u) << state;
    Drain();
    EXPECT_EQ(session.output.substr(asked), "") << "drawn on the shell's terminal";
    Act(Do("fg"), session.initialSettings);
    Act(Frames(2), session.initialSettings);
    Act(Do(Kill(SIGTERM)), session.initialSettings);
    Act(AwaitState(Signaled(SIGTERM)), session.initialSettings);
    Drain();
    EXPECT_EQ(GiveBackFaults(session.output, Settings(), session.initialSettings), std::vector<std::string>{});
}

// Output that is not a terminal (`veldrin-racing >/dev/null`), keys from
// one: stopped with Ctrl+Z, the game has given the keyboard's mode back.
TEST_F(JobShellTest, CtrlZWithOutputElsewhereGivesTheModeBack) {
    Start({"--output=/dev/null"});
    const termios found = session.initialSettings;
    // Nothing comes out on this terminal: look at its settings until then.
    const auto inGameMode = [this] {
        for (int64_t deadline = MonotonicMs() + 3000; MonotonicMs() < deadline; usleep(10 * 1000)) {
            if ((Settings().c_lflag & ICANON) == 0) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(inGameMode()) << "the game never took the keyboard";
    Type(session, CTRL_Z);
    ASSERT_EQ(NextState(1500), Stopped(SIGTSTP));
    EXPECT_TRUE(SameSettings(Settings(), found)) << "stopped in the game's mode";
    Act(Do("fg"), found);
    EXPECT_TRUE(inGameMode()) << "the keyboard not taken again after fg";
    Act(Do(Kill(SIGTERM)), found);
    Act(AwaitState(Signaled(SIGTERM)), found);
    EXPECT_TRUE(SameSettings(Settings(), found));
}

// Output paused with Ctrl+S on a terminal whose description does not
// block, its queue full: the game waits for room, it does not retry
// without end. A spinning wait takes a whole core; a wait next to none.
TEST_F(JobShellTest, PausedNonBlockingTerminalIsWaitedOnNotSpunOn) {
    Start({"--nonblocking"});
    ASSERT_TRUE(AnswerStartup(session, Terminal::ReportsReleases, 3000));
    const termios found = session.initialSettings;
    Act(Frames(2), found);
    const pid_t game = static_cast<pid_t>(std::stol(Command("pid")));
    Type(session, CTRL_S);
    Act(StopReading(), found);
    usleep(200 * 1000);  // the last frame runs into the full queue
    const double before = CpuSeconds(game);
    if (before < 0) {
        GTEST_SKIP() << "no way to read a process's CPU time here";
    }
    const int64_t started = MonotonicMs();
    usleep(800 * 1000);
    const double used = CpuSeconds(game) - before;
    const double elapsed = static_cast<double>(MonotonicMs() - started) / 1000.0;
    EXPECT_LT(used, 0.3 * elapsed) << "the game used " << used << " s of CPU in " << elapsed << " s of waiting";
    Type(session, CTRL_Q);
    Act(ReadAgain(), found);
    Act(Frames(2), found);
    Act(Do(Kill(SIGTERM)), found);
    Act(AwaitState(Signaled(SIGTERM)), found);
    ExpectGivenBack(found);
}

// ------------------------------------------------ input and output apart

// Standard output on another terminal: the start-up query would be
// answered into a terminal the game does not read, and its answer would
// show at that terminal's prompt. The game asks nothing then.
TEST(TwoTerminals, NoQueryWhenInputAndOutputDiffer) {
    std::string name;
    PtySession display = StartDisplay(name);
    ASSERT_NE(name, "");

    int commands[2];
    int replies[2];
    ASSERT_EQ(pipe(commands), 0);
    ASSERT_EQ(pipe(replies), 0);
    PtySession keyboard = StartInPty({JOB_SHELL, std::to_string(commands[0]), std::to_string(replies[1]),
                                      std::string("--output=") + name, "--", GAME},
                                     30, 80);
    close(commands[0]);
    close(replies[1]);
    ASSERT_GT(keyboard.pid, 0);
    ASSERT_TRUE(ReadUntil(display, [](const std::string& out) { return CountOf(out, CONTROLS_LINE) >= 2; }, 3000))
        << display.output;
    EXPECT_EQ(CountOf(display.output, "\x1b[?u"), 0u);
    EXPECT_EQ(CountOf(keyboard.output, "\x1b[?u"), 0u);
    int leftOver = -1;
    ASSERT_EQ(ioctl(display.slave, FIONREAD, &leftOver), 0);
    EXPECT_EQ(leftOver, 0) << "an answer left in the other terminal's input";

    kill(keyboard.pid, SIGKILL);  // job_shell; the game goes with its terminal
    close(commands[1]);
    close(replies[0]);
    ClosePty(keyboard);
    ClosePty(display);
}

}  // namespace
