// The console layer on the Windows console (conhost, Windows Terminal).
//
// Output goes to standard output through one buffer, written with WriteFile
// at each flush, exactly as the game wrote it ("\n" line ends). The cursor
// and the screen are driven with the console's own functions on the standard
// output handle, looked up at each use and never closed; when standard
// output is not a console those calls fail and only the text is written.
// The arrows are sampled with GetAsyncKeyState during the race; the waits
// read the console's input events instead. The pause between ticks is
// Sleep, on a 1 ms timer period asked for from OpenConsole to the end (the
// system's default period of about 15.6 ms would stretch every tick). Every
// way out shows the cursor again, throws away the keys typed during the race
// so that they do not reach the shell, and gives the timer period back:
// CloseConsole, Ctrl+C, Ctrl+Break or closing the window through a console
// control handler, and output that takes no more (status 1, the cause on
// standard error).

#include "console/console.h"
#include "console/monotonic_clock.h"
#include "console/write_error.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <mmsystem.h>

namespace {

// ------------------------------------------------------------ constants

const DWORD HIDDEN_CURSOR_SIZE = 100;

// The timer period for Sleep while the game runs, in milliseconds.
const UINT TIMER_PERIOD_MS = 1;

// The longest a wait goes without looking at the window's size and the
// arrows again: neither of them wakes a wait on the input handle.
const int32_t WAIT_SLICE_MS = 50;

const DWORD MAX_WRITE = 1 << 20;
// A write that takes nothing without failing is tried again this many
// times, this far apart, before the output counts as gone. More patient
// than the POSIX backend's 3 immediate tries, on purpose: there a full
// non-blocking output fails with EAGAIN and is waited on until it has
// room, so a write that takes nothing is a device at fault. Here a pipe in
// non-blocking mode that is full succeeds with nothing taken, and a
// handle has no wait for room: the pauses (0.1 s in all) give the reader
// time to drain it.
const int EMPTY_WRITE_RETRIES = 20;
const DWORD EMPTY_WRITE_PAUSE_MS = 5;

// ---------------------------------------------------------------- state

struct WindowsConsole {
    bool cursorFound;  // foundCursor was read at OpenConsole
    CONSOLE_CURSOR_INFO foundCursor;
    std::string output;
    // The visible window's size when ScreenChanged or AwaitInput last
    // looked (0 x 0: not known yet).
    int32_t knownColumns;
    int32_t knownRows;
    int64_t lastInputMs;
    // Keys seen going down and not yet up, by virtual key code: a key-down
    // for one of them is an autorepeat.
    std::array<bool, 256> keyDown;
};

WindowsConsole console{};

// Set while the game holds the TIMER_PERIOD_MS timer period; the control
// handler's thread and the game's may both give it back, only one does.
std::atomic<bool> timerPeriodHeld{false};

// ------------------------------------------------------ low-level helpers

bool InputIsConsole() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != FALSE;
}

bool OutputIsConsole() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != FALSE;
}

// Only the most significant bit: the key is down now. The low bit ("pressed
// since the last query") is ignored.
bool KeyDownNow(int virtualKey) {
    return (static_cast<unsigned short>(GetAsyncKeyState(virtualKey)) & 0x8000u) != 0;
}

bool ArrowHeld() {
    return KeyDownNow(VK_LEFT) || KeyDownNow(VK_RIGHT);
}

bool VisibleWindow(int32_t& columns, int32_t& rows) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        return false;
    }
    columns = info.srWindow.Right - info.srWindow.Left + 1;
    rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    return true;
}

// True when the visible window's size is not the one known; takes the new
// size as known. A first look only learns the size.
bool WindowResized() {
    int32_t columns = 0;
    int32_t rows = 0;
    if (!VisibleWindow(columns, rows)) {
        return false;
    }
    const bool known = console.knownColumns != 0 || console.knownRows != 0;
    const bool resized = known && (columns != console.knownColumns || rows != console.knownRows);
    console.knownColumns = columns;
    console.knownRows = rows;
    return resized;
}

