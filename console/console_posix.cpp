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
//   written here (the bytes stand in console/escape_sequences.h)
//   ESC [ 2 J  ESC [ H          erase the screen (not the scrollback), cursor home
//   ESC [ row ; col H           cursor to a row and column, from 1
//   ESC [ ? 1004 $ p            are focus reports on already?
//   ESC [ ? u                   keyboard protocol: which flags are in force?
//   ESC [ c                     device attributes: every terminal answers this
//
//   written by terminal_ownership_posix.cpp
//   ESC [ ? 25 l / ESC [ ? 25 h hide / show the cursor
//   ESC [ > 2 u                 push keyboard flags: report key release events
//   ESC [ < u                   pop those flags again
//   ESC [ ? 1004 h / l          report focus in and out / stop reporting it
//   ESC [ c                     after a pop: what came before its answer is
//                               the game's
//
//   read (console/input_decoder.cpp)
//   ESC [ D, ESC [ C            left, right arrow (ESC O D / ESC O C in
//                               application cursor mode)
//   ESC [ 1 ; mods : event D    an arrow with its event: 1 press, 2 repeat,
//                               3 release (only while the flags are pushed)
//   ESC [ I, ESC [ O            focus in, focus out
//   ESC [ ? flags u             the answer to ESC [ ? u
//   ESC [ ? ... c               the answer to ESC [ c
//   ESC [ ? 1004 ; state $ y    the answer to ESC [ ? 1004 $ p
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

// What the console keeps of the terminal. Whether the descriptors are
// terminals is the ownership's (Facts()).
struct Keyboard {
    bool inputClosed;
    InputDecoder decoder;
    KeyTracker keys;
    std::vector<InputEvent> events;  // reused from read to read
    int64_t lastKeyMs;
};

Keyboard keyboard{};
std::string output;

// ---------------------------------------------------------------- input
// One reader for every wait. Its caller says what keys mean now.

enum class KeyUse {
    Steering,  // the race: every key is tracked for the next sample
    Dropped,   // keys do not steer; an arrow let go is up afterwards
    Closing,   // as Dropped, and a key going down anew is reported
};

// What one read took in.
struct Intake {
    bool ended;     // the end of input: no more will come
    bool keyPress;  // a key went down anew
    bool keys;      // any key at all
    bool flagsReply;
    uint32_t flags;
    bool focusReportsOn;
    bool attributesReply;
};

// What the events mean under `use`: keys tracked or dropped, answers to
// the game's questions accounted for, Ctrl+C as a byte (the terminal made
// no signal of it) ending the game as SIGINT would.
void TakeEvents(KeyUse use, const std::vector<InputEvent>& events, Intake& intake) {
    for (const InputEvent& event : events) {
        switch (event.key) {
        case InputKey::Interrupt:
            EndAsBySignal(SIGINT);
        case InputKey::KeyboardFlagsReply:
            intake.flagsReply = true;
            intake.flags = event.flags;
            continue;
        case InputKey::ModeReply:
            intake.focusReportsOn = event.flags == 1 || event.flags == 3;
            continue;
        case InputKey::DeviceAttributesReply:
            intake.attributesReply = true;
            AnswerArrived();
            continue;
        default:
            break;
        }
        intake.keys = true;
        const bool letGo = event.action == KeyAction::Release || event.key == InputKey::FocusOut;
        if (use == KeyUse::Steering || letGo) {
            TrackKeyEvent(keyboard.keys, event);
        }
        if (event.action == KeyAction::Press && event.key != InputKey::FocusIn && event.key != InputKey::FocusOut) {
            intake.keyPress = true;
        }
    }
}

// One read of what is waiting (a read would not block), and what it means.
Intake ReadInput(KeyUse use) {
    Intake intake{};
    unsigned char bytes[READ_CHUNK];
    const ssize_t count = read(STDIN_FILENO, bytes, sizeof bytes);
    if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
        return intake;  // a signal, or somebody else took the bytes first
    }
    if (count <= 0) {
        keyboard.inputClosed = true;
        intake.ended = true;
        return intake;
    }
    if (!Facts().inputIsTerminal) {
        intake.keyPress = true;  // any byte is a key, and none is held
        return intake;
    }
    std::vector<InputEvent>& events = keyboard.events;
    events.clear();
    DecodeInput(keyboard.decoder, bytes, static_cast<size_t>(count), events);
    TakeEvents(use, events, intake);
    if (intake.keys) {
        keyboard.lastKeyMs = MonotonicMs();
    }
    return intake;
}

