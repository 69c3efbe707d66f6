// The console layer on a POSIX terminal: the bytes in and out, and the
// console.h functions. Who holds the terminal (its settings, the keyboard
// flags, the cursor, job control) is terminal_ownership_posix.cpp's; the
// signals are signals_posix.cpp's; the waits and writes on descriptors
// are descriptors_posix.cpp's.
//
// Output goes to standard output through one buffer, written with write(2)
// at each flush. Control sequences are written only when standard output is
// a terminal, so a pipe or a file gets exactly the text of the screens.
// Input is read from standard input in non-canonical, no-echo mode, with the
// signal keys left on where the terminal is the game's controlling terminal.
// Where input and output are one terminal, it is asked to report key
// release events, and asked at once whether it does; the answers come in
// with the keys, and are read as they come. From the answer that says so
// on, an arrow counts as held exactly while it is down; before it, in
// terminals that do not report releases, and after a continue until the
// terminal answers again, a press or autorepeat since the last sample
// counts (console/key_tracker.h).
//
// Escape sequences, all of them:
//
//   written here (the bytes stand in console/escape_sequences.h)
//   ESC [ 2 J  ESC [ H          erase the screen (not the scrollback), cursor home
//   ESC [ row ; col H           cursor to a row and column, from 1
//
//   written by terminal_ownership_posix.cpp
//   ESC [ ? 25 l / ESC [ ? 25 h hide / show the cursor
//   ESC [ > 2 u                 push keyboard flags: report key release events
//   ESC [ ? u  ESC [ c          after the push: which flags are in force? The
//                               attributes request closes the question
//   ESC [ < u                   pop those flags again
//   ESC [ c                     after a pop, to a terminal that reports
//                               releases: what came before its answer is the game's
//
//   read (console/input_decoder.cpp)
//   ESC [ D, ESC [ C            left, right arrow (ESC O D / ESC O C in
//                               application cursor mode)
//   ESC [ 1 ; mods : event D    an arrow with its event: 1 press, 2 repeat,
//                               3 release (only while the flags are pushed)
//   ESC [ code ; mods : event u another key with its event (the same)
//   ESC [ I, ESC [ O            focus in, focus out (where another program
//                               left focus reports on)
//   ESC [ ? flags u             the answer to ESC [ ? u
//   ESC [ ? ... c               the answer to ESC [ c
//   Ctrl+C (0x03)               quit, where the terminal sends it as a byte
//   anything else               one other key (or nothing, for mouse reports)

#include "console/console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/descriptors_posix.h"
#include "console/escape_sequences.h"
#include "console/input_decoder.h"
#include "console/key_tracker.h"
#include "console/monotonic_clock.h"
#include "console/signals_posix.h"
#include "console/terminal_ownership_posix.h"
#include "console/write_error.h"

