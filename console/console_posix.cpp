// The console layer on a POSIX terminal.
//
// Output goes to standard output through one buffer, written with write(2)
// at each flush. Control sequences are written only when standard output is
// a terminal, so a pipe or a file gets exactly the text of the screens.
// Input is read from standard input in non-canonical, no-echo mode, with the
// signal keys left on. Where the terminal speaks the progressive keyboard
// protocol, it is asked for key release events, so an arrow counts as held
// exactly while it is down; elsewhere a press or autorepeat since the last
// sample counts.
//
// The terminal belongs to the player. The game takes it (its mode, the
// keyboard flags, the hidden cursor) only while it runs in the foreground,
// gives it back on every way out and every stop, and takes it again
// whenever it is continued in the foreground, by whatever route; continued
// in the background it stops again, as a background job that wants its
// terminal does, and touches nothing. Giving back is idempotent: each part
// is given back only while it is held, so every keyboard-flag push is
// popped exactly once. Terminals are waited on with select(2), which works
// on terminals everywhere (poll(2) does not on some systems).
//
// Escape sequences, all of them:
//
//   written                     meaning
//   ESC [ ? 25 l / ESC [ ? 25 h hide / show the cursor
//   ESC [ 2 J  ESC [ H          erase the screen (not the scrollback), cursor home
//   ESC [ row ; col H           cursor to a row and column, from 1
//   ESC [ ? u                   keyboard protocol: which flags are in force?
//   ESC [ c                     device attributes: every terminal answers this
//   ESC [ > 2 u                 push keyboard flags: report key release events
//   ESC [ < u                   pop those flags again
//   ESC [ ? 1004 h / l          report focus in and out / stop reporting it
//
//   read (console/input_decoder.cpp)
//   ESC [ D, ESC [ C            left, right arrow (ESC O D / ESC O C in
//                               application cursor mode)
//   ESC [ 1 ; mods : event D    an arrow with its event: 1 press, 2 repeat,
//                               3 release (only while the flags are pushed)
//   ESC [ I, ESC [ O            focus in, focus out
//   ESC [ ? flags u             the answer to ESC [ ? u
//   ESC [ ? ... c               the answer to ESC [ c
//   anything else               one other key (or nothing, for mouse reports)

#include "console/console.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "console/input_decoder.h"
#include "console/monotonic_clock.h"
#include "console/terminal_settings.h"