void Merge(Intake& into, const Intake& from) {
    into.ended = into.ended || from.ended;
    into.keyPress = into.keyPress || from.keyPress;
    into.keys = into.keys || from.keys;
    if (from.flagsReply) {
        into.flagsReply = true;
        into.flags = from.flags;
    }
    into.focusReportsOn = into.focusReportsOn || from.focusReportsOn;
    into.attributesReply = into.attributesReply || from.attributesReply;
}

// Waits up to timeoutNs (-1: no limit) for input; true when a read would
// not block. A resize or continue may end the wait early (the caller looks
// at what it changed at its own time).
bool InputReady(int64_t timeoutNs) {
    return WaitForInput(STDIN_FILENO, timeoutNs, false) == WaitEnd::Readable;
}

// Lets the rest of an escape sequence that has begun arrive, so that a key
// counts once and leaves no byte behind; a lone ESC is the Escape key.
void CompleteSequence(KeyUse use, Intake& intake) {
    const int64_t deadline = MonotonicMs() + ESCAPE_TAIL_MS;
    while (SequencePending(keyboard.decoder)) {
        const int64_t left = deadline - MonotonicMs();
        if (left <= 0 || keyboard.inputClosed) {
            std::vector<InputEvent> cut;
            FinishPendingInput(keyboard.decoder, cut);
            TakeEvents(use, cut, intake);
        } else if (InputReady(left * NS_PER_MS)) {
            Merge(intake, ReadInput(use));
        }
    }
}

// Reads everything waiting now, without blocking, up to the flood cap.
Intake ReadWaitingInput(KeyUse use) {
    Intake intake{};
    size_t total = 0;
    while (!keyboard.inputClosed && total < MAX_READ_PER_SAMPLE && InputReady(0)) {
        const Intake once = ReadInput(use);
        Merge(intake, once);
        if (once.ended) {
            break;
        }
        total += READ_CHUNK;
    }
    return intake;
}

// ------------------------------------------------------ the keyboard question

// Asks the terminal the start-up question and waits for the answer until
// the deadline at most: the answers that came, the device attributes reply
// that every terminal gives marking their end. A later answer is taken in
// by the reads that follow, or before the terminal is given back.
Intake Ask(std::string_view question, int64_t deadline) {
    Intake answers{};
    if (!AskTerminal(question.data(), question.size())) {
        return answers;
    }
    for (int64_t now = MonotonicMs(); now < deadline && !answers.attributesReply && !keyboard.inputClosed;
         now = MonotonicMs()) {
        if (InputReady((deadline - now) * NS_PER_MS)) {
            Merge(answers, ReadInput(KeyUse::Dropped));
        }
    }
    return answers;
}

