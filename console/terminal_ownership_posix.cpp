#include "console/terminal_ownership_posix.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include <termios.h>
#include <unistd.h>

#include "console/descriptors_posix.h"
#include "console/escape_sequences.h"
#include "console/terminal_settings.h"

namespace {

// ------------------------------------------------------------ constants

// Focus reports tell us when releases may be lost to another window.
const std::string TAKE_KEYBOARD = std::string(PUSH_KEYBOARD_FLAGS) + std::string(FOCUS_REPORTS_ON);
const std::string GIVE_BACK_KEYBOARD = std::string(POP_KEYBOARD_FLAGS) + std::string(FOCUS_REPORTS_OFF);

// How long a signal handler, or the main flow with signals held, waits for
// a terminal to take a few bytes before it gives up on them.
const int BOUNDED_WRITE_MS = 1000;
// Continued in the background where stop signals do not stop the game (an
// orphaned process group): how often to look whether it is the foreground.
const long BACKGROUND_CHECK_MS = 100;

// ---------------------------------------------------------------- state

struct Ownership {
    bool inputIsTerminal;
    bool outputIsTerminal;
    // The input is the controlling terminal of the game's session: the
    // signal keys raise signals for it (elsewhere they arrive as bytes).
    bool controllingTerminal;
    termios savedSettings;  // what to give back
    termios gameSettings;   // what the game runs in
    // What the game holds of the terminal now; read and changed by the
    // signal handlers, and by the main flow only with the signals held.
    volatile sig_atomic_t settingsTaken;  // the game's mode is in force
    volatile sig_atomic_t keyboardTaken;  // the keyboard flags are pushed
    volatile sig_atomic_t cursorHidden;   // the cursor is hidden
    // What the game wants of it whenever it runs in the foreground.
    volatile sig_atomic_t keyboardWanted;
    volatile sig_atomic_t cursorWanted;
    // Continued (or just started): take the terminal again once in the
    // foreground.
    volatile sig_atomic_t continued;
    volatile sig_atomic_t screenSpoiled;  // resized or continued: draw again
    volatile sig_atomic_t keysLost;       // continued: releases may have been missed
};

Ownership owner{};

// ------------------------------------------------------ the terminal's state

termios GameMode(termios settings, bool controllingTerminal) {
    // IEXTEN off too: where it is on, Ctrl+O would throw the frames away and
    // Ctrl+V would turn the next Ctrl+C into a byte.
    settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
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
        if (fd == STDIN_FILENO ? !owner.inputIsTerminal : !owner.outputIsTerminal) {
            continue;
        }
        const pid_t foreground = tcgetpgrp(fd);
        if (foreground != -1 && foreground != group) {
            return true;
        }
    }
    return false;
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

// Async-signal-safe and idempotent: gives back whatever the game holds of
// the terminal. Called with the signals held (in a handler, or from the
// main flow). `discardUnshown`: output the terminal has not taken yet is
// thrown away first (frames that are stale anyway), so that the giving back
// arrives at once even when the terminal has stopped reading; only in the
// foreground, where that output can only be the game's. The one way it
// reaches the terminal from the background: ended there after a stop it
// never saw (SIGSTOP), it still pops its flags and shows the cursor, which
// another program may have pushed and hidden on top since; terminals keep
// one flag stack per screen, so that cannot be told apart.
void GiveBack(bool discardUnshown) {
    if (owner.outputIsTerminal && (owner.keyboardTaken || owner.cursorHidden)) {
        if (discardUnshown && !InBackground()) {
            tcflush(STDOUT_FILENO, TCOFLUSH);
        }
        RestartOutput();
        char sequence[64];  // room for both
        size_t length = 0;
        if (owner.keyboardTaken) {
            std::memcpy(sequence, GIVE_BACK_KEYBOARD.data(), GIVE_BACK_KEYBOARD.size());
            length += GIVE_BACK_KEYBOARD.size();
        }
        if (owner.cursorHidden) {
            std::memcpy(sequence + length, SHOW_CURSOR.data(), SHOW_CURSOR.size());
            length += SHOW_CURSOR.size();
        }
        // Given back or not, these are not the game's any more: never twice.
        owner.keyboardTaken = 0;
        owner.cursorHidden = 0;
        WriteAll(STDOUT_FILENO, std::string_view(sequence, length), BOUNDED_WRITE_MS);
    }
    if (owner.settingsTaken) {
        owner.settingsTaken = 0;
        // From the background, only while the game's own mode is still in
        // force: the shell's mode, set since, is not ours to undo.
        termios now{};
        if (!InBackground() || (tcgetattr(STDIN_FILENO, &now) == 0 && SameSettings(now, owner.gameSettings))) {
            tcsetattr(STDIN_FILENO, TCSANOW, &owner.savedSettings);
            tcflush(STDIN_FILENO, TCIFLUSH);
        }
    }
}

// ------------------------------------------------------ signal handlers
// Only async-signal-safe calls in here. Each runs with every other signal
// held, so that none interrupts another.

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
    action.sa_flags = SA_RESTART;
    return sigaction(signalNumber, &action, nullptr) == 0;
}

