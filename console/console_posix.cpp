// The console layer on a POSIX terminal: the bytes in and out, the keyboard
// question, and the console.h functions. Who holds the terminal (its
// settings, the keyboard flags, the cursor, signals and job control) is
// terminal_ownership_posix.cpp's; the waits and writes on descriptors are
// descriptors_posix.cpp's.
//
// Output goes to standard output through one buffer, written with write(2)
// at each flush. Control sequences are written only when standard output is
// a terminal, so a pipe or a file gets exactly the text of the screens.
// Input is read from standard input in non-canonical, no-echo mode, with the
// signal keys left on where the terminal is the game's controlling terminal.
// Where the terminal speaks the progressive keyboard protocol, it is asked
// for key release events, so an arrow counts as held exactly while it is
// down; elsewhere a press or autorepeat since the last sample counts.
//
// Escape sequences, all of them:
//
//   written here
//   ESC [ 2 J  ESC [ H          erase the screen (not the scrollback), cursor home
//   ESC [ row ; col H           cursor to a row and column, from 1
//   ESC [ ? u                   keyboard protocol: which flags are in force?
//   ESC [ c                     device attributes: every terminal answers this
//
//   written by terminal_ownership_posix.cpp
//   ESC [ ? 25 l / ESC [ ? 25 h hide / show the cursor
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
//   Ctrl+C (0x03)               quit, where the terminal sends it as a byte
//   anything else               one other key (or nothing, for mouse reports)

#include "console/console.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/descriptors_posix.h"
#include "console/escape_sequences.h"
#include "console/input_decoder.h"
#include "console/monotonic_clock.h"
#include "console/terminal_ownership_posix.h"
#include "console/write_error.h"

namespace {

// ------------------------------------------------------------ constants

// The keyboard protocol's flag for key release events.
const uint32_t REPORT_EVENT_TYPES = 2;

const int QUERY_TIMEOUT_MS = 200;
// How long the rest of an escape sequence may take to arrive.
const int ESCAPE_TAIL_MS = 50;
// How long the last few bytes written on the way out (the line end at the
// close, the cause of a failed write) may wait for their descriptor.
const int LAST_WRITE_MS = 1000;

const size_t READ_CHUNK = 4096;
// At most this much input is read at a time, so a flood cannot stall a
// tick; the rest is read during the pause.
const size_t MAX_READ_PER_SAMPLE = 64 * 1024;

// ---------------------------------------------------------------- state

struct Terminal {
    bool inputIsTerminal;
    bool outputIsTerminal;
    bool sameTerminal;  // input and output are one terminal: it may be asked things
    bool inputClosed;
    InputDecoder decoder;
    KeyTracker keys;
    std::vector<InputEvent> events;  // reused from sample to sample
    int64_t lastInputMs;
    std::string output;
};

Terminal terminal{};

// ---------------------------------------------------------------- input

// Waits up to timeoutNs nanoseconds (-1: forever) for input. True when a
// read would not block (bytes or end of input). A resize or continue ends the wait
// early, so that callers see at once what it changed and wait on for the
// time left; an input that cannot be waited on (closed) counts as ended.
bool InputReady(int64_t timeoutNs) {
    const sigset_t mask = InputWaitMask();
    const Readiness ready = WaitReadable(STDIN_FILENO, timeoutNs, &mask);
    if (ready == Readiness::Failed) {
        terminal.inputClosed = true;
    }
    return ready == Readiness::Ready;
}

enum class ReadOutcome {
    Bytes,    // read and decoded
    Nothing,  // somebody else took the bytes first
    Ended,    // the end of input
};

// Reads what is waiting and decodes it. A Ctrl+C byte from a terminal (its
// signal keys off, or not the game's controlling terminal) ends the game
// as SIGINT would.
ReadOutcome ReadInput(std::vector<InputEvent>& events) {
    unsigned char bytes[READ_CHUNK];
    ssize_t count;
    do {
        count = read(STDIN_FILENO, bytes, sizeof bytes);
    } while (count < 0 && errno == EINTR);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return ReadOutcome::Nothing;
    }
    if (count <= 0) {
        terminal.inputClosed = true;
        return ReadOutcome::Ended;
    }
    terminal.lastInputMs = MonotonicMs();
    const size_t first = events.size();
    DecodeInput(terminal.decoder, bytes, static_cast<size_t>(count), events);
    if (terminal.inputIsTerminal &&
        std::any_of(events.begin() + static_cast<std::ptrdiff_t>(first), events.end(),
                    [](const InputEvent& event) { return event.key == InputKey::Interrupt; })) {
        EndAsBySignal(SIGINT);
    }
    return ReadOutcome::Bytes;
}

