#include "console/terminal_ownership_posix.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "console/descriptors_posix.h"
#include "console/escape_sequences.h"
#include "console/monotonic_clock.h"
#include "console/terminal_settings.h"

namespace {

// ------------------------------------------------------------ constants

// How long taking a part may wait for the terminal to take its bytes.
const int TAKE_WRITE_MS = 1000;
// How long giving back may wait for a terminal that has fallen behind or
// stopped reading: what a blocking write would wait, bounded so that a
// terminal that never reads again cannot keep the game from ending.
const int GIVE_BACK_WRITE_MS = 5000;
// An answer to a question is awaited this long after the question at most
// (a slow link answers in a few hundred milliseconds).
const int64_t ANSWER_BOUND_MS = 1000;
// After the keyboard flags are popped, the terminal is asked once more, so
// that every key it reported in the game's form before the pop is read
// before the shell can see it; the answer is awaited at least this long,
// and four round trips of the first question.
const int64_t FENCE_MIN_MS = 50;
// Continued in the background where stop signals do not stop the game (an
// orphaned process group): how often to look whether it is the foreground.
const int64_t BACKGROUND_CHECK_MS = 100;
// The longest pause between two ticks, and a little more.
const int64_t LONGEST_TICK_NS = 200 * NS_PER_MS;
// Device attributes: every terminal answers this, so it marks the end of
// what the terminal sent before it.
constexpr std::string_view ATTRIBUTES_REQUEST = "\x1b[c";

// ---------------------------------------------------------------- state

TerminalFacts facts{};

termios foundSettings{};  // what to give back
termios gameSettings{};   // what the game runs in

// Each part of the terminal the game can hold. Read and changed by the
// signal handlers, and by the main flow only with the signals held.
enum Part { SETTINGS, ANSWERS, KEYBOARD_FLAGS, FOCUS_REPORTS, CURSOR, PART_COUNT };

struct Holding {
    volatile sig_atomic_t wanted;  // take it whenever in the foreground
    volatile sig_atomic_t held;    // taken and not given back
};

Holding holding[PART_COUNT]{};

// Answers still to come, and until when they are awaited.
volatile sig_atomic_t answersAwaited = 0;
int64_t answersDueMs = 0;
int64_t firstQuestionMs = -1;
int64_t roundTripMs = -1;

// Continued (or just started): take the terminal again once in the
// foreground.
volatile sig_atomic_t continued = 0;
volatile sig_atomic_t screenChanged = 0;  // resized or continued: draw again
volatile sig_atomic_t keysLost = 0;       // continued: releases may have been missed
winsize lastSize{};                       // where resizes are not signalled

// The mask the main flow waits for input in: resizes and continues let in.
sigset_t inputWaitMask;

// ------------------------------------------------------ the terminal's state

termios GameMode(termios settings, bool controllingTerminal) {
    // IEXTEN off too: where it is on, Ctrl+O would throw the frames away and
    // Ctrl+V would turn the next Ctrl+C into a byte.
    settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
    // NOFLSH: Ctrl+C, Ctrl+\ and Ctrl+Z would otherwise throw away all
    // output the terminal has not read yet, a keyboard-flag push among it,
    // whose pop would then go out alone. (No TOSTOP: a write the kernel
    // stopped with the signals held would stop the game again at every
    // continue, and no signal could end it; the game looks for the
    // background itself before it writes.)
    settings.c_lflag |= NOFLSH;
    if (!controllingTerminal) {
        // Ctrl+C would signal another session's job: let it reach the game.
        settings.c_lflag &= static_cast<tcflag_t>(~ISIG);
    }
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return settings;
}

// Async-signal-safe: true when another process group has the terminal the
// game uses (a terminal that is not ours to ask says nothing).
bool InBackground() {
    const pid_t group = getpgrp();
    for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
        if (fd == STDIN_FILENO ? !facts.inputIsTerminal : !facts.outputIsTerminal) {
            continue;
        }
        const pid_t foreground = tcgetpgrp(fd);
        if (foreground != -1 && foreground != group) {
            return true;
        }
    }
    return false;
}