namespace {

// ------------------------------------------------------------ constants

const char HIDE_CURSOR[] = "\x1b[?25l";
const char SHOW_CURSOR[] = "\x1b[?25h";
const char CLEAR_SCREEN[] = "\x1b[2J\x1b[H";
// Does the terminal speak the keyboard protocol? The device attributes
// request after it is answered by every terminal and marks the end.
const char KEYBOARD_QUERY[] = "\x1b[?u\x1b[c";
// Key release events (flag 2) and nothing else: with the other flags Ctrl+C
// and Ctrl+Z would arrive as sequences and stop being signals. Focus reports
// tell us when releases may be lost to another window.
const char TAKE_KEYBOARD[] = "\x1b[>2u\x1b[?1004h";
const char GIVE_BACK_KEYBOARD[] = "\x1b[<u\x1b[?1004l";
// The keyboard protocol's flag for key release events.
const uint32_t REPORT_EVENT_TYPES = 2;

const int QUERY_TIMEOUT_MS = 200;
// How long a signal handler, or the main flow with signals held, waits for
// a terminal to take a few bytes before it gives up on them.
const int BOUNDED_WRITE_MS = 1000;
// Continued in the background where stop signals do not stop the game (an
// orphaned process group): how often to look whether it is the foreground.
const long BACKGROUND_CHECK_MS = 100;

// How long the rest of an escape sequence may take to arrive.
const int ESCAPE_TAIL_MS = 50;

const size_t READ_CHUNK = 4096;
// At most this much input is read at a time, so a flood cannot stall a
// tick; the rest is read during the pause.
const size_t MAX_READ_PER_SAMPLE = 64 * 1024;

const char GAME_NAME[] = "veldrin-racing";

// ---------------------------------------------------------------- state

struct Terminal {
    bool inputIsTerminal;
    bool outputIsTerminal;
    bool sameTerminal;  // input and output are one terminal: it may be asked things
    bool inputClosed;
    termios savedSettings;  // what to give back
    termios gameSettings;   // what the game runs in
    InputDecoder decoder;
    KeyTracker keys;
    std::vector<InputEvent> events;  // reused from sample to sample
    int64_t lastInputMs;
    std::string output;
};

Terminal terminal{};

// What the game holds of the terminal now; read and changed by the signal
// handlers, and by the main flow only with the signals held.
volatile sig_atomic_t settingsTaken = 0;  // the game's mode is in force
volatile sig_atomic_t keyboardTaken = 0;  // the keyboard flags are pushed
volatile sig_atomic_t cursorHidden = 0;   // the cursor is hidden
// What the game wants of it whenever it runs in the foreground.
volatile sig_atomic_t keyboardWanted = 0;
volatile sig_atomic_t cursorWanted = 0;
// Continued (or just started): take the terminal again once in the foreground.
volatile sig_atomic_t continued = 0;
volatile sig_atomic_t screenSpoiled = 0;  // resized or continued: draw again
volatile sig_atomic_t keysLost = 0;       // continued: releases may have been missed

// A signal that changes what the main flow must do (continued, resized)
// writes a byte here, so that a wait that began just before it still ends:
// checking a flag and then waiting would miss a signal in between.
int wakeRead = -1;
int wakeWrite = -1;

// ------------------------------------------------------ low-level helpers

timeval Timeval(int64_t milliseconds) {
    timeval time{};
    time.tv_sec = static_cast<time_t>(milliseconds / 1000);
    time.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    return time;
}

// Async-signal-safe: waits up to timeoutMs (-1: no limit) until fd can be
// read (forWriting false) or written. 1 ready, 0 time out, -1 interrupted
// by a signal or an error (errno tells). A wait to read (fd may be -1:
// nothing to read) also ends, as if interrupted, when a signal has woken
// the main flow.
int WaitFor(int fd, bool forWriting, int64_t timeoutMs) {
    fd_set readable;
    fd_set writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    if (fd >= 0) {
        FD_SET(fd, forWriting ? &writable : &readable);
    }
    const bool watchWake = !forWriting && wakeRead >= 0;
    if (watchWake) {
        FD_SET(wakeRead, &readable);
    }
    const int highest = std::max(fd, watchWake ? wakeRead : -1);
    timeval timeout = Timeval(std::max<int64_t>(timeoutMs, 0));
    const int ready = select(highest + 1, &readable, &writable, nullptr, timeoutMs < 0 ? nullptr : &timeout);
    if (ready > 0 && watchWake && FD_ISSET(wakeRead, &readable)) {
        char bytes[64];
        while (read(wakeRead, bytes, sizeof bytes) > 0) {
        }
        if (fd < 0 || !FD_ISSET(fd, &readable)) {
            errno = EINTR;  // only the wake-up: as if a signal had ended the wait
            return -1;
        }
    }
    return ready > 0 ? 1 : ready;
}

// Async-signal-safe: ends whatever wait the main flow is in, or the next.
void WakeMainFlow() {
    if (wakeWrite >= 0) {
        const int savedErrno = errno;
        const ssize_t written = write(wakeWrite, "!", 1);
        (void)written;  // full: a wake-up is waiting already
        errno = savedErrno;
    }
}

// Async-signal-safe: writes all of it. A descriptor that would block is
// waited on until it takes more: without limit when boundMs is -1, else for
// at most boundMs in all. False on an error (errno tells) or when the bound
// ran out.
bool WriteAll(int fd, const char* data, size_t length, int boundMs) {
    const int64_t deadline = boundMs < 0 ? 0 : MonotonicMs() + boundMs;
    int stalls = 0;
    while (length > 0) {
        if (boundMs >= 0) {
            // A terminal whose output is stopped (Ctrl+S) would block even
            // a descriptor that does not say so: wait only as long as allowed.
            const int64_t left = deadline - MonotonicMs();
            const int ready = left > 0 ? WaitFor(fd, true, left) : 0;
            if (ready == 0) {
                errno = ETIMEDOUT;
                return false;
            }
            if (ready < 0 && errno != EINTR) {
                return false;
            }
        }
        const ssize_t written = write(fd, data, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (boundMs < 0 && WaitFor(fd, true, -1) < 0 && errno != EINTR) {
                return false;
            }
            continue;
        }
        if (written < 0) {
            return false;
        }
        if (written == 0) {
            // Takes nothing and says nothing: give it a few more chances.
            if (++stalls > 3) {
                errno = EIO;
                return false;
            }
            continue;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

termios GameMode(termios settings) {
    settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return settings;
}

// Async-signal-safe: true when another process group has the terminal the
// game uses (a terminal that is not ours to ask says nothing).
bool InBackground() {
    const pid_t group = getpgrp();
    for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
        if (fd == STDIN_FILENO ? !terminal.inputIsTerminal : !terminal.outputIsTerminal) {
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
// the terminal: its settings, the keyboard flags popped, the cursor shown,
// no typed byte left over for the shell. Called with the signals held (in
// a handler, or from the main flow). The one way it reaches the terminal
// from the background: ended there after a stop it never saw (SIGSTOP), it
// still pops its flags and shows the cursor, which another program may
// have pushed and hidden on top since; terminals keep one flag stack per
// screen, so that cannot be told apart.
void GiveBack() {
    if (terminal.outputIsTerminal && (keyboardTaken || cursorHidden)) {
        RestartOutput();
        char sequence[sizeof GIVE_BACK_KEYBOARD + sizeof SHOW_CURSOR];
        size_t length = 0;
        if (keyboardTaken) {
            std::memcpy(sequence, GIVE_BACK_KEYBOARD, sizeof GIVE_BACK_KEYBOARD - 1);
            length += sizeof GIVE_BACK_KEYBOARD - 1;
        }
        if (cursorHidden) {
            std::memcpy(sequence + length, SHOW_CURSOR, sizeof SHOW_CURSOR - 1);
            length += sizeof SHOW_CURSOR - 1;
        }
        // Given back or not, these are not the game's any more: never twice.
        keyboardTaken = 0;
        cursorHidden = 0;
        WriteAll(STDOUT_FILENO, sequence, length, BOUNDED_WRITE_MS);
    }
    if (settingsTaken) {
        settingsTaken = 0;
        // From the background, only while the game's own mode is still in
        // force: the shell's mode, set since, is not ours to undo.
        termios now{};
        if (!InBackground() ||
            (tcgetattr(STDIN_FILENO, &now) == 0 && SameSettings(now, terminal.gameSettings))) {
            tcsetattr(STDIN_FILENO, TCSANOW, &terminal.savedSettings);
            tcflush(STDIN_FILENO, TCIFLUSH);
        }
    }
}

// ------------------------------------------------------ signal handlers
// Only async-signal-safe calls in here. Each runs with every signal of
// HELD_SIGNALS held, so that none interrupts another.

// The signals whose handlers touch the terminal's state, and the job
// control signals that the terminal raises when a background process uses
// it (held, they let the giving back through from the background).
const int HELD_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                            SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGTSTP, SIGCONT, SIGTTOU, SIGTTIN};

// Every signal whose default action ends the process. The first ones are
// the player's and the system's ways out, the rest faults and limits: the
// terminal is given back whatever ends the game.
const int FATAL_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGALRM,
                             SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ,   SIGABRT, SIGSEGV,
                             SIGBUS,  SIGFPE,  SIGILL,  SIGVTALRM, SIGPROF};

sigset_t HeldSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signalNumber : HELD_SIGNALS) {
        sigaddset(&set, signalNumber);
    }
    return set;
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

void OnSuspend(int signalNumber);

void Install(int signalNumber, void (*handler)(int), int flags) {
    struct sigaction action{};
    action.sa_handler = handler;
    action.sa_mask = HeldSet();
    action.sa_flags = flags;
    sigaction(signalNumber, &action, nullptr);
}

// Gives the terminal back, then ends the process by the same signal so
// that the parent sees the usual status.
void OnFatalSignal(int signalNumber) {
    GiveBack();
    ActAsByDefault(signalNumber);
}

// Ctrl+Z: give the terminal back and stop. Whoever continues the game, the
// main flow takes the terminal again once it is in the foreground.
void OnSuspend(int signalNumber) {
    const int savedErrno = errno;
    GiveBack();
    continued = 1;
    ActAsByDefault(signalNumber);  // stops here until continued
    Install(signalNumber, OnSuspend, SA_RESTART);
    WakeMainFlow();
    errno = savedErrno;
}

// Continued, by fg, bg, kill -CONT, after a stop the game never saw
// (SIGSTOP, a debugger) as much as after its own.
void OnContinue(int) {
    continued = 1;
    WakeMainFlow();
}

void OnResize(int) {
    screenSpoiled = 1;
    WakeMainFlow();
}

bool IgnoredAtStart(int signalNumber) {
    struct sigaction found{};
    return sigaction(signalNumber, nullptr, &found) == 0 && found.sa_handler == SIG_IGN;
}

void InstallSignalHandlers() {
    // Signals blocked by whoever started the game would leave Ctrl+C dead.
    const sigset_t held = HeldSet();
    sigprocmask(SIG_UNBLOCK, &held, nullptr);

    // A hangup ignored when the game started (nohup) stays ignored: that is
    // the caller's choice. The player's keys always work, though: a shell
    // script starts its background jobs with SIGINT and SIGQUIT ignored,
    // and the game may still be the one in the foreground of a terminal.
    const bool keepHangupIgnored = IgnoredAtStart(SIGHUP);
    for (int signalNumber : FATAL_SIGNALS) {
        if (signalNumber != SIGHUP || !keepHangupIgnored) {
            Install(signalNumber, OnFatalSignal, 0);
        }
    }
    if (terminal.inputIsTerminal || terminal.outputIsTerminal) {
        // Ignored at start: there is no job control to come back from a stop.
        if (!IgnoredAtStart(SIGTSTP)) {
            Install(SIGTSTP, OnSuspend, SA_RESTART);
        }
        Install(SIGCONT, OnContinue, SA_RESTART);
        Install(SIGWINCH, OnResize, SA_RESTART);
    }
}

// Holds off the signals whose handlers read the terminal's state while the
// main flow changes it, so that they never see it half changed. The
// terminal's own job control signals stay as they are: should the game be
// sent to the background meanwhile, the kernel stops it at its first touch
// of the terminal, and the touch is made again once it is continued.
sigset_t HoldSignals() {
    sigset_t hold = HeldSet();
    sigdelset(&hold, SIGTTOU);
    sigdelset(&hold, SIGTTIN);
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &hold, &previous);
    return previous;
}

void ReleaseSignals(const sigset_t& previous) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// ------------------------------------------------------ taking the terminal

// Takes whatever the game wants of the terminal and does not hold, with
// the signals held. The settings found now are the ones to give back,
// unless they are still the game's own (a stop the game never saw left
// them so): then those found before stay.
void TakeTerminal() {
    if (terminal.inputIsTerminal) {
        termios now{};
        if (tcgetattr(STDIN_FILENO, &now) == 0) {
            if (!settingsTaken || !SameSettings(now, terminal.gameSettings)) {
                terminal.savedSettings = now;
                terminal.gameSettings = GameMode(now);
            }
            if (tcsetattr(STDIN_FILENO, TCSANOW, &terminal.gameSettings) == 0) {
                settingsTaken = 1;
            }
        }
    }
    if (terminal.outputIsTerminal) {
        if (keyboardWanted && !keyboardTaken &&
            WriteAll(STDOUT_FILENO, TAKE_KEYBOARD, sizeof TAKE_KEYBOARD - 1, BOUNDED_WRITE_MS)) {
            keyboardTaken = 1;
        }
        if (cursorWanted && WriteAll(STDOUT_FILENO, HIDE_CURSOR, sizeof HIDE_CURSOR - 1, BOUNDED_WRITE_MS)) {
            cursorHidden = 1;
        }
    }
}

// Waits until the game is in the foreground, stopped as a background job
// that wants its terminal is: nothing of the terminal is touched meanwhile.
void WaitForForeground() {
    while (InBackground()) {
        raise(SIGTTOU);
        if (InBackground()) {
            // Stop signals do not stop an orphaned process group.
            timespec moment{0, BACKGROUND_CHECK_MS * 1000000L};
            nanosleep(&moment, nullptr);
        }
    }
}

// After a start or a continue: once in the foreground, the terminal is the
// game's again, and what was on the screen must be drawn anew.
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
    TakeTerminal();
    ReleaseSignals(held);
    screenSpoiled = 1;
    keysLost = 1;
}

// ---------------------------------------------------------------- input

// Waits up to timeoutMs (-1: forever) for input. True when a read would
// not block (bytes or end of input). A signal ends the wait early, so that
// callers see at once what it changed and wait on for the time left; an
// input that cannot be waited on counts as closed.
bool InputReady(int64_t timeoutMs) {
    const int ready = WaitFor(STDIN_FILENO, false, timeoutMs);
    if (ready < 0 && errno != EINTR) {
        terminal.inputClosed = true;
    }
    return ready > 0;
}

// Reads what is waiting and decodes it. Returns false at end of input;
// `gotBytes` tells whether anything was read.
bool ReadInput(std::vector<InputEvent>& events, bool* gotBytes = nullptr) {
    unsigned char bytes[READ_CHUNK];
    ssize_t count;
    do {
        count = read(STDIN_FILENO, bytes, sizeof bytes);
    } while (count < 0 && errno == EINTR);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return true;  // somebody else took the bytes first
    }
    if (count <= 0) {
        terminal.inputClosed = true;
        return false;
    }
    terminal.lastInputMs = MonotonicMs();
    if (gotBytes != nullptr) {
        *gotBytes = true;
    }
    DecodeInput(terminal.decoder, bytes, static_cast<size_t>(count), events);
    return true;
}