// Where the terminal speaks the keyboard protocol, asks it for key release
// events and checks that it turned them on; each question waits
// QUERY_TIMEOUT_MS for its answer at most.
void NegotiateKeyboard() {
    const std::string question = std::string(FOCUS_REPORTS_QUERY) + std::string(KEYBOARD_QUERY);
    const Intake first = Ask(question, MonotonicMs() + QUERY_TIMEOUT_MS);
    if (!first.flagsReply || !first.attributesReply || !TakeKeyboardFlags(first.focusReportsOn)) {
        return;
    }
    const Intake second = Ask(KEYBOARD_QUERY, MonotonicMs() + QUERY_TIMEOUT_MS);
    if (second.flagsReply && (second.flags & REPORT_EVENT_TYPES) != 0) {
        keyboard.keys.exact = true;
    } else {
        // It answers but sends no releases: a held arrow would never let go.
        GiveKeyboardFlagsBack();
    }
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
    if (Facts().outputTakesControls) {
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
    keyboard.lastKeyMs = MonotonicMs() - 60 * 1000;
    TakeOwnership();
    // The terminal is asked only when its answer comes back on the input.
    if (Facts().oneTerminal) {
        NegotiateKeyboard();
    }
}

void CloseConsole() {
    FlushOutput();
    ReleaseOwnership();
    if (Facts().outputTakesControls) {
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
    if (!Facts().inputIsTerminal) {
        return SteeringInput{false, false};
    }
    if (KeysMayBeLost()) {
        TrackKeyEvent(keyboard.keys, InputEvent{InputKey::FocusOut, KeyAction::Press, 0});
    }
    ReadWaitingInput(KeyUse::Steering);
    return SampleSteering(keyboard.keys);
}

void ClearScreen() {
    WriteControl(CLEAR_SCREEN);
}

bool Pause(int32_t milliseconds) {
    // Waits on the keyboard, so that keys are taken in as they come (a
    // flood of input never piles up for one sample to chew through); input
    // that is not a terminal holds no key and is not read.
    const bool reading = Facts().inputIsTerminal;
    const int64_t deadline = MonotonicNs() + static_cast<int64_t>(milliseconds) * NS_PER_MS;
    for (int64_t left = deadline - MonotonicNs(); left > 0; left = deadline - MonotonicNs()) {
        TakeTerminalIfContinued();
        if (ScreenChanged()) {
            return false;
        }
        const bool listening = reading && !keyboard.inputClosed;
        if (WaitForInput(listening ? STDIN_FILENO : -1, left, true) == WaitEnd::Readable) {
            ReadWaitingInput(KeyUse::Steering);
        }
    }
    return true;
}

void WriteOutput(const char* text, size_t length) {
    output.append(text, length);
}

void FlushOutput() {
    if (output.empty()) {
        return;
    }
    TakeTerminalIfContinued();
    // Waits while the terminal's output is stopped (Ctrl+S), and while a
    // non-blocking descriptor is full: neither is an error.
    const bool written = WriteAll(STDOUT_FILENO, output, -1);
    const int error = errno;
    output.clear();
    if (!written) {
        EndOnWriteError(error);
    }
}

bool WindowSize(int32_t& columns, int32_t& rows) {
    winsize size{};
    if (!Facts().outputTakesControls || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 ||
        size.ws_row == 0) {
        return false;
    }
    columns = size.ws_col;
    rows = size.ws_row;
    return true;
}

int64_t ClockMs() {
    return MonotonicMs();
}

int64_t LastInputMs() {
    const KeyTracker& keys = keyboard.keys;
    if (keys.exact && (keys.leftDown || keys.rightDown)) {
        return MonotonicMs();
    }
    return keyboard.lastKeyMs;
}

ConsoleInput AwaitInput(int32_t timeoutMs, KeysMean keys) {
    TakeTerminalIfContinued();
    if (ScreenChanged()) {
        return ConsoleInput::ScreenChanged;
    }
    // Nothing more will come, or nothing to read yet: a bounded wait still
    // waits, so that its caller does not spin, but a resize ends it early.
    const bool reading = !keyboard.inputClosed && (Facts().inputIsTerminal || keys == KeysMean::Closing);
    const WaitEnd end = WaitForInput(reading ? STDIN_FILENO : -1, timeoutMs < 0 ? -1 : timeoutMs * NS_PER_MS, true);
    if (end == WaitEnd::Readable) {
        // What came is read first: a hangup ends the input before the
        // continue that comes with it would draw on a terminal gone.
        const KeyUse use = keys == KeysMean::Closing ? KeyUse::Closing : KeyUse::Dropped;
        Intake intake = ReadInput(use);
        CompleteSequence(use, intake);
        if (intake.ended) {
            return ConsoleInput::Closed;
        }
        if (intake.keyPress && keys == KeysMean::Closing) {
            return ConsoleInput::KeyPress;
        }
        return intake.keys || intake.keyPress ? ConsoleInput::Activity : ConsoleInput::None;
    }
    if (end == WaitEnd::Failed && reading) {
        keyboard.inputClosed = true;  // a descriptor that cannot be waited on
    }
    TakeTerminalIfContinued();
    if (ScreenChanged()) {
        return ConsoleInput::ScreenChanged;
    }
    return keyboard.inputClosed ? ConsoleInput::Closed : ConsoleInput::None;
}