// Async-signal-safe: the game's own mode is still in force, so nobody has
// set the terminal up since the game last did.
bool GameModeInForce() {
    termios now{};
    return holding[SETTINGS].held && tcgetattr(STDIN_FILENO, &now) == 0 && SameSettings(now, gameSettings);
}

// Async-signal-safe: output stopped with Ctrl+S would hold the giving back
// up until Ctrl+Q: start it again. Turning flow control off restarts it
// (tcflow(TCOON) only undoes tcflow(TCOOFF) on some systems); the setting
// is put back at once.
void RestartOutput() {
    termios settings{};
    if (tcgetattr(STDOUT_FILENO, &settings) == 0 && (settings.c_iflag & IXON) != 0) {
        termios flowing = settings;
        flowing.c_iflag &= static_cast<tcflag_t>(~IXON);
        tcsetattr(STDOUT_FILENO, TCSANOW, &flowing);
        tcsetattr(STDOUT_FILENO, TCSANOW, &settings);
    }
    tcflow(STDOUT_FILENO, TCOON);
}

// Async-signal-safe: how many device attributes replies (ESC [ ? ... c)
// end in these bytes, carrying a reply cut in two from call to call.
int CountAttributesReplies(int& state, const unsigned char* bytes, ssize_t length) {
    enum { GROUND, ESCAPE, CSI, REPLY };
    int replies = 0;
    for (ssize_t i = 0; i < length; ++i) {
        const unsigned char byte = bytes[i];
        if (byte == 0x1b) {
            state = ESCAPE;
        } else if (state == ESCAPE) {
            state = byte == '[' ? CSI : GROUND;
        } else if (state == CSI) {
            state = byte == '?' ? REPLY : GROUND;
        } else if (state == REPLY && (byte < 0x30 || byte > 0x3f)) {
            replies += byte == 'c' ? 1 : 0;
            state = GROUND;
        }
    }
    return replies;
}

// ------------------------------------------------------ each part, taken and given back
// Async-signal-safe, all of them. A take is true when the part is held.

// Taking happens in the foreground only. Sent to the background while it
// waits for the terminal to take the bytes (output paused, then a stop
// and `bg`), the game writes nothing, which would stop it again and again
// with the ending signals held; it takes the terminal when it is back.
bool InForeground() {
    if (InBackground()) {
        continued = 1;
        return false;
    }
    return true;
}

bool WriteToTake(std::string_view bytes) {
    return WriteAll(STDOUT_FILENO, bytes, TAKE_WRITE_MS, InForeground);
}

// One bound for all that one giving back writes, set as it starts.
int64_t giveBackDueMs = 0;

int GiveBackTimeLeftMs() {
    const int64_t left = giveBackDueMs - MonotonicMs();
    return left > 0 ? static_cast<int>(left) : 0;
}

// False when the terminal did not take the bytes in time: the part is
// still held, and the next giving back tries again.
bool WriteToGiveBack(std::string_view bytes) {
    return WriteAll(STDOUT_FILENO, bytes, GiveBackTimeLeftMs());
}

// The settings found now are the ones to give back, unless they are still
// the game's own (a stop the game never saw left them so).
bool SetGameMode() {
    termios now{};
    if (!InForeground() || tcgetattr(STDIN_FILENO, &now) != 0) {
        return false;
    }
    if (!holding[SETTINGS].held || !SameSettings(now, gameSettings)) {
        foundSettings = now;
        gameSettings = GameMode(now, facts.controllingTerminal);
    }
    return tcsetattr(STDIN_FILENO, TCSANOW, &gameSettings) == 0;
}

// Typed keys meant for the game are not left for the shell either.
bool RestoreFoundMode() {
    tcsetattr(STDIN_FILENO, TCSANOW, &foundSettings);
    tcflush(STDIN_FILENO, TCIFLUSH);
    return true;
}