// Lets the rest of an escape sequence that has begun arrive, so that a key
// counts once and leaves no byte behind; a lone ESC is the Escape key.
void CompleteSequence(std::vector<InputEvent>& events) {
    const int64_t deadline = MonotonicMs() + ESCAPE_TAIL_MS;
    while (SequencePending(terminal.decoder)) {
        const int64_t left = deadline - MonotonicMs();
        if (left <= 0 || terminal.inputClosed) {
            FinishPendingInput(terminal.decoder, events);
        } else if (InputReady(left)) {
            ReadInput(events);
        }
    }
}

// Reads and tracks every key waiting now, without blocking, up to the
// flood cap.
void TrackWaitingInput() {
    std::vector<InputEvent>& events = terminal.events;
    size_t total = 0;
    while (!terminal.inputClosed && total < MAX_READ_PER_SAMPLE && InputReady(0)) {
        events.clear();
        if (!ReadInput(events)) {
            break;
        }
        for (const InputEvent& event : events) {
            TrackKeyEvent(terminal.keys, event);
        }
        total += READ_CHUNK;
    }
}

bool HasKeyPress(const std::vector<InputEvent>& events) {
    for (const InputEvent& event : events) {
        const bool key = event.key == InputKey::Left || event.key == InputKey::Right ||
                         event.key == InputKey::Other;
        if (key && event.action == KeyAction::Press) {
            return true;
        }
    }
    return false;
}