// Lets the rest of an escape sequence that has begun arrive, so that a key
// counts once and leaves no byte behind; a lone ESC is the Escape key.
void CompleteSequence(std::vector<InputEvent>& events) {
    const int64_t deadline = MonotonicMs() + ESCAPE_TAIL_MS;
    while (SequencePending(terminal.decoder)) {
        const int64_t left = deadline - MonotonicMs();
        if (left <= 0 || terminal.inputClosed) {
            FinishPendingInput(terminal.decoder, events);
        } else if (InputReady(left * NS_PER_MS)) {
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
        if (ReadInput(events) != ReadOutcome::Bytes) {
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

// ------------------------------------------------------ the keyboard question

// Asks the terminal for its keyboard flags; waits for the answer until the
// deadline at most. False when the terminal does not speak the keyboard
// protocol: it answers only the device attributes request that follows, or
// nothing at all. Keys typed meanwhile are dropped.
bool QueryKeyboardFlags(int64_t deadline, uint32_t& flags) {
    if (!WriteAll(STDOUT_FILENO, KEYBOARD_QUERY, QUERY_TIMEOUT_MS)) {
        return false;
    }
    bool replied = false;
    std::vector<InputEvent> events;
    for (int64_t now = MonotonicMs(); now < deadline && !terminal.inputClosed; now = MonotonicMs()) {
        if (!InputReady((deadline - now) * NS_PER_MS)) {
            continue;
        }
        events.clear();
        if (ReadInput(events) == ReadOutcome::Ended) {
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
// QUERY_TIMEOUT_MS for its answer at most. The signals are held meanwhile:
// a question asked is answered before the terminal is given back, or the
// answer would arrive at the shell's prompt.
void NegotiateKeyboard() {
    const sigset_t held = HoldSignals();
    uint32_t flags = 0;
    if (QueryKeyboardFlags(MonotonicMs() + QUERY_TIMEOUT_MS, flags) && TakeKeyboardFlags()) {
        if (QueryKeyboardFlags(MonotonicMs() + QUERY_TIMEOUT_MS, flags) && (flags & REPORT_EVENT_TYPES) != 0) {
            terminal.keys.exact = true;
        } else {
            // It answers but sends no releases: a held arrow would never let go.
            GiveKeyboardFlagsBack();
        }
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

// ------------------------------------------------------------------ output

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

void WriteControl(std::string_view sequence) {
    if (terminal.outputIsTerminal) {
        WriteOutput(sequence.data(), sequence.size());
    }
}

// The output takes no more: the terminal given back, the cause said where
// it can still be read, and a status that says it failed.
[[noreturn]] void EndOnWriteError(int error) {
    ReleaseOwnership();
    if (ErrorOutputApart()) {
        WriteAll(STDERR_FILENO, WriteErrorLine(std::strerror(error)), LAST_WRITE_MS);
    }
    _exit(EXIT_WRITE_FAILED);
}

}  // namespace

// ------------------------------------------------------------- interface

void OpenConsole() {
    terminal.inputIsTerminal = isatty(STDIN_FILENO) == 1;
    terminal.outputIsTerminal = isatty(STDOUT_FILENO) == 1;
    terminal.sameTerminal = OneTerminal();
    terminal.lastInputMs = MonotonicMs() - 60 * 1000;
    TakeOwnership(terminal.inputIsTerminal, terminal.outputIsTerminal);
    // The terminal is asked only when its answer comes back on the input.
    if (terminal.sameTerminal) {
        NegotiateKeyboard();
    }
}

void CloseConsole() {
    FlushOutput();
    ReleaseOwnership();
    if (terminal.outputIsTerminal) {
        // The shell's prompt starts on a line of its own.
        WriteAll(STDOUT_FILENO, "\r\n", LAST_WRITE_MS);
    }
}

void HideCursor() {
    TakeCursor();
}

void GoToXY(int32_t x, int32_t y) {
    char sequence[32];
    const int length = std::snprintf(sequence, sizeof sequence, CURSOR_TO_FORMAT,
                                     static_cast<int>(static_cast<int16_t>(y)) + 1,
                                     static_cast<int>(static_cast<int16_t>(x)) + 1);
    WriteControl(std::string_view(sequence, static_cast<size_t>(length)));
}

SteeringInput ReadSteering() {
    TakeTerminalIfContinued();
    if (!terminal.inputIsTerminal) {
        return SteeringInput{false, false};
    }
    if (TakeKeysLost()) {
        TrackKeyEvent(terminal.keys, InputEvent{InputKey::FocusOut, KeyAction::Press, 0});
    }
    TrackWaitingInput();
    return SampleSteering(terminal.keys);
}

void ClearScreen() {
    WriteControl(CLEAR_SCREEN);
}

void Pause(int32_t milliseconds) {
    // Sleeps waiting on the keyboard, so that keys are taken in as they
    // come (a flood of input never piles up for one sample to chew through).
    const int64_t deadline = MonotonicNs() + static_cast<int64_t>(milliseconds) * NS_PER_MS;
    for (int64_t left = deadline - MonotonicNs(); left > 0; left = deadline - MonotonicNs()) {
        TakeTerminalIfContinued();
        if (terminal.inputIsTerminal && !terminal.inputClosed) {
            if (InputReady(left)) {
                TrackWaitingInput();
            }
        } else {
            const timespec rest = TimespecOfNs(left);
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
    const bool written = WriteAll(STDOUT_FILENO, terminal.output, -1);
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
    return TakeScreenSpoiled();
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
            const sigset_t mask = InputWaitMask();
            WaitReadable(-1, timeoutMs * NS_PER_MS, &mask);
        }
        return ScreenChanged() ? ConsoleInput::Changed : ConsoleInput::Closed;
    }
    if (!InputReady(timeoutMs < 0 ? -1 : timeoutMs * NS_PER_MS)) {
        if (ScreenChanged()) {
            return ConsoleInput::Changed;
        }
        return terminal.inputClosed ? ConsoleInput::Closed : ConsoleInput::None;
    }
    std::vector<InputEvent>& events = terminal.events;
    events.clear();
    switch (ReadInput(events)) {
    case ReadOutcome::Ended:
        return ConsoleInput::Closed;
    case ReadOutcome::Nothing:
        return ConsoleInput::None;
    case ReadOutcome::Bytes:
        break;
    }
    if (!terminal.inputIsTerminal) {
        return ConsoleInput::KeyPress;  // any byte is a key
    }
    CompleteSequence(events);
    // Keys typed here never steer, but an arrow let go here is up when the
    // race goes on.
    for (const InputEvent& event : events) {
        if (event.action == KeyAction::Release || event.key == InputKey::FocusOut) {
            TrackKeyEvent(terminal.keys, event);
        }
    }
    return HasKeyPress(events) ? ConsoleInput::KeyPress : ConsoleInput::Activity;
}