// Gives the terminal back, then ends the process by the same signal so
// that the parent sees the usual status.
void OnFatalSignal(int signalNumber) {
    GiveBack(true);
    ActAsByDefault(signalNumber);
}

// Ctrl+Z: give the terminal back and stop. Whoever continues the game, the
// main flow takes the terminal again once it is in the foreground.
void OnSuspend(int signalNumber) {
    const int savedErrno = errno;
    GiveBack(true);
    owner.continued = 1;
    ActAsByDefault(signalNumber);  // stops here until continued
    Install(signalNumber, OnSuspend);
    errno = savedErrno;
}

// Continued, by fg, bg, kill -CONT, after a stop the game never saw
// (SIGSTOP, a debugger) as much as after its own.
void OnContinue(int) {
    owner.continued = 1;
}

void OnResize(int) {
    owner.screenSpoiled = 1;
}

bool IgnoredAtStart(int signalNumber) {
    struct sigaction found{};
    return sigaction(signalNumber, nullptr, &found) == 0 && found.sa_handler == SIG_IGN;
}

// Resizes and continues: their handlers only set flags, which the main
// flow looks at before it waits. Held outside the waits for input, they
// cannot arrive between that look and the wait.
sigset_t ScreenSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCONT);
    sigaddset(&set, SIGWINCH);
    return set;
}

void InstallSignalHandlers() {
    sigset_t handled;
    sigemptyset(&handled);
    // A hangup ignored when the game started (nohup) stays ignored: that is
    // the caller's choice. The player's keys always work, though: a shell
    // script starts its background jobs with SIGINT and SIGQUIT ignored,
    // and the game may still be the one in the foreground of a terminal.
    const bool keepHangupIgnored = IgnoredAtStart(SIGHUP);
    for (int signalNumber = 1; signalNumber < SignalLimit(); ++signalNumber) {
        if (EndsTheProcessByDefault(signalNumber) && !(signalNumber == SIGHUP && keepHangupIgnored) &&
            Install(signalNumber, OnFatalSignal)) {
            sigaddset(&handled, signalNumber);
        }
    }
    if (owner.inputIsTerminal || owner.outputIsTerminal) {
        // Ignored at start: there is no job control to come back from a stop.
        if (!IgnoredAtStart(SIGTSTP) && Install(SIGTSTP, OnSuspend)) {
            sigaddset(&handled, SIGTSTP);
        }
        Install(SIGCONT, OnContinue);
        Install(SIGWINCH, OnResize);
    }
    // Signals blocked by whoever started the game would leave Ctrl+C dead.
    sigprocmask(SIG_UNBLOCK, &handled, nullptr);
    const sigset_t screen = ScreenSignals();
    sigprocmask(SIG_BLOCK, &screen, nullptr);
}