// Held by asking (AskTerminal): given back by reading the answers still to
// come, for as long as they are awaited.
bool ReadAwaitedAnswers() {
    int state = 0;
    unsigned char bytes[256];
    while (answersAwaited > 0 && facts.inputIsTerminal) {
        const int64_t left = answersDueMs - MonotonicMs();
        if (left <= 0 || WaitReadable(STDIN_FILENO, left * NS_PER_MS, nullptr) != Readiness::Ready) {
            break;
        }
        const ssize_t count = read(STDIN_FILENO, bytes, sizeof bytes);
        if (count <= 0 && errno != EINTR) {
            break;
        }
        answersAwaited = answersAwaited - CountAttributesReplies(state, bytes, count);
    }
    answersAwaited = 0;
    return true;
}

void Await(int64_t dueMs) {
    answersAwaited = answersAwaited + 1;
    answersDueMs = answersDueMs > dueMs ? answersDueMs : dueMs;
    holding[ANSWERS].held = 1;
}

bool PushKeyboardFlags() {
    return WriteToTake(PUSH_KEYBOARD_FLAGS);
}

// What the terminal sent in the game's key form before the pop is read in
// before the settings are given back: a question after the pop is
// answered only after it.
bool PopKeyboardFlags() {
    if (!WriteToGiveBack(POP_KEYBOARD_FLAGS)) {
        return false;
    }
    // From the background the answer could not be read: no question.
    if (facts.oneTerminal && !InBackground() && WriteAll(STDOUT_FILENO, ATTRIBUTES_REQUEST, GiveBackTimeLeftMs())) {
        const int64_t wait = roundTripMs < 0 ? ANSWER_BOUND_MS : FENCE_MIN_MS + 4 * roundTripMs;
        Await(MonotonicMs() + (wait < ANSWER_BOUND_MS ? wait : ANSWER_BOUND_MS));
    }
    return true;
}

bool TurnFocusReportsOn() {
    return WriteToTake(FOCUS_REPORTS_ON);
}

bool TurnFocusReportsOff() {
    return WriteToGiveBack(FOCUS_REPORTS_OFF);
}

bool HideTheCursor() {
    return WriteToTake(HIDE_CURSOR);
}

bool ShowTheCursor() {
    return WriteToGiveBack(SHOW_CURSOR);
}

// ------------------------------------------------------ the table

struct PartRule {
    bool (*take)();      // null: taken some other way
    bool (*giveBack)();  // true when given back
    bool retakeOnContinue;  // taking it twice is harmless, and a stop may have undone it
    bool onTheOutput;       // taken and given back in bytes written to the output
};

// In the order of taking; given back in the opposite order. Answers are
// read while the game's settings still hold, after the pop that asks.
const PartRule PARTS[PART_COUNT] = {
    /* SETTINGS */ {SetGameMode, RestoreFoundMode, true, false},
    /* ANSWERS */ {nullptr, ReadAwaitedAnswers, false, false},
    /* KEYBOARD_FLAGS */ {PushKeyboardFlags, PopKeyboardFlags, false, true},
    /* FOCUS_REPORTS */ {TurnFocusReportsOn, TurnFocusReportsOff, true, true},
    /* CURSOR */ {HideTheCursor, ShowTheCursor, true, true},
};

// With the signals held: takes every part wanted and not held; just
// continued, also those a stop may have undone.
void TakeWanted(bool afterContinue) {
    for (int part = 0; part < PART_COUNT; ++part) {
        const PartRule& rule = PARTS[part];
        if (!holding[part].wanted || rule.take == nullptr) {
            continue;
        }
        if ((!holding[part].held || (afterContinue && rule.retakeOnContinue)) && rule.take()) {
            holding[part].held = 1;
        }
    }
}