// Asks the terminal for its keyboard flags; waits for the answer until the
// deadline at most. False when the terminal does not speak the keyboard
// protocol: it answers only the device attributes request that follows, or
// nothing at all. Keys typed meanwhile are dropped.
bool QueryKeyboardFlags(int64_t deadline, uint32_t& flags) {
    if (!WriteAll(STDOUT_FILENO, KEYBOARD_QUERY, sizeof KEYBOARD_QUERY - 1, QUERY_TIMEOUT_MS)) {
        return false;
    }
    bool replied = false;
    std::vector<InputEvent> events;
    for (int64_t now = MonotonicMs(); now < deadline && !terminal.inputClosed; now = MonotonicMs()) {
        if (!InputReady(deadline - now)) {
            continue;
        }
        events.clear();
        if (!ReadInput(events)) {
            break;
        }
        for (const InputEvent& event : events) {
            if (event.key == InputKey::KeyboardFlagsReply) {
                replied = true;
                flags = event.flags;
            } else if (event.key == InputKey::DeviceAttributesReply) {
                return replied;
            }
        }
    }
    return replied;
}

// Where the terminal speaks the keyboard protocol, asks it for key release
// events and checks that it turned them on; each question waits
// QUERY_TIMEOUT_MS for its answer at most.
void NegotiateKeyboard() {
    uint32_t flags = 0;
    if (!QueryKeyboardFlags(MonotonicMs() + QUERY_TIMEOUT_MS, flags)) {
        return;
    }
    sigset_t held = HoldSignals();
    keyboardWanted = 1;
    TakeTerminal();
    ReleaseSignals(held);

    if (QueryKeyboardFlags(MonotonicMs() + QUERY_TIMEOUT_MS, flags) && (flags & REPORT_EVENT_TYPES) != 0) {
        terminal.keys.exact = true;
        return;
    }
    // It answers but sends no releases: a held arrow would never let go.
    held = HoldSignals();
    keyboardWanted = 0;
    if (keyboardTaken) {
        keyboardTaken = 0;
        WriteAll(STDOUT_FILENO, GIVE_BACK_KEYBOARD, sizeof GIVE_BACK_KEYBOARD - 1, BOUNDED_WRITE_MS);
    }
    ReleaseSignals(held);
}