// ------------------------------------------------------ taking the terminal

// Takes whatever the game wants of the terminal and does not hold, with
// the signals held. The settings found now are the ones to give back,
// unless they are still the game's own (a stop the game never saw left
// them so): then those found before stay.
void TakeTerminal() {
    if (owner.inputIsTerminal) {
        termios now{};
        if (tcgetattr(STDIN_FILENO, &now) == 0) {
            if (!owner.settingsTaken || !SameSettings(now, owner.gameSettings)) {
                owner.savedSettings = now;
                owner.gameSettings = GameMode(now, owner.controllingTerminal);
            }
            if (tcsetattr(STDIN_FILENO, TCSANOW, &owner.gameSettings) == 0) {
                owner.settingsTaken = 1;
            }
        }
    }
    if (owner.outputIsTerminal) {
        if (owner.keyboardWanted && !owner.keyboardTaken &&
            WriteAll(STDOUT_FILENO, TAKE_KEYBOARD, BOUNDED_WRITE_MS)) {
            owner.keyboardTaken = 1;
        }
        if (owner.cursorWanted && WriteAll(STDOUT_FILENO, HIDE_CURSOR, BOUNDED_WRITE_MS)) {
            owner.cursorHidden = 1;
        }
    }
}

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

}  // namespace

// ------------------------------------------------------------- interface

void TakeOwnership(bool inputIsTerminal, bool outputIsTerminal) {
    owner.inputIsTerminal = inputIsTerminal;
    owner.outputIsTerminal = outputIsTerminal;
    owner.controllingTerminal = inputIsTerminal && tcgetsid(STDIN_FILENO) == getsid(0);
    InstallSignalHandlers();
    // Started in the background, the game waits to be brought forward
    // before it takes anything.
    owner.continued = 1;
    TakeTerminalIfContinued();
    owner.screenSpoiled = 0;
    owner.keysLost = 0;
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

sigset_t InputWaitMask() {
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    sigdelset(&mask, SIGCONT);
    sigdelset(&mask, SIGWINCH);
    return mask;
}

void TakeTerminalIfContinued() {
    if (!owner.continued) {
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
    owner.continued = 0;
    DropPendingContinue();
    TakeTerminal();
    ReleaseSignals(held);
    owner.screenSpoiled = 1;
    owner.keysLost = 1;
}

bool TakeKeyboardFlags() {
    const sigset_t held = HoldSignals();
    owner.keyboardWanted = 1;
    TakeTerminal();
    const bool taken = owner.keyboardTaken != 0;
    ReleaseSignals(held);
    return taken;
}

void GiveKeyboardFlagsBack() {
    const sigset_t held = HoldSignals();
    owner.keyboardWanted = 0;
    if (owner.keyboardTaken) {
        owner.keyboardTaken = 0;
        WriteAll(STDOUT_FILENO, GIVE_BACK_KEYBOARD, BOUNDED_WRITE_MS);
    }
    ReleaseSignals(held);
}

void TakeCursor() {
    const sigset_t held = HoldSignals();
    owner.cursorWanted = 1;
    TakeTerminal();
    ReleaseSignals(held);
}

bool TakeScreenSpoiled() {
    TakeTerminalIfContinued();
    if (!owner.screenSpoiled) {
        return false;
    }
    owner.screenSpoiled = 0;
    return true;
}

bool TakeKeysLost() {
    if (!owner.keysLost) {
        return false;
    }
    owner.keysLost = 0;
    return true;
}

void ReleaseOwnership() {
    const sigset_t held = HoldSignals();
    owner.keyboardWanted = 0;
    owner.cursorWanted = 0;
    GiveBack(false);
    ReleaseSignals(held);
}

void EndAsBySignal(int signalNumber) {
    HoldSignals();
    GiveBack(true);
    ActAsByDefault(signalNumber);
    _exit(128 + signalNumber);  // only if the signal could not end it
}