// The cursor as OpenConsole found it, and shown. Safe to call from the
// control handler's thread: it only reads what OpenConsole wrote before the
// handler was installed.
void RestoreCursor() {
    if (!console.cursorFound) {
        return;
    }
    CONSOLE_CURSOR_INFO shown = console.foundCursor;
    shown.bVisible = TRUE;
    SetConsoleCursorInfo(GetStdHandle(STD_OUTPUT_HANDLE), &shown);
}

void TakeTimerPeriod() {
    if (!timerPeriodHeld.exchange(true) && timeBeginPeriod(TIMER_PERIOD_MS) != TIMERR_NOERROR) {
        timerPeriodHeld = false;
    }
}

void GiveTimerPeriodBack() {
    if (timerPeriodHeld.exchange(false)) {
        timeEndPeriod(TIMER_PERIOD_MS);
    }
}

// What every way out leaves behind: the cursor shown, no key typed during
// the race left over for the shell, the system's timer period. Safe to call
// from the control handler's thread.
void GiveBack() {
    RestoreCursor();
    FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
    GiveTimerPeriodBack();
}

// The system's words for an error, without the line end they come with.
std::string SystemMessage(DWORD error) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message;
    if (length > 0 && text != nullptr) {
        message.assign(text, length);
    }
    LocalFree(text);
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n')) {
        message.pop_back();
    }
    if (message.empty()) {
        message = "error " + std::to_string(error);
    }
    return message;
}

// The output takes no more: give the console back, say why on standard
// error (unless that is the very output that failed, or there is none) and
// end with status 1.
[[noreturn]] void EndOnWriteError(HANDLE output, DWORD error) {
    GiveBack();
    const HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
    if (errors != nullptr && errors != INVALID_HANDLE_VALUE && errors != output) {
        const std::string line = WriteErrorLine(SystemMessage(error));
        DWORD written = 0;
        WriteFile(errors, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    ExitProcess(EXIT_WRITE_FAILED);
}

// ---------------------------------------------------------------- input

bool IsModifier(WORD virtualKey) {
    switch (virtualKey) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
        return true;
    default:
        return false;
    }
}

// What one console input event means to a wait. Keys are tracked here: a
// key going down that is not down already is pressed anew; another down is
// its autorepeat.
enum class EventMeaning { Nothing, KeyPress, Activity, Resized };

EventMeaning Meaning(const INPUT_RECORD& record) {
    switch (record.EventType) {
    case KEY_EVENT: {
        const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
        console.lastInputMs = MonotonicMs();
        const WORD code = key.wVirtualKeyCode;
        if (code == 0 || code >= console.keyDown.size()) {
            // A character without a key (pasted, composed): one press.
            return key.bKeyDown ? EventMeaning::KeyPress : EventMeaning::Activity;
        }
        const bool wasDown = console.keyDown[code];
        console.keyDown[code] = key.bKeyDown != FALSE;
        return key.bKeyDown && !wasDown && !IsModifier(code) ? EventMeaning::KeyPress : EventMeaning::Activity;
    }
    case WINDOW_BUFFER_SIZE_EVENT:
        return EventMeaning::Resized;
    case FOCUS_EVENT:
        // Keys let go in another window send no release here: start over.
        console.keyDown.fill(false);
        return EventMeaning::Nothing;
    default:
        // The mouse and the menus are no keys.
        return EventMeaning::Nothing;
    }
}

// The next stretch of a wait up to `deadline` (none when timeoutMs is -1):
// at most WAIT_SLICE_MS.
DWORD SliceMs(int32_t timeoutMs, int64_t deadline) {
    if (timeoutMs < 0) {
        return WAIT_SLICE_MS;
    }
    return static_cast<DWORD>(std::max<int64_t>(0, std::min<int64_t>(deadline - MonotonicMs(), WAIT_SLICE_MS)));
}

// Input that is not a console, a pipe: waits up to timeoutMs (-1: no limit)
// for a byte, looking every WAIT_SLICE_MS (an anonymous pipe cannot be
// waited on) and at the window's size too.
ConsoleInput AwaitPipe(HANDLE input, int32_t timeoutMs) {
    const int64_t deadline = MonotonicMs() + timeoutMs;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) {
            return ConsoleInput::Closed;
        }
        if (available > 0) {
            char byte = 0;
            DWORD count = 0;
            if (!ReadFile(input, &byte, 1, &count, nullptr) || count == 0) {
                return ConsoleInput::Closed;
            }
            return ConsoleInput::KeyPress;  // a byte holds no key: not input to wait out
        }
        if (WindowResized()) {
            return ConsoleInput::ScreenChanged;
        }
        if (timeoutMs >= 0 && deadline - MonotonicMs() <= 0) {
            return ConsoleInput::None;
        }
        Sleep(SliceMs(timeoutMs, deadline));
    }
}

