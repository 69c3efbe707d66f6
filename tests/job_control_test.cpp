// The built game under a job-control parent (tests/job_shell.cpp) in a
// pseudo-terminal: stops and continues in every order, parents that set the
// terminal or the signals up unusually, output paused with Ctrl+S. The test
// is the terminal: it answers the start-up queries as one that reports key
// releases, counts the keyboard-flag pushes and pops, and reads the
// settings. Each case ends by a signal, and then the terminal must be as the
// game found it (or as the player set it while the game was stopped), the
// cursor shown, every push popped, nothing left in the input.

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/frame_reader.h"
#include "testing/given_back.h"
#include "testing/process_usage.h"
#include "testing/pty_session.h"
#include "testing/settings_check.h"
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

// The settings a shell's line editor sets at its prompt (job_shell's
// "editing"): no canonical input, no echo.
termios EditorsSettings(termios settings) {
    settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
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
    Stalled,     // number: and stays so for that many milliseconds
    FallBehind,  // the terminal stops reading, some of another program's output queued
    UnreadWrite, // the game has taken the terminal and written since, none of it read
    ReadAgain,   // and reads again
    Mark,        // the output so far is what the shell's screen shows now
    NothingSinceMark,  // and not a byte has been written over it since
    OnlyGivenBackSinceMark,  // since: only the cursor shown and the flags popped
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
Action OnlyGivenBackSinceMark() {
    return {Step::OnlyGivenBackSinceMark, "", 0};
}
Action Stalled(int milliseconds) {
    return {Step::Stalled, "", milliseconds};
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
Action FallBehind() {
    return {Step::FallBehind, "", 0};
}
Action UnreadWrite() {
    return {Step::UnreadWrite, "", 0};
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

    // `program`: the game, or what runs it (its first word is run).
    void Start(const std::vector<std::string>& options, const std::vector<std::string>& program = {GAME}) {
        int commands[2];
        int replies[2];
        ASSERT_EQ(pipe(commands), 0);
        ASSERT_EQ(pipe(replies), 0);
        std::vector<std::string> command = {JOB_SHELL, std::to_string(commands[0]), std::to_string(replies[1])};
        command.insert(command.end(), options.begin(), options.end());
        command.push_back("--");
        command.insert(command.end(), program.begin(), program.end());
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
            // Over a slow link, what the terminal sent arrives meanwhile.
            const bool onTheWay = !session.onTheWay.empty();
            if (onTheWay && reading) {
                ReadSome(session, 0);
            }
            if (poll(descriptors, 2, static_cast<int>(onTheWay ? std::min<int64_t>(left, 10) : left)) <= 0) {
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
        while (!SettingsDifferences(Settings(), expected).empty() && MonotonicMs() < deadline) {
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
            if (action.text == "fg" && reading) {
                Drain();
                fgAt = session.output.size();
            }
            ASSERT_EQ(Command(action.text), "ok") << action.text;
            // The shell's line editor holds its mode until it restores the
            // terminal: the game must end with that mode, not over it.
            if (action.text == "editing" || action.text == "restore") {
                editorsMode = action.text == "editing";
            }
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
            EXPECT_EQ(SettingsDifferences(Settings(), settings), std::vector<std::string>{})
                << "changed the settings while it should not";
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
        case Step::OnlyGivenBackSinceMark: {
            Drain();
            std::string since = session.output.substr(marked);
            for (const std::string& part : {SHOW, POP_FLAGS}) {
                for (size_t at = since.find(part); at != std::string::npos; at = since.find(part)) {
                    since.erase(at, part.size());
                }
            }
            EXPECT_EQ(since, "") << "written over the shell's screen besides the giving back";
            break;
        }
        case Step::RedrawnOnce:
            Drain();
            EXPECT_EQ(CountOf(session.output.substr(fgAt), CLEAR), 1u) << "not drawn again exactly once";
            break;
        case Step::GameMode:
            EXPECT_EQ(GameModeFaults(Settings()), std::vector<std::string>{}) << "the game runs in the shell's mode";
            break;
        case Step::StopReading:
            Drain();
            reading = false;
            FillTerminal();
            break;
        case Step::Stalled:
            usleep(static_cast<useconds_t>(action.number) * 1000);
            break;
        case Step::FallBehind:
            // More than the terminal's side takes into its own buffer at
            // once (4 KB): what follows is still in the queue the signal
            // keys flush without NOFLSH.
            Drain();
            reading = false;
            FillTerminal(8192);
            break;
        case Step::UnreadWrite: {
            // Its mode set, the game pushes its flags next.
            for (const int64_t deadline = MonotonicMs() + 2000;
                 MonotonicMs() < deadline && (Settings().c_lflag & ICANON) != 0;) {
                usleep(5 * 1000);
            }
            ASSERT_EQ(Settings().c_lflag & ICANON, 0u) << "the game did not take the terminal";
            usleep(100 * 1000);
            break;
        }
        case Step::ReadAgain:
            usleep(200 * 1000);  // a while after what came meanwhile
            reading = true;
            Drain();
            EXPECT_GE(CountOf(session.output, "."), filled) << "another program's output was thrown away";
            break;
        case Step::FoundMode:
            ExpectGivenBack(EndSettings(endSettings));
            break;
        }
    }

    // The game-over screen alone, suspended with Ctrl+Z once it has stood
    // past its first moments, the terminal given back meanwhile, and fg.
    void SuspendAndResumeTheGameOverScreen() {
        Start({}, {FINAL_WAIT_PROBE});
        ASSERT_TRUE(AnswerStartup(session, Terminal::ReportsReleases, 3000));
        ASSERT_TRUE(ReadUntil(session, [](const std::string& out) { return Contains(out, PROMPT); }, 3000));
        usleep(900 * 1000);  // past the first moments, in which keys are thrown away
        for (const Action& action :
             {TypeKeys("\x1a"), AwaitState(Stopped(SIGTSTP)), Do("take"), FoundMode(), Do("fg")}) {
            Act(action, session.initialSettings);
            ASSERT_FALSE(HasFatalFailure());
        }
    }

    // Fills the terminal's output queue with up to `bytes` of another
    // program's (by default up to what it holds, as a terminal that has
    // stopped reading leaves it); nothing while the output is paused.
    void FillTerminal(size_t bytes = SIZE_MAX) {
        filled += FillOutputQueue(session, bytes);
    }

    termios EndSettings(const termios& endSettings) const {
        return editorsMode ? EditorsSettings(session.initialSettings) : endSettings;
    }

    PtySession session{};
    bool editorsMode = false;  // the shell's line editor set its mode last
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
    ExpectGivenBack(EndSettings(endSettings));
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
        // The same with the line editor's mode, which differs from the
        // game's in its local flags alone.
        {"KillStopThenTermFromTheBackgroundInTheEditorsMode", {},
         {Do(Kill(SIGSTOP)), AwaitState(Stopped(SIGSTOP)), Do("take"), Do("editing"),
          Do("pair " + std::to_string(SIGTERM) + " " + std::to_string(SIGCONT)), AwaitState(Signaled(SIGTERM))},
         false},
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
        // A terminal that has fallen behind, fg, and Ctrl+Z before it has
        // read the push that fg brought: the signal key throws away nothing
        // queued (NOFLSH), so the terminal gets every push it is popped
        // (the game stops once the terminal has read up to the answer to
        // the question after the pop).
        {"BehindTerminalCtrlZBeforeItReadThePush", {},
         EndedBy({TypeKeys(CTRL_Z), AwaitState(Stopped(SIGTSTP)), Do("take"), FoundMode(), FallBehind(), Do("fg"),
                  UnreadWrite(), TypeKeys(CTRL_Z), ReadAgain(), AwaitState(Stopped(SIGTSTP)), Do("take"),
                  FoundMode(), Do("fg"), Frames(3), GameMode()}),
         false},
        {"FullTerminalThenSuspend", {},
         EndedBy({StopReading(), Do(Kill(SIGTSTP)), ReadAgain(), AwaitState(Stopped(SIGTSTP)), Do("take"),
                  FoundMode(), Do("fg"), Frames(3), GameMode()}),
         false},
        // A terminal stalled past any bound the game might set itself: the
        // giving back waits for it, and is done once it reads again.
        {"StalledTerminalThenTerm", {},
         {StopReading(), Do(Kill(SIGTERM)), Stalled(6000), ReadAgain(), AwaitState(Signaled(SIGTERM))}, false},
        // Output paused while the giving back waits for a terminal that
        // has stopped reading: once it reads, the giving back starts the
        // output again and ends.
        {"StalledTerminalPausedThenRead", {},
         {StopReading(), Do(Kill(SIGTERM)), Stalled(300), TypeKeys(CTRL_S), ReadAgain(),
          AwaitState(Signaled(SIGTERM))},
         false},
        {"StalledTerminalThenSuspend", {},
         EndedBy({StopReading(), Do(Kill(SIGTSTP)), Stalled(6000), ReadAgain(), AwaitState(Stopped(SIGTSTP)),
                  Do("take"), FoundMode(), Do("fg"), Frames(3), GameMode()}),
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
        // Output paused while the game is stopped: taking the terminal back
        // waits for room with every signal let in, so SIGTERM acts at once.
        {"OutputPausedBeforeFgThenTerm", {},
         {TypeKeys(CTRL_Z), AwaitState(Stopped(SIGTSTP)), TypeKeys(CTRL_S), Do("fg"), Quiet(300),
          Do(Kill(SIGTERM)), AwaitState(Signaled(SIGTERM))},
         false},
        // Taking the terminal again after a stop it never saw and fg, held up
        // by paused output, and stopped meanwhile the same way; ended from
        // the background: it only gives back, nothing of the taking it began.
        {"RetakeHeldUpThenKillStopThenHangupFromTheBackground", {},
         {Do(Kill(SIGSTOP)), AwaitState(Stopped(SIGSTOP)), TypeKeys(CTRL_S), Do("fg"), Quiet(300),
          Do(Kill(SIGSTOP)), AwaitState(Stopped(SIGSTOP)), Do("take"), TypeKeys(CTRL_Q), Quiet(200), Mark(),
          Do("pair " + std::to_string(SIGHUP) + " " + std::to_string(SIGCONT)), AwaitState(Signaled(SIGHUP)),
          OnlyGivenBackSinceMark()},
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

// Stopped for longer than the pause it interrupted, the window shrunk
// meanwhile: after fg the game looks at the window before it draws a byte
// of a frame, and no tick passes while the window is too small. Grown
// again, the race goes on from the frame it stood at.
TEST_F(JobShellTest, StoppedLongerThanThePauseLooksAtTheWindowFirst) {
    Start({});
    ASSERT_TRUE(AnswerStartup(session, Terminal::ReportsReleases, 3000));
    const termios found = session.initialSettings;
    ASSERT_TRUE(ReadUntil(session, [](const std::string& out) { return CountOf(out, CONTROLS_LINE) >= 2; }, 3000));
    Act(TypeKeys(CTRL_Z), found);
    Act(AwaitState(Stopped(SIGTSTP)), found);
    Drain();
    const FrameReader before = ReadAllFrames(session.output);
    ASSERT_FALSE(before.frames.empty());
    const RaceState atStop = before.frames.back().race;
    usleep(400 * 1000);  // longer than any pause
    Resize(session, 20, 40);
    Act(Do("fg"), found);
    ASSERT_TRUE(ReadUntil(session, [&](const std::string& out) { return Contains(out.substr(fgAt), "Za male okno"); },
                          3000));
    usleep(500 * 1000);
    Drain();
    EXPECT_FALSE(Contains(session.output.substr(fgAt), CONTROLS_LINE))
        << "a frame drawn before the look at the window, or while it was too small";
    const size_t grownAt = session.output.size();
    Resize(session, 30, 80);
    ASSERT_TRUE(ReadUntil(session, [&](const std::string& out) { return Contains(out.substr(grownAt), CONTROLS_LINE); },
                          3000));
    const FrameReader after = ReadAllFrames(session.output.substr(grownAt));
    ASSERT_FALSE(after.frames.empty());
    // A frame shows the race before its tick: the one tick since the last
    // frame is the one whose pause the stop came in.
    ASSERT_LT(atStop.obstacleRow + 1, HEIGHT);
    EXPECT_EQ(after.frames.front().race.obstacleRow, atStop.obstacleRow + 1) << "a tick passed meanwhile";
    EXPECT_EQ(after.frames.front().race.obstacleColumn, atStop.obstacleColumn);
    Act(Do(Kill(SIGTERM)), found);
    Act(AwaitState(Signaled(SIGTERM)), found);
    ExpectGivenBack(found);
}

// After Ctrl+Z and fg, a terminal that reports releases and is behind
// sends an arrow pressed before it has the game's flags pushed again
// without its release: the arrow moves the car once, as a plain terminal's
// would, and is not held for ever once the terminal's answer says the
// flags are back.
TEST_F(JobShellTest, ArrowBeforeTheFlagsAreBackMovesTheCarOnce) {
    Start({});
    ASSERT_TRUE(AnswerStartup(session, Terminal::ReportsReleases, 3000));
    const termios found = session.initialSettings;
    ASSERT_TRUE(ReadUntil(session, [](const std::string& out) { return CountOf(out, CONTROLS_LINE) >= 2; }, 3000));
    for (const Action& action : {TypeKeys(CTRL_Z), AwaitState(Stopped(SIGTSTP))}) {
        Act(action, found);
        ASSERT_FALSE(HasFatalFailure());
    }
    session.answering = false;  // behind: the question after fg is answered late
    for (const Action& action : {Do("fg"), Frames(2)}) {
        Act(action, found);
        ASSERT_FALSE(HasFatalFailure());
    }
    ASSERT_TRUE(Contains(session.output.substr(fgAt), TAKE_KEYBOARD)) << "no question after fg";
    const size_t pressedAt = session.output.size();
    Type(session, "\x1bOD");  // the press in a terminal's plain form: no release will come
    ASSERT_TRUE(ReadUntil(session, [&](const std::string& out) { return CountOf(out.substr(pressedAt), CONTROLS_LINE) >= 2; },
                          3000));
    AnswerRequests(session, session.replies);
    session.answering = true;
    ASSERT_TRUE(ReadUntil(session, [&](const std::string& out) { return CountOf(out.substr(pressedAt), CONTROLS_LINE) >= 6; },
                          3000));
    // The car as the last frame drawn before the press shows it: the tick
    // after that frame may already have read the press.
    const FrameReader shownBefore = ReadAllFrames(session.output.substr(0, pressedAt));
    const FrameReader shownAfter = ReadAllFrames(session.output);
    const ShownFrame* before = LastCompleteFrame(shownBefore);
    const ShownFrame* last = LastCompleteFrame(shownAfter);
    ASSERT_TRUE(before != nullptr && before->parsed && last != nullptr && last->parsed);
    EXPECT_EQ(last->race.carColumn, before->race.carColumn - 1) << "the arrow counted as held on";
    Act(Do(Kill(SIGTERM)), found);
    Act(AwaitState(Signaled(SIGTERM)), found);
    ExpectGivenBack(found);
}

// After Ctrl+Z and fg, once the terminal has answered the question asked
// again, a held arrow is steered exactly again, without waiting for a key
// with an event type: held for four frames with no repeats, it moves the
// car every tick.
TEST_F(JobShellTest, HoldAfterFgIsExactOnceAnswered) {
    Start({});
    ASSERT_TRUE(AnswerStartup(session, Terminal::ReportsReleases, 3000));
    const termios found = session.initialSettings;
    for (const Action& action : {Frames(2), TypeKeys(CTRL_Z), AwaitState(Stopped(SIGTSTP)), Do("fg"), Frames(2)}) {
        Act(action, found);
        ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_TRUE(Contains(session.output.substr(fgAt), TAKE_KEYBOARD)) << "no question after fg";
    const size_t pressedAt = session.output.size();
    const FrameReader readBefore = ReadAllFrames(session.output);
    const ShownFrame* shownBefore = LastCompleteFrame(readBefore);
    ASSERT_TRUE(shownBefore != nullptr && shownBefore->parsed);
    const int before = shownBefore->race.carColumn;
    Type(session, "\x1b[D");
    ASSERT_TRUE(ReadUntil(session, [&](const std::string& out) { return CountOf(out.substr(pressedAt), CONTROLS_LINE) >= 5; },
                          3000));
    Type(session, "\x1b[1;1:3D");
    const FrameReader shownAfter = ReadAllFrames(session.output);
    const ShownFrame* last = LastCompleteFrame(shownAfter);
    ASSERT_TRUE(last != nullptr && last->parsed);
    const int moved = before - last->race.carColumn;
    EXPECT_GE(moved, 3) << "the hold after fg was steered as a plain terminal's";
    EXPECT_LE(moved, 5);
    Act(Do(Kill(SIGTERM)), found);
    Act(AwaitState(Signaled(SIGTERM)), found);
    ExpectGivenBack(found);
}

// Ctrl+Z as the first key, from a terminal that reports releases and is
// 150 ms behind each way (a slow link): let go before the pop has reached
// the terminal, the key's release comes under the game's flags, and the
// game reads it with the answer it is owed before it stops: nothing is
// left for the shell.
TEST_F(JobShellTest, CtrlZOverASlowLinkLeavesNothingForTheShell) {
    Start({});
    session.linkDelayMs = 150;
    ASSERT_TRUE(AnswerStartup(session, Terminal::ReportsReleases, 3000));
    const termios found = session.initialSettings;
    ASSERT_TRUE(ReadUntil(session, [](const std::string& out) { return CountOf(out, CONTROLS_LINE) >= 2; }, 3000));
    ReadUntil(session, [](const std::string&) { return false; }, 500);
    Type(session, CTRL_Z);
    ReadUntil(session, [](const std::string&) { return false; }, 100);
    Type(session, "\x1b[122;5:3u");
    Act(AwaitState(Stopped(SIGTSTP)), found);
    DeliverAll(session);
    EXPECT_EQ(LeftForTheShell(session), "") << "bytes left for the shell";
    Act(Do("pair " + std::to_string(SIGTERM) + " " + std::to_string(SIGCONT)), found);
    Act(AwaitState(Signaled(SIGTERM)), found);
    ExpectGivenBack(found);
}

// A key's release typed together with Ctrl+Z on the game-over screen: the
// giving back looks at what is waiting to be read, and the game, which may
// have been about to read it, must not wait for it for ever once continued.
TEST_F(JobShellTest, KeyTypedWithCtrlZLeavesNoReadWaitingForEver) {
    Start({}, {FINAL_WAIT_PROBE});
    ASSERT_TRUE(AnswerStartup(session, Terminal::ReportsReleases, 3000));
    ASSERT_TRUE(ReadUntil(session, [](const std::string& out) { return Contains(out, PROMPT); }, 3000));
    usleep(900 * 1000);  // past the first moments, in which keys are thrown away
    const termios found = session.initialSettings;
    for (const Action& action : {TypeKeys("\x1b[1;1:3D" + CTRL_Z), AwaitState(Stopped(SIGTSTP)), Do("take"),
                                 FoundMode(), Do("fg")}) {
        Act(action, found);
        ASSERT_FALSE(HasFatalFailure());
    }
    ASSERT_TRUE(ReadUntil(session, [&](const std::string& out) { return Contains(out.substr(fgAt), PROMPT); }, 3000))
        << "the game-over screen was not drawn again";
    usleep(900 * 1000);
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
    EXPECT_EQ(SettingsDifferences(Settings(), found), std::vector<std::string>{}) << "stopped in the game's mode";
    Act(Do("fg"), found);
    EXPECT_TRUE(inGameMode()) << "the keyboard not taken again after fg";
    Act(Do(Kill(SIGTERM)), found);
    Act(AwaitState(Signaled(SIGTERM)), found);
    EXPECT_EQ(SettingsDifferences(Settings(), found), std::vector<std::string>{});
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

// ------------------------------------------------ a stop inside a change of the terminal

// kill -STOP landing in one of the game's changes of the terminal, between
// its look (at the settings, or at who has the terminal) and its change,
// placed by a preloaded library: the shell takes the terminal meanwhile.
// The settings the shell's line editor set while the game was stopped are
// the ones it ends with, and nothing is written from the background.
struct StopCase {
    const char* name;
    const char* stopAt;  // for the preloaded library: before which change
    bool playing;        // the stop comes once the race is on
    std::vector<Action> actions;
};

std::vector<StopCase> StopCases() {
    const Action stopped = AwaitState(Stopped(SIGSTOP));
    const Action term = Do(Kill(SIGTERM));
    const Action ended = AwaitState(Signaled(SIGTERM));
    return {
        // The taking again after a continue (the start's taking is the
        // 1st change of the settings).
        {"SettingsTakenAgain", "VELDRIN_STOP_AT_SET=2", true,
         {Do(Kill(SIGCONT)), stopped, Do("take"), Do("editing"), Do("fg"), Frames(2), term, ended}},
        // SIGTERM's giving back (the output restarted with the 2nd and 3rd).
        {"SettingsGivenBack", "VELDRIN_STOP_AT_SET=4", true,
         {term, stopped, Do("take"), Do("editing"), Do("fg"), ended}},
        // The start's keyboard-flag push, the game then sent on with bg: it
        // stops again as a background job, its push unwritten until fg.
        {"FlagsPushedFromTheBackground", "VELDRIN_STOP_AT_PUSH=1", false,
         {stopped, Do("take"), Mark(), Do("bg"), AwaitState(Stopped(SIGTTOU)), NothingSinceMark(), Do("fg"),
          Frames(2), term, ended}},
        // The same stop, then the shell's kill of a stopped job (SIGTERM,
        // then a continue): the game ends at once, not stopped again as a
        // background job. The stop fell after its last look, right at the
        // write: the push goes out, and its pop with the giving back.
        {"KilledBeforeItsPush", "VELDRIN_STOP_AT_PUSH=1", false,
         {stopped, Do("take"), Do("pair " + std::to_string(SIGTERM) + " " + std::to_string(SIGCONT)), ended}},
    };
}

class StopInsideAChange : public JobShellTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopInsideAChange, LeavesTheShellItsTerminal) {
    const StopCase& c = GetParam();
    Start({}, {"/usr/bin/env", "LD_PRELOAD=" STOP_INSIDE_LIBRARY, "ASAN_OPTIONS=verify_asan_link_order=0", c.stopAt,
               GAME});
    const termios found = session.initialSettings;
    // A terminal answers its questions, stopped game or not.
    session.replies = StartReplies(Terminal::ReportsReleases, session);
    session.answering = true;
    if (c.playing) {
        ASSERT_TRUE(AnswerStartup(session, Terminal::ReportsReleases, 3000));
        ASSERT_TRUE(ReadUntil(session, [](const std::string& out) { return CountOf(out, CONTROLS_LINE) >= 2; }, 3000));
    }
    for (const Action& action : c.actions) {
        Act(action, found);
        ASSERT_FALSE(HasFatalFailure());
    }
    ExpectGivenBack(EndSettings(found));
}

INSTANTIATE_TEST_SUITE_P(Stops, StopInsideAChange, ::testing::ValuesIn(StopCases()),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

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
