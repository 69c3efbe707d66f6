// The console layer in a web page: the game built to WebAssembly with
// Emscripten, its blocking loop kept as it is by Asyncify.
//
// The page is the platform (web/page.js). It hands over, as Module.console,
// a terminal emulator to write to and the keyboard as the browser reports
// it: which keys are down now, and a queue of key-down and key-up events.
// Each function here maps to one of those. Output is buffered and written to
// the emulator at each flush, escape sequences and all; the emulator turns
// "\n" into a new line as a terminal's line discipline does. The arrows are
// sampled from the keys down now during the race, so a held arrow counts at
// every tick exactly while it is down; the waits read the queued events
// instead, telling a key going down anew from its autorepeat as the Windows
// console does. The pause between ticks and the waits give the browser its
// turn (emscripten_sleep, or a promise the page settles), so the page draws
// and takes keys meanwhile. There is no way out of a page but its end;
// closing the console shows the cursor again and tells the page.

#include "console/console.h"
#include "console/escape_sequences.h"

#include <array>
#include <cstdio>
#include <string>

#include <emscripten.h>

namespace {

// ------------------------------------------------------------ the page

// Browsers' key codes, the same numbers as the Windows virtual keys.
const int KEY_LEFT = 37;
const int KEY_RIGHT = 39;
// What the page queues when it loses the focus: the keys let go elsewhere
// send no key-up here.
const int FOCUS_LOST = -1;

// clang-format off
EM_JS(void, PageWrite, (const char* text, int length), {
    Module.console.write(UTF8ToString(text, length));
});
EM_JS(int, PageColumns, (), { return Module.console.columns(); });
EM_JS(int, PageRows, (), { return Module.console.rows(); });
EM_JS(int, PageKeyHeld, (int code), { return Module.console.held(code) ? 1 : 0; });
// The oldest queued key event into code, down and timeMs; false when none.
EM_JS(int, PageTakeKeyEvent, (int* code, int* down, double* timeMs), {
    const event = Module.console.takeEvent();
    if (!event) {
        return 0;
    }
    setValue(code, event.code, 'i32');
    setValue(down, event.down ? 1 : 0, 'i32');
    setValue(timeMs, event.time, 'double');
    return 1;
});
// The game is done with the console: the page may say so.
EM_JS(void, PageClose, (), { Module.console.close(); });
// Gives the browser its turn until a key event or a resize comes, or
// timeoutMs (-1: no limit) pass.
EM_ASYNC_JS(void, PageWait, (int timeoutMs), {
    await Module.console.wait(timeoutMs);
});
// clang-format on

// ---------------------------------------------------------------- state

struct WebConsole {
    std::string output;
    // The emulator's size when ScreenChanged or AwaitInput last looked
    // (0 x 0: not known yet).
    int32_t knownColumns;
    int32_t knownRows;
    int64_t lastInputMs;
    // Keys seen going down and not yet up, by key code: a key-down for one
    // of them is an autorepeat.
    std::array<bool, 256> keyDown;
};

WebConsole console{};

int64_t NowMs() {
    return static_cast<int64_t>(emscripten_get_now());
}

bool ArrowHeld() {
    return PageKeyHeld(KEY_LEFT) != 0 || PageKeyHeld(KEY_RIGHT) != 0;
}

// True when the emulator's size is not the one known; takes the new size as
// known. A first look only learns the size.
bool WindowResized() {
    const int32_t columns = PageColumns();
    const int32_t rows = PageRows();
    const bool known = console.knownColumns != 0 || console.knownRows != 0;
    const bool resized = known && (columns != console.knownColumns || rows != console.knownRows);
    console.knownColumns = columns;
    console.knownRows = rows;
    return resized;
}

// Shift, Control, Alt, Caps Lock, the left and right system keys, Num Lock,
// Scroll Lock: keys that change others, no keys of their own.
bool IsModifier(int code) {
    switch (code) {
    case 16:
    case 17:
    case 18:
    case 20:
    case 91:
    case 92:
    case 144:
    case 145:
        return true;
    default:
        return false;
    }
}

struct KeyEvent {
    int code;
    int down;
    double timeMs;
};

bool TakeKeyEvent(KeyEvent& event) {
    return PageTakeKeyEvent(&event.code, &event.down, &event.timeMs) != 0;
}

// What one queued event means to a wait; keys are tracked here.
ConsoleInput Meaning(const KeyEvent& event) {
    if (event.code == FOCUS_LOST) {
        console.keyDown.fill(false);
        return ConsoleInput::None;
    }
    console.lastInputMs = static_cast<int64_t>(event.timeMs);
    const bool down = event.down != 0;
    if (event.code <= 0 || event.code >= static_cast<int>(console.keyDown.size())) {
        // A key the browser gives no code (composed text): one press.
        return down ? ConsoleInput::KeyPress : ConsoleInput::Activity;
    }
    const bool wasDown = console.keyDown[event.code];
    console.keyDown[event.code] = down;
    return down && !wasDown && !IsModifier(event.code) ? ConsoleInput::KeyPress : ConsoleInput::Activity;
}

}  // namespace

