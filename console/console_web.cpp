// The console layer in a web page: the game built to WebAssembly with
// Emscripten, its blocking loop kept as it is by Asyncify.
//
// The page is the platform (web/page.js). It hands over, as Module.console,
// a grid of character cells to show and the keys as the browser reports
// them, the page's touch controls among them: which are held now, and a
// queue of key-down and key-up events. Each function here maps to one of
// those. There is no terminal between the game and the page, so no escape
// sequence either: the screen is kept here, a row of text for each of the
// grid's rows, written at the cursor; a flush hands the page the rows
// written since the last one. The arrows are sampled from the keys held
// now during the race, so a held arrow (or a held touch control) counts at
// every tick exactly while it is down; the waits read the queued events
// instead, telling a key going down anew from its autorepeat as the
// Windows console does. The pause between ticks and the waits give the
// browser its turn (a promise the page settles), so the page draws and
// takes keys meanwhile. The pause runs on the page's clock, which the page
// holds until the player starts the race and while the page is hidden, as
// a stopped game is held between two ticks. There is no way out of a page
// but its end; closing the console tells the page.

#include "console/console.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <emscripten.h>

namespace {

// ------------------------------------------------------------ the page

// Browsers' key codes, the same numbers as the Windows virtual keys; the
// page's touch controls hold these too.
const int KEY_LEFT = 37;
const int KEY_RIGHT = 39;
// What the page queues when it loses the focus: the keys let go elsewhere
// send no key-up here.
const int FOCUS_LOST = -1;

// clang-format off
// The row's text, as wide as the grid.
EM_JS(void, PageDrawRow, (int row, const char* text, int length), {
    Module.console.drawRow(row, UTF8ToString(text, length));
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
// timeoutMs (-1: no limit) pass; closing: a key would end the wait.
EM_ASYNC_JS(void, PageWait, (int timeoutMs, int closing), {
    await Module.console.wait(timeoutMs, closing !== 0);
});
// Gives the browser its turn for milliseconds of the page's clock.
EM_ASYNC_JS(void, PagePause, (int milliseconds), {
    await Module.console.pause(milliseconds);
});
// clang-format on

// ---------------------------------------------------------------- state

struct WebConsole {
    // The screen: its rows, each as wide as the grid was at the last clear,
    // the cursor on it, and which rows were written since the last flush.
    std::vector<std::string> screen;
    std::vector<bool> rowWritten;
    int32_t cursorColumn;
    int32_t cursorRow;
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
        // A key the browser gives no code (composed text), or a touch on
        // the page outside its controls: one press.
        return down ? ConsoleInput::KeyPress : ConsoleInput::Activity;
    }
    const bool wasDown = console.keyDown[event.code];
    console.keyDown[event.code] = down;
    return down && !wasDown && !IsModifier(event.code) ? ConsoleInput::KeyPress : ConsoleInput::Activity;
}

}  // namespace

// ------------------------------------------------------------- interface

// A screen of the grid's size, blank, every row to be drawn; the cursor at
// its top-left corner.
void BlankScreen() {
    const int32_t columns = std::max(PageColumns(), 0);
    const int32_t rows = std::max(PageRows(), 0);
    console.screen.assign(static_cast<size_t>(rows), std::string(static_cast<size_t>(columns), ' '));
    console.rowWritten.assign(static_cast<size_t>(rows), true);
    console.cursorColumn = 0;
    console.cursorRow = 0;
}

// One character at the cursor, which moves on; a line end takes it to the
// start of the next row. What falls outside the screen is not shown.
void PutCharacter(char c) {
    if (c == '\n') {
        console.cursorColumn = 0;
        console.cursorRow += 1;
        return;
    }
    const auto row = static_cast<size_t>(console.cursorRow);
    const auto column = static_cast<size_t>(console.cursorColumn);
    if (row < console.screen.size() && column < console.screen[row].size()) {
        console.screen[row][column] = c;
        console.rowWritten[row] = true;
    }
    console.cursorColumn += 1;
}

void OpenConsole() {
    BlankScreen();
    console.knownColumns = 0;
    console.knownRows = 0;
    WindowResized();
    console.lastInputMs = NowMs();
    console.keyDown.fill(false);
}

void CloseConsole() {
    // What stands on the cursor's row at the end is what the game waited
    // on (the final screen's question); no shell follows it in a page, so
    // it goes with the wait, and the page says what comes next.
    const auto row = static_cast<size_t>(console.cursorRow);
    if (row < console.screen.size()) {
        console.screen[row].assign(console.screen[row].size(), ' ');
        console.rowWritten[row] = true;
    }
    FlushOutput();
    PageClose();
}

void HideCursor() {
    // The page draws no cursor.
}

void GoToXY(int32_t x, int32_t y) {
    console.cursorColumn = x;
    console.cursorRow = y;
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
    // The grid's size now: the game clears the screen before it draws in a
    // grid of a new size.
    BlankScreen();
}

bool Pause(int32_t milliseconds) {
    // One yield to the browser; a resize is seen at the next tick's look.
    if (milliseconds > 0) {
        PagePause(milliseconds);
    }
    return true;
}

void WriteOutput(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        PutCharacter(text[i]);
    }
}

void FlushOutput() {
    for (size_t row = 0; row < console.screen.size(); ++row) {
        if (console.rowWritten[row]) {
            const std::string& text = console.screen[row];
            PageDrawRow(static_cast<int>(row), text.data(), static_cast<int>(text.size()));
            console.rowWritten[row] = false;
        }
    }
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
        PageWait(timeoutMs < 0 ? -1 : static_cast<int>(left), keys == KeysMean::Closing ? 1 : 0);
    }
}