// Async-signal-safe and idempotent, with the signals held: gives back
// every part held, last taken first. The settings only while the game's
// own mode is still in force: a mode set since (the shell's line editor,
// the player's stty while the game was stopped by a signal it never saw)
// is not ours to undo. Answers are read only in the foreground, where the
// input is ours to read. The keyboard flags and the cursor are given back
// even from the background, or the shell would read every key in the
// game's form; terminals keep one flag stack per screen, so a push of
// another program's on top since cannot be told apart.
void GiveBackAll() {
    const bool foreground = !InBackground();
    const bool gameMode = GameModeInForce();
    giveBackDueMs = MonotonicMs() + GIVE_BACK_WRITE_MS;
    bool outputHeld = false;
    for (int part = 0; part < PART_COUNT; ++part) {
        outputHeld = outputHeld || (holding[part].held && PARTS[part].onTheOutput);
    }
    if (outputHeld) {
        RestartOutput();
    }
    for (int part = PART_COUNT - 1; part >= 0; --part) {
        if (holding[part].held) {
            // Not ours to give back: no longer ours. Bytes the terminal did
            // not take in time: still owed, for the next giving back.
            const bool mayGiveBack = PARTS[part].onTheOutput || (part == SETTINGS ? gameMode : foreground);
            holding[part].held = mayGiveBack && !PARTS[part].giveBack() ? 1 : 0;
            if (part == SETTINGS && !gameMode && foreground && facts.inputIsTerminal) {
                // Continued and ended before it took its mode again: what
                // was typed since is still the game's, not the shell's.
                tcflush(STDIN_FILENO, TCIFLUSH);
            }
        }
    }
}

// ------------------------------------------------------ signal handlers
// Only async-signal-safe calls in here. Each runs with every other signal
// held, on a stack of its own (a fault may come from an overflowing one).

// Whether a signal's default action ends the process. Every signal the
// platform has is looked at; these are the ones that stop, continue or are
// discarded by default.
bool EndsTheProcessByDefault(int signalNumber) {
    switch (signalNumber) {
    case SIGKILL:  // cannot be caught
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGCONT:
    case SIGCHLD:
    case SIGURG:
    case SIGWINCH:
#if !defined(__linux__)
    case SIGIO:  // discarded by default on the BSDs and macOS
#endif
#if defined(SIGINFO) && !defined(__linux__)
    case SIGINFO:
#endif
#if defined(SIGTHR)
    case SIGTHR:
#endif
#if defined(SIGLIBRT)
    case SIGLIBRT:
#endif
        return false;
    default:
        return true;
    }
}

// The signals a fault in the game's own code raises: they cannot be held.
bool Synchronous(int signalNumber) {
    switch (signalNumber) {
    case SIGSEGV:
    case SIGBUS:
    case SIGFPE:
    case SIGILL:
    case SIGTRAP:
    case SIGSYS:
        return true;
    default:
        return false;
    }
}

// One past the highest signal number.
int SignalLimit() {
#if defined(NSIG)
    return NSIG;
#else
    return SIGRTMAX + 1;
#endif
}

// Acts on a signal as if the game had no handler for it: ends or stops
// the process right here.
void ActAsByDefault(int signalNumber) {
    signal(signalNumber, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signalNumber);
}

bool Install(int signalNumber, void (*handler)(int)) {
    struct sigaction action{};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_ONSTACK;
    return sigaction(signalNumber, &action, nullptr) == 0;
}

// Gives the terminal back, then ends the process by the same signal so
// that the parent sees the usual status.
void OnFatalSignal(int signalNumber) {
    GiveBackAll();
    ActAsByDefault(signalNumber);
}

// Ctrl+Z: give the terminal back and stop. Whoever continues the game, the
// main flow takes the terminal again once it is in the foreground.
// A continue that came while the terminal was being given back (a
// wrapper stopped at once, and was sent on with `bg`) stands for the stop
// that has not happened yet: the game goes on as continued.
void OnSuspend(int signalNumber) {
    const int savedErrno = errno;
    GiveBackAll();
    continued = 1;
    sigset_t pending;
    if (sigpending(&pending) != 0 || sigismember(&pending, SIGCONT) != 1) {
        ActAsByDefault(signalNumber);  // stops here until continued
        Install(signalNumber, OnSuspend);
    }
    errno = savedErrno;
}