namespace {

// ------------------------------------------------------------ constants

// How long the rest of an escape sequence may take to arrive.
const int ESCAPE_TAIL_MS = 50;
// How long the last few bytes written on the way out (the line end at the
// close, the cause of a failed write) may wait for their descriptor.
const int LAST_WRITE_MS = 1000;

const size_t READ_CHUNK = INPUT_READ_SIZE;
// At most this much input is read at a time, so a flood cannot stall a
// tick; the rest is read during the pause.
const size_t MAX_READ_PER_SAMPLE = 64 * 1024;
// More input than this from one sample to the next is a flood (a paste,
// a program), not a player: the pauses then read it as it comes, so the
// sender is not held up. A player's keys make a few dozen bytes a tick.
const size_t FLOOD_BYTES = 1024;

// ---------------------------------------------------------------- state

// What the console keeps of the keyboard. Whether the descriptors are
// terminals is the ownership's (Facts()).
struct Keyboard {
    bool inputClosed;
    InputDecoder decoder;
    KeyTracker keys;
    std::vector<InputEvent> events;  // reused from read to read
    int64_t lastKeyMs;
    size_t bytesSinceSample;  // read since the last ReadSteering
    bool flooding;            // more than FLOOD_BYTES came before that one
};

Keyboard keyboard{};
std::string output;

// ---------------------------------------------------------------- input
// One reader for every wait. Its caller says what keys mean now.

enum class KeyUse {
    Steering,  // the race: every key is tracked for the next sample
    Nothing,   // keys do not steer; an arrow let go is up afterwards
    Closing,   // as Nothing, and a key going down anew is reported
};

KeyUse UseOf(KeysMean keys) {
    return keys == KeysMean::Closing ? KeyUse::Closing : KeyUse::Nothing;
}

// What the reads took in.
struct Intake {
    bool ended;     // the end of input: no more will come
    bool keyPress;  // a key went down anew
    bool keys;      // any key at all
    size_t bytes;   // how many were read
};

// What the events mean under `use`: keys tracked or dropped, Ctrl+C as a
// byte (the terminal made no signal of it) ending the game as SIGINT
// would. The terminal's answers say in which form the keys after them
// come.
void TakeEvents(KeyUse use, const std::vector<InputEvent>& events, Intake& intake) {
    for (const InputEvent& event : events) {
        switch (event.key) {
        case InputKey::Interrupt:
            EndAsBySignal(SIGINT);
        case InputKey::KeyboardFlagsReply:
        case InputKey::DeviceAttributesReply:
            FollowKeyForm(keyboard.keys, NoteAnswer(event));
            continue;
        case InputKey::ModeReply:
            continue;  // an answer to another program's question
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

// True when a read would not block now.
bool InputWaiting() {
    return WaitReadable(InputFd(), 0, nullptr) == Readiness::Ready;
}

// Keys read from now on may have been typed while the terminal had the
// flags given back (a stop): they count as a plain terminal's, every arrow
// up, until the terminal answers the question asked again.
void ForgetKeyForm() {
    ForgetHeldKeys(keyboard.keys);
    keyboard.keys.exact = false;
}

// Takes the terminal again if continued; the key form is then forgotten.
void RetakeIfContinued() {
    TakeTerminalIfContinued();
    if (KeysMayBeLost()) {
        ForgetKeyForm();
    }
}

// One read of what is waiting (a read would not block), taken in. The read
// itself lets every signal in (a stop may fall in it, and a read from the
// background stops the game until continued); what it brought is taken in
// with the signals held. A giving back that comes in between (Ctrl+Z)
// takes the answers in it in itself: the keys in it were typed before the
// stop, and are dropped.
void ReadInput(KeyUse use, Intake& intake) {
    if (!InputWaiting()) {
        return;  // nothing to read: a read of standard input would block
    }
    unsigned char* bytes = StartInputRead();
    const long count = ReadWaiting(InputFd(), bytes, READ_CHUNK);
    HeldSignals held;
    const bool taken = InputTakenIn();
    if (RetakePending()) {
        ForgetKeyForm();  // continued, and not yet taken again
    }
    if (count < 0) {
        return;  // a signal, or somebody else took the bytes first
    }
    if (count == 0) {
        keyboard.inputClosed = true;
        intake.ended = true;
        return;
    }
    intake.bytes += static_cast<size_t>(count);
    keyboard.bytesSinceSample += static_cast<size_t>(count);
    if (!Facts().inputIsTerminal) {
        intake.keyPress = true;  // any byte is a key, and none is held
        return;
    }
    std::vector<InputEvent>& events = keyboard.events;
    events.clear();
    DecodeInput(keyboard.decoder, bytes, static_cast<size_t>(count), events);
    if (!taken) {
        return;
    }
    Intake once{};
    TakeEvents(use, events, once);
    if (once.keys) {
        keyboard.lastKeyMs = MonotonicMs();
    }
    intake.keys = intake.keys || once.keys;
    intake.keyPress = intake.keyPress || once.keyPress;
}

// Reads what is waiting, without blocking, up to the flood cap: a read
// that fills the buffer may have left more behind.
void ReadWaitingInput(KeyUse use, Intake& intake) {
    size_t before = intake.bytes;
    do {
        before = intake.bytes;
        ReadInput(use, intake);
    } while (!intake.ended && intake.bytes - before == READ_CHUNK && intake.bytes < MAX_READ_PER_SAMPLE &&
             InputWaiting());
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
        } else if (WaitReadable(InputFd(), left * NS_PER_MS, nullptr) == Readiness::Ready) {
            ReadInput(use, intake);
        }
    }
}

// What one wait saw.
enum class WaitResult { TimeUp, Input, ScreenChanged, Closed };

// The one wait for input every wait loops over: the terminal taken again
// if continued, then up to timeoutNs (-1: no limit) for input or a change
// of the screen, which it leaves for ScreenChanged to answer. Input that
// is not a terminal holds no key: it is read only when `readAny` (a key
// would close the wait, and any byte is then one). A player's steering
// keys do not end a wait: the race's pause sleeps through them and
// ReadSteering reads them when it samples, so a tick wakes once however
// many keys come. A flood is read as it comes.
WaitResult WaitOnce(int64_t timeoutNs, KeyUse use, bool readAny, Intake& intake) {
    RetakeIfContinued();
    if (ScreenChangePending()) {
        return WaitResult::ScreenChanged;
    }
    const bool reading = !keyboard.inputClosed && (Facts().inputIsTerminal || readAny);
    const bool watching = reading && (use != KeyUse::Steering || keyboard.flooding);
    const Readiness end = WaitForInput(watching ? InputFd() : -1, timeoutNs);
    if (end == Readiness::Ready && watching) {
        // What came is read first: a hangup ends the input before the
        // continue that comes with it would draw on a terminal gone.
        ReadWaitingInput(use, intake);
        if (use != KeyUse::Steering) {
            CompleteSequence(use, intake);  // a flood's cut sequence waits for the next read
        }
        return intake.ended ? WaitResult::Closed : WaitResult::Input;
    }
    if (end == Readiness::Failed && watching) {
        keyboard.inputClosed = true;  // a descriptor that cannot be waited on
    }
    if (end != Readiness::TimedOut && reading && !watching) {
        // Woken by a signal (a continue, a resize): the input is read as
        // it stands, for the same reason.
        ReadWaitingInput(use, intake);
    }
    RetakeIfContinued();
    if (ScreenChangePending()) {
        return WaitResult::ScreenChanged;
    }
    return keyboard.inputClosed && reading ? WaitResult::Closed : WaitResult::TimeUp;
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
    GiveTerminalBack();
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
    TakeKeyboardFlags();
}

void CloseConsole() {
    FlushOutput();
    GiveTerminalBack();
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
    RetakeIfContinued();
    if (!Facts().inputIsTerminal) {
        return SteeringInput{false, false};
    }
    // The keys that came since the last sample, read now: a tick wakes
    // only once, however many keys come during its pause.
    if (!keyboard.inputClosed) {
        Intake intake{};
        ReadWaitingInput(KeyUse::Steering, intake);
    }
    keyboard.flooding = keyboard.bytesSinceSample > FLOOD_BYTES;
    keyboard.bytesSinceSample = 0;
    return SampleSteering(keyboard.keys);
}

void ClearScreen() {
    WriteControl(CLEAR_SCREEN);
}

bool Pause(int32_t milliseconds) {
    // Sleeps through a player's keys: they wait in the terminal's input
    // queue for ReadSteering. A flood is read as it comes.
    const int64_t deadline = MonotonicNs() + static_cast<int64_t>(milliseconds) * NS_PER_MS;
    for (int64_t left = deadline - MonotonicNs(); left > 0; left = deadline - MonotonicNs()) {
        Intake intake{};
        if (WaitOnce(left, KeyUse::Steering, false, intake) == WaitResult::ScreenChanged) {
            return false;
        }
    }
    // Stopped for longer than the pause: what the continue changed is seen
    // before anything is drawn.
    TakeTerminalIfContinued();
    return !ScreenChangePending();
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
    const KeyUse use = UseOf(keys);
    Intake intake{};
    switch (WaitOnce(timeoutMs < 0 ? -1 : timeoutMs * NS_PER_MS, use, keys == KeysMean::Closing, intake)) {
    case WaitResult::ScreenChanged:
        ScreenChanged();
        return ConsoleInput::ScreenChanged;
    case WaitResult::Closed:
        return ConsoleInput::Closed;
    case WaitResult::Input:
        if (intake.keyPress && keys == KeysMean::Closing) {
            return ConsoleInput::KeyPress;
        }
        return intake.keys || intake.keyPress ? ConsoleInput::Activity : ConsoleInput::None;
    case WaitResult::TimeUp:
        break;
    }
    return ConsoleInput::None;
}