// ------------------------------------------------------------- interface

void OpenConsole() {
    console.knownColumns = 0;
    console.knownRows = 0;
    WindowResized();
    console.lastInputMs = NowMs();
    console.keyDown.fill(false);
}

void CloseConsole() {
    WriteOutput(SHOW_CURSOR.data(), SHOW_CURSOR.size());
    FlushOutput();
    PageClose();
}

void HideCursor() {
    WriteOutput(HIDE_CURSOR.data(), HIDE_CURSOR.size());
}

void GoToXY(int32_t x, int32_t y) {
    char sequence[32];
    const int length = std::snprintf(sequence, sizeof sequence, CURSOR_TO_FORMAT, static_cast<int>(y) + 1,
                                     static_cast<int>(x) + 1);
    WriteOutput(sequence, static_cast<size_t>(length));
}

SteeringInput ReadSteering() {
    const bool left = PageKeyHeld(KEY_LEFT) != 0;
    const bool right = PageKeyHeld(KEY_RIGHT) != 0;
    if (left || right) {
        console.lastInputMs = NowMs();
    }
    return SteeringInput{left, right};
}

void ClearScreen() {
    WriteOutput(CLEAR_SCREEN.data(), CLEAR_SCREEN.size());
}

bool Pause(int32_t milliseconds) {
    // One yield to the browser; a resize is seen at the next tick's look.
    if (milliseconds > 0) {
        emscripten_sleep(static_cast<unsigned>(milliseconds));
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
    PageWrite(console.output.data(), static_cast<int>(console.output.size()));
    console.output.clear();
}

bool WindowSize(int32_t& columns, int32_t& rows) {
    columns = PageColumns();
    rows = PageRows();
    return true;
}

bool ScreenChanged() {
    return WindowResized();
}

int64_t ClockMs() {
    return NowMs();
}

int64_t LastInputMs() {
    if (ArrowHeld()) {
        console.lastInputMs = NowMs();
    }
    return console.lastInputMs;
}

ConsoleInput AwaitInput(int32_t timeoutMs, KeysMean keys) {
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        if (WindowResized()) {
            return ConsoleInput::ScreenChanged;
        }
        KeyEvent event{};
        while (TakeKeyEvent(event)) {
            const ConsoleInput meaning = Meaning(event);
            if (meaning == ConsoleInput::KeyPress && keys == KeysMean::Nothing) {
                return ConsoleInput::Activity;  // a key dropped
            }
            if (meaning != ConsoleInput::None) {
                return meaning;
            }
        }
        const int64_t left = deadline - NowMs();
        if (timeoutMs >= 0 && left <= 0) {
            return ConsoleInput::None;
        }
        PageWait(timeoutMs < 0 ? -1 : static_cast<int>(left));
    }
}