// True when standard input and output are the same terminal.
bool OneTerminal() {
    struct stat input{};
    struct stat output{};
    return terminal.inputIsTerminal && terminal.outputIsTerminal && fstat(STDIN_FILENO, &input) == 0 &&
           fstat(STDOUT_FILENO, &output) == 0 && input.st_rdev == output.st_rdev;
}

// True when standard error leads somewhere else than standard output.
bool ErrorOutputApart() {
    struct stat error{};
    struct stat output{};
    if (fstat(STDERR_FILENO, &error) != 0) {
        return false;
    }
    if (fstat(STDOUT_FILENO, &output) != 0) {
        return true;
    }
    const bool sameFile = error.st_dev == output.st_dev && error.st_ino == output.st_ino;
    const bool sameDevice = S_ISCHR(error.st_mode) && S_ISCHR(output.st_mode) && error.st_rdev == output.st_rdev;
    return !sameFile && !sameDevice;
}

// --------------------------------------------------------------- output

void WriteControl(const char* sequence, size_t length) {
    if (terminal.outputIsTerminal) {
        WriteOutput(sequence, length);
    }
}

// The output takes no more: the terminal given back, the cause said where
// it can still be read, and a status that says it failed.
[[noreturn]] void EndOnWriteError(int error) {
    const sigset_t held = HoldSignals();
    GiveBack();
    ReleaseSignals(held);
    if (ErrorOutputApart()) {
        char message[256];
        const int length = std::snprintf(message, sizeof message, "%s: cannot write the screen: %s\n", GAME_NAME,
                                         std::strerror(error));
        if (length > 0) {
            WriteAll(STDERR_FILENO, message, std::min(static_cast<size_t>(length), sizeof message - 1),
                     BOUNDED_WRITE_MS);
        }
    }
    _exit(1);
}

}  // namespace