// Continued, by fg, bg, kill -CONT, after a stop the game never saw
// (SIGSTOP, a debugger) as much as after its own. In the background it
// stops again at once, its whole process group as the kernel stops a job
// (the stop signal is held here and acts as this handler returns), before
// the main flow can write another byte over the shell's screen.
void OnContinue(int) {
    const int savedErrno = errno;
    continued = 1;  // the taking again says the screen changed
    if (InBackground()) {
        kill(0, SIGTTOU);
    }
    errno = savedErrno;
}

void OnResize(int) {
    screenChanged = 1;
}

bool IgnoredAtStart(int signalNumber) {
    struct sigaction found{};
    return sigaction(signalNumber, nullptr, &found) == 0 && found.sa_handler == SIG_IGN;
}

// A signal ignored by whoever started the game stays ignored (nohup, trap
// '' PIPE: with SIGPIPE ignored, a reader gone is a write error like any
// other), but for the keys a player types at the terminal that controls
// the game: a shell script starts its background jobs with SIGINT and
// SIGQUIT ignored, and the game may still be the one in the foreground.
bool Handled(int signalNumber) {
    if (!IgnoredAtStart(signalNumber)) {
        return true;
    }
    return (signalNumber == SIGINT || signalNumber == SIGQUIT) && facts.controllingTerminal;
}

void InstallAlternateStack() {
    alignas(16) static char stack[64 * 1024];
    stack_t alternate{};
    alternate.ss_sp = stack;
    alternate.ss_size = sizeof stack;
    sigaltstack(&alternate, nullptr);
}

void InstallSignalHandlers() {
    InstallAlternateStack();
    sigset_t handled;
    sigemptyset(&handled);
    for (int signalNumber = 1; signalNumber < SignalLimit(); ++signalNumber) {
        if (EndsTheProcessByDefault(signalNumber) && Handled(signalNumber) &&
            Install(signalNumber, OnFatalSignal)) {
            sigaddset(&handled, signalNumber);
        }
    }
    if (facts.inputIsTerminal || facts.outputIsTerminal) {
        // Ignored at start: there is no job control to come back from a stop.
        if (!IgnoredAtStart(SIGTSTP) && Install(SIGTSTP, OnSuspend)) {
            sigaddset(&handled, SIGTSTP);
        }
        Install(SIGCONT, OnContinue);
        Install(SIGWINCH, OnResize);
        // Job control works only when its signals arrive.
        sigaddset(&handled, SIGCONT);
        sigaddset(&handled, SIGTTOU);
        sigaddset(&handled, SIGTTIN);
    }
    // Signals blocked by whoever started the game would leave Ctrl+C dead.
    sigprocmask(SIG_UNBLOCK, &handled, nullptr);
    // Resizes arrive only in the waits for input, after the look at what
    // they change (continues, which may have to stop the game at once,
    // arrive whenever they come).
    sigset_t resizes;
    sigemptyset(&resizes);
    sigaddset(&resizes, SIGWINCH);
    sigprocmask(SIG_BLOCK, &resizes, &inputWaitMask);
    sigdelset(&inputWaitMask, SIGWINCH);
    sigdelset(&inputWaitMask, SIGCONT);
}

// ------------------------------------------------------ the facts

bool DumbTerminal() {
    const char* term = std::getenv("TERM");
    return term != nullptr && std::strcmp(term, "dumb") == 0;
}

bool SameTerminal() {
    struct stat input{};
    struct stat output{};
    return facts.inputIsTerminal && facts.outputIsTerminal && fstat(STDIN_FILENO, &input) == 0 &&
           fstat(STDOUT_FILENO, &output) == 0 && input.st_rdev == output.st_rdev;
}