// The console's input: waits on its handle up to timeoutMs (-1: no limit),
// WAIT_SLICE_MS at a time, and returns at the first event that means
// something, leaving the rest queued for the next call.
ConsoleInput AwaitConsoleInput(HANDLE input, int32_t timeoutMs) {
    const int64_t deadline = MonotonicMs() + timeoutMs;
    for (;;) {
        const DWORD waited = WaitForSingleObject(input, SliceMs(timeoutMs, deadline));
        if (waited == WAIT_OBJECT_0) {
            INPUT_RECORD record;
            DWORD count = 0;
            if (!ReadConsoleInputW(input, &record, 1, &count)) {
                return ConsoleInput::Closed;
            }
            const EventMeaning meaning = count == 1 ? Meaning(record) : EventMeaning::Nothing;
            if (meaning == EventMeaning::Resized) {
                WindowResized();  // known now: ScreenChanged does not say it again
                return ConsoleInput::ScreenChanged;
            }
            if (meaning == EventMeaning::KeyPress) {
                return ConsoleInput::KeyPress;
            }
            if (meaning == EventMeaning::Activity) {
                return ConsoleInput::Activity;
            }
        } else if (waited != WAIT_TIMEOUT) {
            return ConsoleInput::Closed;
        }
        if (WindowResized()) {
            return ConsoleInput::ScreenChanged;
        }
        if (waited == WAIT_TIMEOUT && ArrowHeld()) {
            // Held since before the wait: no event says so.
            console.lastInputMs = MonotonicMs();
            return ConsoleInput::Activity;
        }
        if (timeoutMs >= 0 && deadline - MonotonicMs() <= 0) {
            return ConsoleInput::None;
        }
    }
}

// Input that will give nothing more: a bounded wait still takes its time,
// so that a caller waiting for something else does not spin, but a resize
// ends it early.
ConsoleInput AwaitNothing(int32_t timeoutMs) {
    const int64_t deadline = MonotonicMs() + std::max<int32_t>(timeoutMs, 0);
    for (int64_t left = deadline - MonotonicMs(); left > 0; left = deadline - MonotonicMs()) {
        if (WindowResized()) {
            return ConsoleInput::ScreenChanged;
        }
        Sleep(static_cast<DWORD>(std::min<int64_t>(left, WAIT_SLICE_MS)));
    }
    return WindowResized() ? ConsoleInput::ScreenChanged : ConsoleInput::Closed;
}

}  // namespace

// Gives the console back (cursor, typed keys, timer period), then ends the
// process as the system's own handling would (Ctrl+C, Ctrl+Break) or lets
// the system end it (the window closed, log-off, shut-down). It has external
// linkage so that the tests can deliver the events that cannot be raised on
// demand.
BOOL WINAPI ConsoleControlHandler(DWORD event) {
    GiveBack();
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    }
    return FALSE;
}

// ------------------------------------------------------------- interface

void OpenConsole() {
    console.cursorFound =
        GetConsoleCursorInfo(GetStdHandle(STD_OUTPUT_HANDLE), &console.foundCursor) != FALSE;
    console.knownColumns = 0;
    console.knownRows = 0;
    WindowResized();
    console.lastInputMs = MonotonicMs();
    console.keyDown.fill(false);
    TakeTimerPeriod();
    SetConsoleCtrlHandler(ConsoleControlHandler, TRUE);
}

void CloseConsole() {
    FlushOutput();
    GiveBack();
    SetConsoleCtrlHandler(ConsoleControlHandler, FALSE);
    if (OutputIsConsole()) {
        // The shell's prompt starts on a line of its own.
        WriteOutput("\n", 1);
        FlushOutput();
    }
}