// ------------------------------------------------------------- interface

void OpenConsole() {
    terminal.inputIsTerminal = isatty(STDIN_FILENO) == 1;
    terminal.outputIsTerminal = isatty(STDOUT_FILENO) == 1;
    terminal.sameTerminal = OneTerminal();
    terminal.lastInputMs = MonotonicMs() - 60 * 1000;

    int wake[2];
    if (pipe(wake) == 0) {
        for (int fd : wake) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        wakeRead = wake[0];
        wakeWrite = wake[1];
    }
    InstallSignalHandlers();
    // Started in the background, the game waits to be brought forward
    // before it takes anything.
    continued = 1;
    TakeTerminalIfContinued();
    screenSpoiled = 0;
    keysLost = 0;

    // The terminal is asked only when its answer comes back on the input.
    if (terminal.sameTerminal) {
        NegotiateKeyboard();
    }
}

void CloseConsole() {
    FlushOutput();
    const sigset_t held = HoldSignals();
    keyboardWanted = 0;
    cursorWanted = 0;
    GiveBack();
    ReleaseSignals(held);
    if (terminal.outputIsTerminal) {
        // The shell's prompt starts on a line of its own.
        WriteAll(STDOUT_FILENO, "\r\n", 2, BOUNDED_WRITE_MS);
    }
}

void HideCursor() {
    const sigset_t held = HoldSignals();
    cursorWanted = 1;
    ReleaseSignals(held);
    if (terminal.outputIsTerminal) {
        // Marked hidden before it is: a signal in between shows it again,
        // which is harmless; the other order could leave it hidden.
        cursorHidden = 1;
        WriteControl(HIDE_CURSOR, sizeof HIDE_CURSOR - 1);
        FlushOutput();
    }
}

