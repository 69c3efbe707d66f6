// The console layer on the Windows console (conhost, Windows Terminal).
//
// Output goes to standard output through one buffer, written with WriteFile
// at each flush, exactly as the game wrote it ("\n" line ends). The cursor
// and the screen are driven with the console's own functions on the standard
// output handle, looked up at each use and never closed; when standard
// output is not a console those calls fail and only the text is written.
// The arrows are sampled with GetAsyncKeyState. The pause between ticks is
// Sleep, on a 1 ms timer period asked for from OpenConsole to the end (the
// system's default period of about 15.6 ms would stretch every tick). Every
// way out shows the cursor again, throws away the keys typed during the race
// so that they do not reach the shell, and gives the timer period back:
// CloseConsole, Ctrl+C, Ctrl+Break or closing the window through a console
// control handler, and output nobody reads any more.

#include "console/console.h"

#include <algorithm>
#include <atomic>
#include <chrono>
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

// ---------------------------------------------------------------- state

const DWORD HIDDEN_CURSOR_SIZE = 100;

// The timer period for Sleep while the game runs, in milliseconds.
const UINT TIMER_PERIOD_MS = 1;

// Before the final wait, keys are discarded for at least this long after
// the game-over screen appears...
const int64_t DISCARD_MIN_MS = 500;
// ...and until no key has gone down for this long, longer than the usual
// autorepeat delay, so that the repeats of a key still held at the crash
// cannot end the wait.
const int64_t DISCARD_QUIET_MS = 750;
// How often a held arrow is sampled while keys are discarded.
const int64_t HELD_SAMPLE_MS = 50;

const DWORD MAX_WRITE = 1 << 20;
const DWORD INPUT_RECORDS_PER_READ = 128;

struct WindowsConsole {
    bool cursorFound;                 // foundCursor was read at OpenConsole
    CONSOLE_CURSOR_INFO foundCursor;
    std::string output;
};

WindowsConsole console{};

// Set while the game holds the TIMER_PERIOD_MS timer period; the control
// handler's thread and the game's may both give it back, only one does.
std::atomic<bool> timerPeriodHeld{false};

// ------------------------------------------------------ low-level helpers

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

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
void GiveConsoleBack() {
    RestoreCursor();
    FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
    GiveTimerPeriodBack();
}

// Reads the console input events waiting now (at least one must be). False
// when the input cannot be read any more.
bool ReadEvents(HANDLE input, INPUT_RECORD* records, DWORD& count) {
    count = 0;
    return ReadConsoleInputW(input, records, INPUT_RECORDS_PER_READ, &count) != FALSE;
}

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

// A key going down, other than a modifier alone: what a player calls a key.
bool HasKeyPress(const INPUT_RECORD* records, DWORD count) {
    for (DWORD i = 0; i < count; ++i) {
        if (records[i].EventType == KEY_EVENT && records[i].Event.KeyEvent.bKeyDown &&
            !IsModifier(records[i].Event.KeyEvent.wVirtualKeyCode)) {
            return true;
        }
    }
    return false;
}

// Throws away keys from the game-over screen's first moments: at least
// DISCARD_MIN_MS, and on while an arrow is held or keys keep going down
// (autorepeat), until DISCARD_QUIET_MS without either. False when the input
// is gone.
bool DiscardHeldKeys(HANDLE input) {
    INPUT_RECORD records[INPUT_RECORDS_PER_READ];
    const int64_t shownMs = NowMs();
    int64_t until = shownMs + DISCARD_MIN_MS;
    for (;;) {
        int64_t now = NowMs();
        if (ArrowHeld()) {
            until = std::max(until, now + DISCARD_QUIET_MS);
        }
        if (now >= until) {
            return true;
        }
        const int64_t slice = std::min(until - now, HELD_SAMPLE_MS);
        const DWORD waited = WaitForSingleObject(input, static_cast<DWORD>(slice));
        if (waited == WAIT_TIMEOUT) {
            continue;
        }
        DWORD count = 0;
        if (waited != WAIT_OBJECT_0 || !ReadEvents(input, records, count)) {
            return false;
        }
        if (HasKeyPress(records, count)) {
            now = NowMs();
            until = std::max(until, now + DISCARD_QUIET_MS);
        }
    }
}

// Standard input is not a console: any byte, the end of input or an error
// ends the wait. One blocking read, never a poll loop.
void WaitForByteOrEnd(HANDLE input) {
    char byte = 0;
    DWORD count = 0;
    ReadFile(input, &byte, 1, &count, nullptr);
}

// Nobody reads what we write any more: end quietly, the console given back.
void EndQuietly() {
    GiveConsoleBack();
    ExitProcess(0);
}

}  // namespace

// Gives the console back (cursor, typed keys, timer period), then ends the
// process as the system's own handling would (Ctrl+C, Ctrl+Break) or lets
// the system end it (the window closed, log-off, shut-down). It has external
// linkage so that the tests can deliver the events that cannot be raised on
// demand.
BOOL WINAPI ConsoleControlHandler(DWORD event) {
    GiveConsoleBack();
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    }
    return FALSE;
}

// ------------------------------------------------------------- interface

void OpenConsole() {
    console.cursorFound =
        GetConsoleCursorInfo(GetStdHandle(STD_OUTPUT_HANDLE), &console.foundCursor) != FALSE;
    TakeTimerPeriod();
    SetConsoleCtrlHandler(ConsoleControlHandler, TRUE);
}

void CloseConsole() {
    FlushOutput();
    GiveConsoleBack();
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

void Pause(int32_t milliseconds) {
    if (milliseconds > 0) {
        Sleep(static_cast<DWORD>(milliseconds));
    }
}

void WaitForKey() {
    FlushOutput();
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (!InputIsConsole()) {
        WaitForByteOrEnd(input);
        return;
    }
    // Keys typed during the race, and the autorepeat of a key still held at
    // the crash, must not dismiss the screen before anyone has read it.
    FlushConsoleInputBuffer(input);
    if (!DiscardHeldKeys(input)) {
        return;
    }
    // Now the next key press ends the wait.
    INPUT_RECORD records[INPUT_RECORDS_PER_READ];
    for (;;) {
        DWORD count = 0;
        if (WaitForSingleObject(input, INFINITE) != WAIT_OBJECT_0 || !ReadEvents(input, records, count) ||
            HasKeyPress(records, count)) {
            return;
        }
    }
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
    bool readerGone = false;
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, MAX_WRITE));
        if (!WriteFile(output, data, chunk, &written, nullptr) || written == 0) {
            const DWORD error = GetLastError();
            readerGone = error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE;
            break;
        }
        data += written;
        left -= written;
    }
    console.output.clear();
    if (readerGone) {
        EndQuietly();
    }
}