void HideCursor() {
    FlushOutput();
    const CONSOLE_CURSOR_INFO hidden{HIDDEN_CURSOR_SIZE, FALSE};
    SetConsoleCursorInfo(GetStdHandle(STD_OUTPUT_HANDLE), &hidden);
}

void GoToXY(int32_t x, int32_t y) {
    // Text written before the move lands where it was meant to.
    FlushOutput();
    COORD position;
    position.X = static_cast<SHORT>(x);
    position.Y = static_cast<SHORT>(y);
    SetConsoleCursorPosition(GetStdHandle(STD_OUTPUT_HANDLE), position);
}

SteeringInput ReadSteering() {
    if (!InputIsConsole()) {
        return SteeringInput{false, false};
    }
    const bool left = KeyDownNow(VK_LEFT);
    const bool right = KeyDownNow(VK_RIGHT);
    if (left || right) {
        console.lastInputMs = MonotonicMs();
    }
    return SteeringInput{left, right};
}

void ClearScreen() {
    FlushOutput();
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(output, &info)) {
        return;
    }
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    const COORD home{0, 0};
    DWORD done = 0;
    FillConsoleOutputCharacterW(output, L' ', cells, home, &done);
    FillConsoleOutputAttribute(output, info.wAttributes, cells, home, &done);
    SetConsoleCursorPosition(output, home);
}

bool Pause(int32_t milliseconds) {
    // One sleep, at the 1 ms timer period: a resize is seen at the next
    // tick's look.
    if (milliseconds > 0) {
        Sleep(static_cast<DWORD>(milliseconds));
    }
    return true;
}

void WriteOutput(const char* text, size_t length) {
    console.output.append(text, length);
}

void FlushOutput() {
    if (console.output.empty()) {
        return;
    }
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const char* data = console.output.data();
    size_t left = console.output.size();
    int emptyWrites = 0;
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, MAX_WRITE));
        if (!WriteFile(output, data, chunk, &written, nullptr)) {
            EndOnWriteError(output, GetLastError());
        }
        if (written == 0) {
            if (++emptyWrites > EMPTY_WRITE_RETRIES) {
                EndOnWriteError(output, ERROR_WRITE_FAULT);
            }
            Sleep(EMPTY_WRITE_PAUSE_MS);
            continue;
        }
        emptyWrites = 0;
        data += written;
        left -= written;
    }
    console.output.clear();
}

bool WindowSize(int32_t& columns, int32_t& rows) {
    return VisibleWindow(columns, rows);
}

bool ScreenChanged() {
    return WindowResized();
}

int64_t ClockMs() {
    return MonotonicMs();
}

int64_t LastInputMs() {
    if (InputIsConsole() && ArrowHeld()) {
        console.lastInputMs = MonotonicMs();
    }
    return console.lastInputMs;
}

namespace {

ConsoleInput AwaitAnyInput(int32_t timeoutMs) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    ConsoleInput seen = ConsoleInput::Closed;
    if (InputIsConsole()) {
        seen = AwaitConsoleInput(input, timeoutMs);
    } else if (GetFileType(input) == FILE_TYPE_PIPE) {
        seen = AwaitPipe(input, timeoutMs);
    } else {
        // A file or a device: a read does not keep us waiting.
        char byte = 0;
        DWORD count = 0;
        if (ReadFile(input, &byte, 1, &count, nullptr) && count == 1) {
            seen = ConsoleInput::KeyPress;
        }
    }
    return seen == ConsoleInput::Closed ? AwaitNothing(timeoutMs) : seen;
}

}  // namespace

ConsoleInput AwaitInput(int32_t timeoutMs, KeysMean keys) {
    if (WindowResized()) {
        return ConsoleInput::ScreenChanged;
    }
    if (!InputIsConsole() && keys == KeysMean::Nothing) {
        // A pipe or a file holds no key: read only when a key would count.
        const ConsoleInput seen = AwaitNothing(timeoutMs);
        return seen == ConsoleInput::Closed ? ConsoleInput::None : seen;
    }
    const ConsoleInput seen = AwaitAnyInput(timeoutMs);
    return seen == ConsoleInput::KeyPress && keys == KeysMean::Nothing ? ConsoleInput::Activity : seen;
}