void GoToXY(int32_t x, int32_t y) {
    char sequence[32];
    const int length = std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH",
                                     static_cast<int>(static_cast<int16_t>(y)) + 1,
                                     static_cast<int>(static_cast<int16_t>(x)) + 1);
    WriteControl(sequence, static_cast<size_t>(length));
}

SteeringInput ReadSteering() {
    TakeTerminalIfContinued();
    if (!terminal.inputIsTerminal) {
        return SteeringInput{false, false};
    }
    if (keysLost) {
        keysLost = 0;
        TrackKeyEvent(terminal.keys, InputEvent{InputKey::FocusOut, KeyAction::Press, 0});
    }
    TrackWaitingInput();
    return SampleSteering(terminal.keys);
}

void ClearScreen() {
    WriteControl(CLEAR_SCREEN, sizeof CLEAR_SCREEN - 1);
}

void Pause(int32_t milliseconds) {
    // Sleeps waiting on the keyboard, so that keys are taken in as they
    // come (a flood of input never piles up for one sample to chew through);
    // the last fraction of a millisecond is slept with nanosleep.
    const int64_t deadline = MonotonicNs() + static_cast<int64_t>(milliseconds) * 1000000;
    for (int64_t left = deadline - MonotonicNs(); left > 0; left = deadline - MonotonicNs()) {
        TakeTerminalIfContinued();
        const bool watchInput = terminal.inputIsTerminal && !terminal.inputClosed;
        if (watchInput && left >= 1000000) {
            if (InputReady(left / 1000000)) {
                TrackWaitingInput();
            }
        } else {
            timespec rest{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
            nanosleep(&rest, nullptr);
        }
    }
}

void WriteOutput(const char* text, size_t length) {
    terminal.output.append(text, length);
}

void FlushOutput() {
    if (terminal.output.empty()) {
        return;
    }
    TakeTerminalIfContinued();
    // Waits while the terminal's output is stopped (Ctrl+S), and while a
    // non-blocking descriptor is full: neither is an error.
    const bool written = WriteAll(STDOUT_FILENO, terminal.output.data(), terminal.output.size(), -1);
    const int error = errno;
    terminal.output.clear();
    if (!written) {
        EndOnWriteError(error);
    }
}

bool WindowSize(int32_t& columns, int32_t& rows) {
    winsize size{};
    if (!terminal.outputIsTerminal || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 ||
        size.ws_row == 0) {
        return false;
    }
    columns = size.ws_col;
    rows = size.ws_row;
    return true;
}

bool ScreenChanged() {
    TakeTerminalIfContinued();
    if (!screenSpoiled) {
        return false;
    }
    screenSpoiled = 0;
    return true;
}

int64_t ClockMs() {
    return MonotonicMs();
}

int64_t LastInputMs() {
    return terminal.lastInputMs;
}

ConsoleInput AwaitInput(int32_t timeoutMs) {
    if (ScreenChanged()) {
        return ConsoleInput::Changed;
    }
    if (terminal.inputClosed) {
        // Nothing more will come; a bounded wait still waits, so that its
        // caller does not spin, but a resize ends it early.
        if (timeoutMs > 0) {
            WaitFor(-1, false, timeoutMs);
        }
        return ScreenChanged() ? ConsoleInput::Changed : ConsoleInput::Closed;
    }
    if (!InputReady(timeoutMs)) {
        if (ScreenChanged()) {
            return ConsoleInput::Changed;
        }
        return terminal.inputClosed ? ConsoleInput::Closed : ConsoleInput::None;
    }
    std::vector<InputEvent>& events = terminal.events;
    events.clear();
    bool gotBytes = false;
    if (!ReadInput(events, &gotBytes)) {
        return ConsoleInput::Closed;
    }
    if (!gotBytes) {
        return ConsoleInput::None;
    }
    if (!terminal.inputIsTerminal) {
        return ConsoleInput::KeyPress;  // any byte is a key
    }
    CompleteSequence(events);
    return HasKeyPress(events) ? ConsoleInput::KeyPress : ConsoleInput::Activity;
}
