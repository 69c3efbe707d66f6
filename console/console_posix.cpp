// The console layer on a POSIX terminal.
//
// Output goes to standard output through one buffer, written with write(2)
// at each flush. Control sequences are written only when standard output is
// a terminal, so a pipe or a file gets exactly the text of the screens.
// Input is read from standard input in non-canonical, no-echo mode, with the
// signal keys left on. Where the terminal speaks the progressive keyboard
// protocol, it is asked for key release events, so an arrow counts as held
// exactly while it is down; elsewhere a press or autorepeat since the last
// sample counts. Every way out (normal end, a fatal signal, a closed output)
// and every suspend gives the terminal back exactly as it was found.

#include "console/console.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "console/input_decoder.h"

namespace {

// ------------------------------------------------------------ constants

const char HIDE_CURSOR[] = "\x1b[?25l";
const char CLEAR_SCREEN[] = "\x1b[2J\x1b[H";
// Does the terminal speak the keyboard protocol? The device attributes
// request after it is answered by every terminal and marks the end.
const char KEYBOARD_QUERY[] = "\x1b[?u\x1b[c";
// Key release events (flag 2) and nothing else: with the other flags Ctrl+C
// and Ctrl+Z would arrive as sequences and stop being signals. Focus reports
// tell us when releases may be lost to another window.
const char TAKE_KEYBOARD[] = "\x1b[>2u\x1b[?1004h";
// Giving back, in one write each: with and without the keyboard flags.
const char RELEASE_ALL[] = "\x1b[<u\x1b[?1004l\x1b[?25h";
const char GIVE_BACK_KEYBOARD[] = "\x1b[<u\x1b[?1004l";
// The keyboard protocol's flag for key release events.
const uint32_t REPORT_EVENT_TYPES = 2;
const char SHOW_CURSOR[] = "\x1b[?25h";

const int QUERY_TIMEOUT_MS = 200;

// How long the rest of an escape sequence may take to arrive.
const int ESCAPE_TAIL_MS = 50;

const size_t READ_CHUNK = 4096;
// At most this much input is read at a time, so a flood cannot stall a
// tick; the rest is read during the pause.
const size_t MAX_READ_PER_SAMPLE = 64 * 1024;

// ---------------------------------------------------------------- state

struct Terminal {
    bool inputIsTerminal;
    bool outputIsTerminal;
    bool inputClosed;
    termios savedSettings;
    termios gameSettings;
    InputDecoder decoder;
    KeyTracker keys;
    std::vector<InputEvent> events;  // reused from sample to sample
    int64_t lastInputMs;
    std::string output;
};

Terminal terminal{};

// Read and changed by the signal handlers.
volatile sig_atomic_t settingsChanged = 0;
volatile sig_atomic_t keyboardTaken = 0;
volatile sig_atomic_t cursorHidden = 0;
volatile sig_atomic_t screenSpoiled = 0;  // resized or resumed: clear before the next frame
volatile sig_atomic_t keysLost = 0;       // resumed: releases may have been missed

// ------------------------------------------------------ low-level helpers

int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t NowMs() {
    return NowNs() / 1000000;
}

// Async-signal-safe: writes all of it or gives up on the first error.
bool WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t written = write(fd, data, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// Async-signal-safe: the terminal as it was found, cursor shown, keyboard
// flags popped, and no typed byte left over for the shell.
void RestoreTerminal() {
    if (terminal.outputIsTerminal) {
        if (keyboardTaken) {
            WriteAll(STDOUT_FILENO, RELEASE_ALL, sizeof RELEASE_ALL - 1);
        } else {
            WriteAll(STDOUT_FILENO, SHOW_CURSOR, sizeof SHOW_CURSOR - 1);
        }
    }
    if (settingsChanged) {
        tcsetattr(STDIN_FILENO, TCSANOW, &terminal.savedSettings);
        tcflush(STDIN_FILENO, TCIFLUSH);
    }
}

// Async-signal-safe: the game's terminal mode again, after a suspend.
void RetakeTerminal() {
    if (settingsChanged && tcgetattr(STDIN_FILENO, &terminal.savedSettings) == 0) {
        tcsetattr(STDIN_FILENO, TCSANOW, &terminal.gameSettings);
    }
    if (terminal.outputIsTerminal) {
        if (keyboardTaken) {
            WriteAll(STDOUT_FILENO, TAKE_KEYBOARD, sizeof TAKE_KEYBOARD - 1);
        }
        if (cursorHidden) {
            WriteAll(STDOUT_FILENO, HIDE_CURSOR, sizeof HIDE_CURSOR - 1);
        }
    }
}

// ------------------------------------------------------ signal handlers
// Only async-signal-safe calls in here.

// Puts the terminal back, then ends the process by the same signal so that
// the parent sees the usual status.
void OnFatalSignal(int signalNumber) {
    RestoreTerminal();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// Ctrl+Z: give the terminal back, stop; on fg take it again and redraw.
void OnSuspend(int signalNumber) {
    const int savedErrno = errno;
    RestoreTerminal();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);  // stops here until continued
    struct sigaction action{};
    action.sa_handler = OnSuspend;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_NODEFER;
    sigaction(signalNumber, &action, nullptr);
    RetakeTerminal();
    screenSpoiled = 1;
    keysLost = 1;
    errno = savedErrno;
}

void OnResize(int) {
    screenSpoiled = 1;
}

// Every signal whose default action ends the process. The first ones are
// the player's and the system's ways out, the rest faults and limits: the
// terminal is given back whatever ends the game.
const int FATAL_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGALRM,
                             SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ,   SIGABRT, SIGSEGV,
                             SIGBUS,  SIGFPE,  SIGILL,  SIGVTALRM, SIGPROF};
// The signals that can arrive while the terminal's state is being changed.
const int ASYNC_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP};