TerminalFacts FindFacts() {
    facts.inputIsTerminal = isatty(STDIN_FILENO) == 1;
    facts.outputIsTerminal = isatty(STDOUT_FILENO) == 1;
    facts.outputTakesControls = facts.outputIsTerminal && !DumbTerminal();
    facts.controllingTerminal = facts.inputIsTerminal && tcgetsid(STDIN_FILENO) == getsid(0);
    facts.oneTerminal = SameTerminal() && facts.outputTakesControls;
    // Only the foreground of the terminal resized hears of it, and only a
    // controlling terminal has a foreground the game can be in.
    facts.resizeSignalled = facts.outputIsTerminal && tcgetsid(STDOUT_FILENO) == getsid(0);
    return facts;
}

// ------------------------------------------------------ job control

// A continue that came while held (after a Ctrl+Z, whose handler already
// counted it) is accounted for by the taking that follows: dropped, so that
// it does not make the game take the terminal and draw a second time.
// Ignoring a pending signal discards it.
void DropPendingContinue() {
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1) {
        signal(SIGCONT, SIG_IGN);
        Install(SIGCONT, OnContinue);
    }
}

// Waits until the game is in the foreground, stopped as the kernel stops a
// background job that wants its terminal: the whole process group, so that
// a wrapper between the game and the shell stops too and the shell sees
// the job stopped. Nothing of the terminal is touched meanwhile.
void WaitForForeground() {
    while (InBackground()) {
        kill(0, SIGTTOU);
        if (InBackground()) {
            // Stop signals do not stop an orphaned process group.
            const timespec moment = TimespecOfNs(BACKGROUND_CHECK_MS * NS_PER_MS);
            nanosleep(&moment, nullptr);
        }
    }
}

// Where resizes are not signalled: a window whose size differs from the
// last one seen.
bool ResizedUnsignalled() {
    winsize size{};
    if (facts.resizeSignalled || !facts.outputIsTerminal || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
        return false;
    }
    const bool resized = size.ws_col != lastSize.ws_col || size.ws_row != lastSize.ws_row;
    lastSize = size;
    return resized;
}

}  // namespace

// ------------------------------------------------------------- interface

void TakeOwnership() {
    FindFacts();
    ResizedUnsignalled();
    InstallSignalHandlers();
    holding[SETTINGS].wanted = facts.inputIsTerminal ? 1 : 0;
    // Started in the background, the game waits to be brought forward
    // before it takes anything.
    continued = 1;
    TakeTerminalIfContinued();
    screenChanged = 0;
    keysLost = 0;
}

const TerminalFacts& Facts() {
    return facts;
}

sigset_t HoldSignals() {
    sigset_t hold;
    sigfillset(&hold);
    sigdelset(&hold, SIGTTOU);
    sigdelset(&hold, SIGTTIN);
    for (int signalNumber = 1; signalNumber < SignalLimit(); ++signalNumber) {
        if (Synchronous(signalNumber)) {
            sigdelset(&hold, signalNumber);
        }
    }
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &hold, &previous);
    return previous;
}

void ReleaseSignals(const sigset_t& previous) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void TakeTerminalIfContinued() {
    if (!continued) {
        return;
    }
    sigset_t held;
    for (;;) {
        WaitForForeground();
        held = HoldSignals();
        if (!InBackground()) {
            break;
        }
        ReleaseSignals(held);  // sent back meanwhile
    }
    continued = 0;
    DropPendingContinue();
    TakeWanted(true);
    ReleaseSignals(held);
    screenChanged = 1;
    keysLost = 1;
}

bool TakeKeyboardFlags(bool focusReportsFound) {
    const sigset_t held = HoldSignals();
    holding[KEYBOARD_FLAGS].wanted = 1;
    holding[FOCUS_REPORTS].wanted = focusReportsFound ? 0 : 1;
    TakeWanted(false);
    const bool taken = holding[KEYBOARD_FLAGS].held != 0;
    ReleaseSignals(held);
    return taken;
}

