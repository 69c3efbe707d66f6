// The console layer on a POSIX terminal.
//
// Output goes to standard output through one buffer, written with write(2)
// at each flush. Control sequences (cursor, clear) are written only when
// standard output is a terminal, so a pipe or a file gets exactly the text
// of the screens. Input is read from standard input in non-canonical,
// no-echo mode, with the signal keys left on; every way out puts the
// terminal's settings back and shows the cursor again.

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
#include <termios.h>
#include <unistd.h>

#include "console/input_decoder.h"

namespace {

// ---------------------------------------------------------------- state

const char SHOW_CURSOR[] = "\x1b[?25h";
const char HIDE_CURSOR[] = "\x1b[?25l";
const char CLEAR_SCREEN[] = "\x1b[2J\x1b[H";

// Before the final wait, keys are discarded for at least this long after
// the game-over screen appears...
const int64_t DISCARD_MIN_MS = 500;
// ...and until no byte has arrived for this long, longer than the usual
// autorepeat delay, so that an arrow still held at the crash cannot end
// the wait with its first repeat.
const int64_t DISCARD_QUIET_MS = 750;
// How long the rest of an escape sequence may take to arrive.
const int ESCAPE_TAIL_MS = 50;

const size_t READ_CHUNK = 4096;
// At most this much input is decoded per sample, so a flood cannot stall a tick.
const size_t MAX_READ_PER_SAMPLE = 1 << 20;

struct Terminal {
    bool inputIsTerminal;
    bool outputIsTerminal;
    bool settingsChanged;
    bool inputClosed;
    termios savedSettings;
    InputDecoder decoder;
    KeyTracker keys;
    int64_t lastInputMs;
    std::string output;
};

Terminal terminal{};

// ------------------------------------------------------ low-level helpers

int64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Async-signal-safe: writes all of it or gives up on the first error.
bool WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t written = write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// Async-signal-safe: the terminal as it was found, cursor shown.
void RestoreTerminal() {
    if (terminal.outputIsTerminal) {
        WriteAll(STDOUT_FILENO, SHOW_CURSOR, sizeof SHOW_CURSOR - 1);
    }
    if (terminal.settingsChanged) {
        tcsetattr(STDIN_FILENO, TCSANOW, &terminal.savedSettings);
    }
}

const int EXIT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// Puts the terminal back, then ends the process by the same signal so that
// the parent sees the usual status. Only async-signal-safe calls.
void OnExitSignal(int signalNumber) {
    const int savedErrno = errno;
    RestoreTerminal();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
    errno = savedErrno;
}

void InstallSignalHandlers() {
    struct sigaction action{};
    action.sa_handler = OnExitSignal;
    sigemptyset(&action.sa_mask);
    // SA_NODEFER lets the re-raised signal act at once, inside the handler.
    action.sa_flags = SA_NODEFER;
    for (int signalNumber : EXIT_SIGNALS) {
        sigaction(signalNumber, &action, nullptr);
    }
}

// Waits up to timeoutMs (-1: forever) for input. True when a read would
// not block (bytes or end of input); an input that cannot be polled counts
// as closed.
bool InputReady(int timeoutMs) {
    pollfd descriptor{STDIN_FILENO, POLLIN, 0};
    for (;;) {
        const int ready = poll(&descriptor, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || (descriptor.revents & POLLNVAL) != 0) {
            terminal.inputClosed = true;
            return false;
        }
        return ready > 0;
    }
}

// Reads what is waiting and decodes it. Returns false at end of input.
bool ReadInput(std::vector<InputEvent>& events) {
    unsigned char bytes[READ_CHUNK];
    ssize_t count;
    do {
        count = read(STDIN_FILENO, bytes, sizeof bytes);
    } while (count < 0 && errno == EINTR);
    if (count <= 0) {
        terminal.inputClosed = true;
        return false;
    }
    terminal.lastInputMs = NowMs();
    DecodeInput(terminal.decoder, bytes, static_cast<size_t>(count), events);
    return true;
}

// Reads every byte waiting now, without blocking, up to the flood cap.
void DrainInput(std::vector<InputEvent>& events) {
    size_t total = 0;
    while (!terminal.inputClosed && total < MAX_READ_PER_SAMPLE && InputReady(0)) {
        if (!ReadInput(events)) {
            break;
        }
        total += READ_CHUNK;
    }
}

// Lets the rest of an escape sequence that has begun arrive, so that a key
// counts once and leaves no byte behind; a lone ESC is the Escape key.
void CompleteSequence(std::vector<InputEvent>& events) {
    while (SequencePending(terminal.decoder) && !terminal.inputClosed) {
        if (!InputReady(ESCAPE_TAIL_MS) || !ReadInput(events)) {
            FinishPendingInput(terminal.decoder, events);
        }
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

    InstallSignalHandlers();

    if (terminal.inputIsTerminal && tcgetattr(STDIN_FILENO, &terminal.savedSettings) == 0) {
        termios raw = terminal.savedSettings;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        terminal.settingsChanged = true;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
}

void CloseConsole() {
    FlushOutput();
    RestoreTerminal();
    terminal.settingsChanged = false;
    if (terminal.outputIsTerminal) {
        // The shell's prompt starts on a line of its own.
        WriteAll(STDOUT_FILENO, "\r\n", 2);
    }
}

void HideCursor() {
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
    std::vector<InputEvent> events;
    DrainInput(events);
    for (const InputEvent& event : events) {
        TrackKeyEvent(terminal.keys, event);
    }
    return SampleSteering(terminal.keys);
}

void ClearScreen() {
    WriteControl(CLEAR_SCREEN, sizeof CLEAR_SCREEN - 1);
}

void Pause(int32_t milliseconds) {
    if (milliseconds <= 0) {
        return;
    }
    timespec remaining{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

void WaitForKey() {
    if (!terminal.inputIsTerminal) {
        // Any byte, or the end of input, ends the wait.
        char byte;
        while (read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
        }
        return;
    }

    // Keys typed during the race, and the autorepeat of an arrow still held
    // at the crash, must not dismiss the screen before anyone has read it.
    std::vector<InputEvent> events;
    const int64_t shownMs = NowMs();
    while (!terminal.inputClosed) {
        const int64_t now = NowMs();
        const int64_t until = std::max(shownMs + DISCARD_MIN_MS, terminal.lastInputMs + DISCARD_QUIET_MS);
        if (now >= until) {
            break;
        }
        if (InputReady(static_cast<int>(until - now))) {
            events.clear();
            if (!ReadInput(events)) {
                return;
            }
        }
    }
    if (terminal.inputClosed) {
        return;
    }
    events.clear();
    CompleteSequence(events);

    // Now the next key press ends the wait.
    while (!terminal.inputClosed) {
        events.clear();
        if (InputReady(-1) && ReadInput(events)) {
            CompleteSequence(events);
            if (HasKeyPress(events)) {
                return;
            }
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
    if (!written && (errno == EPIPE || errno == EIO || errno == EBADF)) {
        // Nobody reads what we write any more: end quietly, terminal restored.
        RestoreTerminal();
        signal(SIGPIPE, SIG_DFL);
        raise(SIGPIPE);
        _exit(0);
    }
}