// Installs a handler. A hangup ignored when the game started (nohup) stays
// ignored: that is the caller's choice. The player's keys always work,
// though: a shell script starts its background jobs with SIGINT and SIGQUIT
// ignored, and the game may still be the one in the foreground of a terminal.
void Handle(int signalNumber, void (*handler)(int), int flags) {
    struct sigaction found{};
    if (signalNumber == SIGHUP && sigaction(signalNumber, nullptr, &found) == 0 &&
        found.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction action{};
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    action.sa_handler = handler;
    sigaction(signalNumber, &action, nullptr);
}

void InstallSignalHandlers() {
    // SA_NODEFER lets a signal raised again inside its handler act at once.
    for (int signalNumber : FATAL_SIGNALS) {
        Handle(signalNumber, OnFatalSignal, SA_NODEFER);
    }
    if (terminal.inputIsTerminal || terminal.outputIsTerminal) {
        Handle(SIGTSTP, OnSuspend, SA_NODEFER);
        Handle(SIGWINCH, OnResize, SA_RESTART);
    }
}

// Holds off the signals whose handlers read the terminal's state while the
// main flow changes it, so that they never see it half changed.
sigset_t HoldSignals() {
    sigset_t hold;
    sigset_t previous;
    sigemptyset(&hold);
    for (int signalNumber : ASYNC_SIGNALS) {
        sigaddset(&hold, signalNumber);
    }
    sigprocmask(SIG_BLOCK, &hold, &previous);
    return previous;
}

void ReleaseSignals(const sigset_t& previous) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// ---------------------------------------------------------------- input

// Waits up to timeoutMs (-1: forever) for input. True when a read would
// not block (bytes or end of input). A signal ends the wait early, so that
// callers see at once what it changed and wait on for the time left; an
// input that cannot be polled counts as closed.
bool InputReady(int timeoutMs) {
    pollfd descriptor{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&descriptor, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) {
        return false;
    }
    if (ready < 0 || (descriptor.revents & POLLNVAL) != 0) {
        terminal.inputClosed = true;
        return false;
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
    terminal.lastInputMs = NowMs();
    if (gotBytes != nullptr) {
        *gotBytes = true;
    }
    DecodeInput(terminal.decoder, bytes, static_cast<size_t>(count), events);
    return true;
}

// Lets the rest of an escape sequence that has begun arrive, so that a key
// counts once and leaves no byte behind; a lone ESC is the Escape key.
void CompleteSequence(std::vector<InputEvent>& events) {
    const int64_t deadline = NowMs() + ESCAPE_TAIL_MS;
    while (SequencePending(terminal.decoder)) {
        const int64_t left = deadline - NowMs();
        if (left <= 0 || terminal.inputClosed) {
            FinishPendingInput(terminal.decoder, events);
        } else if (InputReady(static_cast<int>(left))) {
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
    if (!WriteAll(STDOUT_FILENO, KEYBOARD_QUERY, sizeof KEYBOARD_QUERY - 1)) {
        return false;
    }
    bool replied = false;
    std::vector<InputEvent> events;
    for (int64_t now = NowMs(); now < deadline && !terminal.inputClosed; now = NowMs()) {
        if (!InputReady(static_cast<int>(deadline - now))) {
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
// events and checks that it turned them on; all within QUERY_TIMEOUT_MS.
void TakeKeyboard() {
    const int64_t deadline = NowMs() + QUERY_TIMEOUT_MS;
    uint32_t flags = 0;
    if (!QueryKeyboardFlags(deadline, flags)) {
        return;
    }
    sigset_t held = HoldSignals();
    keyboardTaken = 1;
    WriteAll(STDOUT_FILENO, TAKE_KEYBOARD, sizeof TAKE_KEYBOARD - 1);
    ReleaseSignals(held);

    if (QueryKeyboardFlags(deadline, flags) && (flags & REPORT_EVENT_TYPES) != 0) {
        terminal.keys.exact = true;
        return;
    }
    // It answers but sends no releases: a held arrow would never let go.
    held = HoldSignals();
    WriteAll(STDOUT_FILENO, GIVE_BACK_KEYBOARD, sizeof GIVE_BACK_KEYBOARD - 1);
    keyboardTaken = 0;
    ReleaseSignals(held);
}

// --------------------------------------------------------------- output

void WriteControl(const char* sequence, size_t length) {
    if (terminal.outputIsTerminal) {
        WriteOutput(sequence, length);
    }
}

}  // namespace

// ------------------------------------------------------------- interface

void OpenConsole() {
    terminal.inputIsTerminal = isatty(STDIN_FILENO) == 1;
    terminal.outputIsTerminal = isatty(STDOUT_FILENO) == 1;
    terminal.lastInputMs = NowMs();

    if (terminal.inputIsTerminal && tcgetattr(STDIN_FILENO, &terminal.savedSettings) == 0) {
        terminal.gameSettings = terminal.savedSettings;
        terminal.gameSettings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        terminal.gameSettings.c_cc[VMIN] = 1;
        terminal.gameSettings.c_cc[VTIME] = 0;
        settingsChanged = 1;
    }
    InstallSignalHandlers();
    if (settingsChanged) {
        tcsetattr(STDIN_FILENO, TCSANOW, &terminal.gameSettings);
    }

    if (terminal.inputIsTerminal && terminal.outputIsTerminal) {
        TakeKeyboard();
    }
}

void CloseConsole() {
    FlushOutput();
    const sigset_t held = HoldSignals();
    RestoreTerminal();
    settingsChanged = 0;
    keyboardTaken = 0;
    cursorHidden = 0;
    ReleaseSignals(held);
    if (terminal.outputIsTerminal) {
        // The shell's prompt starts on a line of its own.
        WriteAll(STDOUT_FILENO, "\r\n", 2);
    }
}

void HideCursor() {
    cursorHidden = 1;
    WriteControl(HIDE_CURSOR, sizeof HIDE_CURSOR - 1);
    FlushOutput();
}

void GoToXY(int32_t x, int32_t y) {
    char sequence[32];
    const int length = std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH",
                                     static_cast<int>(static_cast<int16_t>(y)) + 1,
                                     static_cast<int>(static_cast<int16_t>(x)) + 1);
    WriteControl(sequence, static_cast<size_t>(length));
}

SteeringInput ReadSteering() {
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
    // Sleeps in poll(2) on the keyboard, so that keys are taken in as they
    // come (a flood of input never piles up for one sample to chew through);
    // the last fraction of a millisecond is slept with nanosleep.
    const int64_t deadline = NowNs() + static_cast<int64_t>(milliseconds) * 1000000;
    for (int64_t left = deadline - NowNs(); left > 0; left = deadline - NowNs()) {
        const bool watchInput = terminal.inputIsTerminal && !terminal.inputClosed;
        if (watchInput && left >= 1000000) {
            if (InputReady(static_cast<int>(left / 1000000))) {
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
    const bool written = WriteAll(STDOUT_FILENO, terminal.output.data(), terminal.output.size());
    terminal.output.clear();
    if (!written) {
        // Nobody reads what we write any more (a closed pipe is normally
        // caught as SIGPIPE first), or the output is full: end quietly, the
        // terminal restored, and say so in the exit status.
        RestoreTerminal();
        _exit(1);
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
    if (!screenSpoiled) {
        return false;
    }
    screenSpoiled = 0;
    return true;
}

int64_t ClockMs() {
    return NowMs();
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
            timespec rest{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
            nanosleep(&rest, nullptr);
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