void GiveKeyboardFlagsBack() {
    const sigset_t held = HoldSignals();
    // With the signals held, no longer than a take: what the terminal does
    // not take now is still owed, and given back at the end.
    giveBackDueMs = MonotonicMs() + TAKE_WRITE_MS;
    for (Part part : {FOCUS_REPORTS, KEYBOARD_FLAGS}) {
        holding[part].wanted = 0;
        if (holding[part].held) {
            holding[part].held = PARTS[part].giveBack() ? 0 : 1;
        }
    }
    ReleaseSignals(held);
}

void TakeCursor() {
    const sigset_t held = HoldSignals();
    holding[CURSOR].wanted = facts.outputTakesControls ? 1 : 0;
    TakeWanted(false);
    ReleaseSignals(held);
}

bool AskTerminal(const char* question, size_t length) {
    const sigset_t held = HoldSignals();
    const bool asked = WriteAll(STDOUT_FILENO, std::string_view(question, length), TAKE_WRITE_MS, InForeground);
    if (asked) {
        const int64_t now = MonotonicMs();
        if (firstQuestionMs < 0) {
            firstQuestionMs = now;
        }
        Await(now + ANSWER_BOUND_MS);
    }
    ReleaseSignals(held);
    return asked;
}

void AnswerArrived() {
    const sigset_t held = HoldSignals();
    if (roundTripMs < 0 && firstQuestionMs >= 0) {
        roundTripMs = MonotonicMs() - firstQuestionMs;
    }
    if (answersAwaited > 0) {
        answersAwaited = answersAwaited - 1;
    }
    if (answersAwaited == 0) {
        holding[ANSWERS].held = 0;
    }
    ReleaseSignals(held);
}

bool ScreenChanged() {
    if (ResizedUnsignalled()) {
        screenChanged = 1;
    }
    if (!screenChanged) {
        return false;
    }
    screenChanged = 0;
    return true;
}

bool KeysMayBeLost() {
    if (!keysLost) {
        return false;
    }
    keysLost = 0;
    return true;
}

WaitEnd WaitForInput(int fd, int64_t timeoutNs, bool screenEndsIt) {
    // Where resizes are not signalled, the window is looked at now and then.
    const int64_t lookEveryNs = facts.resizeSignalled || !facts.outputIsTerminal ? -1 : 100 * NS_PER_MS;
    if (lookEveryNs > 0 && (timeoutNs < 0 || timeoutNs > lookEveryNs)) {
        timeoutNs = lookEveryNs;
    }
    // A continue between the caller's look and a long wait waits with it.
    // One within a tick's wait is seen when that wait ends, a tick late at
    // worst, which saves the mask's two changes on every tick.
    const bool holdContinues = screenEndsIt && (timeoutNs < 0 || timeoutNs > LONGEST_TICK_NS);
    sigset_t previous;
    if (holdContinues) {
        sigset_t continues;
        sigemptyset(&continues);
        sigaddset(&continues, SIGCONT);
        sigprocmask(SIG_BLOCK, &continues, &previous);
    }
    Readiness ready = Readiness::Interrupted;
    if (!screenEndsIt || (!screenChanged && !continued)) {
        ready = WaitReadable(fd, timeoutNs, &inputWaitMask);
    }
    if (holdContinues) {
        sigprocmask(SIG_SETMASK, &previous, nullptr);
    }
    switch (ready) {
    case Readiness::Ready:
        return WaitEnd::Readable;
    case Readiness::TimedOut:
        return WaitEnd::TimedOut;
    case Readiness::Interrupted:
        return WaitEnd::Signal;
    case Readiness::Failed:
        break;
    }
    return WaitEnd::Failed;
}

void ReleaseOwnership() {
    const sigset_t held = HoldSignals();
    for (Holding& part : holding) {
        part.wanted = 0;
    }
    GiveBackAll();
    ReleaseSignals(held);
}

void EndAsBySignal(int signalNumber) {
    HoldSignals();
    GiveBackAll();
    ActAsByDefault(signalNumber);
    _exit(128 + signalNumber);  // only if the signal could not end it
}
