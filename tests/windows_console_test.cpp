// The Windows console backend against a real console: the cursor, the
// clear, the steering keys, the window's size, the input the waits see, the
// game's waits and start on top of them, write errors and every way out.
//
// The test process makes a console of its own (AllocConsole) and points
// standard input and output at it, or at pipes for the cases where they are
// not a console. Keys come from SendInput, which moves the keyboard state
// that GetAsyncKeyState reads and also reaches the console's input queue as
// the focused window; queued keys alone come from WriteConsoleInput. The
// tests that press keys with SendInput run only under Wine: on a Windows
// desktop those keys would go to whichever window has the focus. The ways
// out that end the process run in a child process (this program again, with
// --way-out=NAME) sharing the console. Under Wine a new console's window
// is 80x25 and SetConsoleWindowInfo resizes it: each test starts at 80x30.

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include "console/console.h"
#include "game/drawing.h"
#include "game/game_loop.h"
#include "game/race.h"
#include "game/screens.h"
#include "game/text_lines.h"
#include "game/waits.h"

// The backend's control handler (console_windows.cpp).
BOOL WINAPI ConsoleControlHandler(DWORD event);

namespace {

const int CHILD_DID_NOT_END = 3;
const int CHILD_CURSOR_NOT_HIDDEN = 5;
const int CHILD_HANDLER_RETURNED = 6;
// Long enough for any of the waits below on a loaded machine.
const int GENEROUS_MS = 10000;

// Wine's own ntdll has this export; Windows' has not.
bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

HANDLE OpenConsoleFile(const wchar_t* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

CONSOLE_CURSOR_INFO CursorOf(HANDLE output) {
    CONSOLE_CURSOR_INFO info{};
    EXPECT_TRUE(GetConsoleCursorInfo(output, &info));
    return info;
}

void SetCursor(HANDLE output, DWORD size, BOOL visible) {
    const CONSOLE_CURSOR_INFO info{size, visible};
    ASSERT_TRUE(SetConsoleCursorInfo(output, &info));
}

CONSOLE_SCREEN_BUFFER_INFO BufferOf(HANDLE output) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    EXPECT_TRUE(GetConsoleScreenBufferInfo(output, &info));
    return info;
}

std::string RowText(HANDLE output, SHORT row) {
    const CONSOLE_SCREEN_BUFFER_INFO info = BufferOf(output);
    std::vector<char> text(static_cast<size_t>(info.dwSize.X));
    DWORD read = 0;
    ReadConsoleOutputCharacterA(output, text.data(), static_cast<DWORD>(text.size()), COORD{0, row}, &read);
    return std::string(text.data(), read);
}

void FillBuffer(HANDLE output, char glyph, WORD attributes) {
    const CONSOLE_SCREEN_BUFFER_INFO info = BufferOf(output);
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    DWORD done = 0;
    FillConsoleOutputCharacterA(output, glyph, cells, COORD{0, 0}, &done);
    FillConsoleOutputAttribute(output, attributes, cells, COORD{0, 0}, &done);
}

void SendKey(WORD virtualKey, bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    ASSERT_EQ(SendInput(1, &input, static_cast<int>(sizeof input)), 1u);
}

void TapKey(WORD virtualKey) {
    SendKey(virtualKey, true);
    SendKey(virtualKey, false);
}

// A key as the console queues it, without touching the keyboard state.
INPUT_RECORD KeyRecord(WORD virtualKey, wchar_t character, bool down) {
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = virtualKey;
    record.Event.KeyEvent.uChar.UnicodeChar = character;
    return record;
}

void QueueKeys(HANDLE input, const std::vector<INPUT_RECORD>& records) {
    DWORD written = 0;
    ASSERT_TRUE(WriteConsoleInputW(input, records.data(), static_cast<DWORD>(records.size()), &written));
    ASSERT_EQ(written, records.size());
}

DWORD QueuedEvents(HANDLE input) {
    DWORD count = 0;
    EXPECT_TRUE(GetNumberOfConsoleInputEvents(input, &count));
    return count;
}

// The visible window at the buffer's top-left corner, in cells.
bool SetWindow(HANDLE output, SHORT columns, SHORT rows) {
    const SMALL_RECT window{0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
    return SetConsoleWindowInfo(output, TRUE, &window) != FALSE;
}

// One of the game's waits on a thread of its own, so the test can act while
// it waits.
struct WaitInBackground {
    std::atomic<bool> done{false};
    std::thread waiter;

    void Start(std::function<void()> wait) {
        waiter = std::thread([this, wait] {
            wait();
            done = true;
        });
    }
    // The final wait, after the game-over screen, as the game runs it.
    void StartFinalWait() {
        OpenConsole();
        Start([] { WaitForNewKey(40); });
    }
    // True when the wait ended within the time.
    bool EndsWithin(int milliseconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (!done && std::chrono::steady_clock::now() < until) {
            Sleep(10);
        }
        return done;
    }
    // Still waiting after the given time.
    bool StillWaitingAfter(int milliseconds) {
        return !EndsWithin(milliseconds);
    }
};

// Every test gets a console, with standard input and output pointed at it.
class WindowsConsole : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        FreeConsole();
        AllocConsole();
    }
    void SetUp() override {
        savedInput = GetStdHandle(STD_INPUT_HANDLE);
        savedOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        input = OpenConsoleFile(L"CONIN$");
        output = OpenConsoleFile(L"CONOUT$");
        ASSERT_NE(input, INVALID_HANDLE_VALUE);
        ASSERT_NE(output, INVALID_HANDLE_VALUE);
        DWORD mode = 0;
        ASSERT_TRUE(GetConsoleMode(output, &mode)) << "no usable console";
        SetStdHandle(STD_INPUT_HANDLE, input);
        SetStdHandle(STD_OUTPUT_HANDLE, output);
        SetCursor(output, 25, TRUE);
        ASSERT_TRUE(SetWindow(output, STANDARD_COLUMNS, STANDARD_ROWS));
        FlushConsoleInputBuffer(input);
    }
    void TearDown() override {
        // Leave no key down for the next test (only keys this program
        // pressed: under Wine).
        for (WORD key : {WORD{VK_LEFT}, WORD{VK_RIGHT}, WORD{VK_SHIFT}}) {
            if (UnderWine() && (static_cast<unsigned short>(GetAsyncKeyState(key)) & 0x8000u) != 0) {
                SendKey(key, false);
            }
        }
        if (waiting.waiter.joinable()) {
            // A wait that never ended: give it room and new keys, a quiet
            // moment apart, so that the thread can be joined.
            SetWindow(output, STANDARD_COLUMNS, STANDARD_ROWS);
            for (int key = 0; key < 10 && !waiting.done; ++key) {
                QueueKeys(input, {KeyRecord('Q', L'q', true), KeyRecord('Q', L'q', false)});
                waiting.EndsWithin(1000);
            }
            if (waiting.EndsWithin(GENEROUS_MS)) {
                waiting.waiter.join();
            } else {
                ADD_FAILURE() << "a wait could not be ended";
                waiting.waiter.detach();
            }
        }
        if (opened) {
            SetStdHandle(STD_INPUT_HANDLE, input);
            SetStdHandle(STD_OUTPUT_HANDLE, output);
            CloseConsole();
        }
        SetStdHandle(STD_INPUT_HANDLE, savedInput);
        SetStdHandle(STD_OUTPUT_HANDLE, savedOutput);
        CloseHandle(input);
        CloseHandle(output);
    }
    void Open() {
        OpenConsole();
        opened = true;
    }
    void StartFinalWait() {
        opened = true;
        waiting.StartFinalWait();
    }
    void Join() {
        waiting.waiter.join();
    }
    static constexpr SHORT STANDARD_COLUMNS = 80;
    static constexpr SHORT STANDARD_ROWS = 30;
    HANDLE savedInput = nullptr;
    HANDLE savedOutput = nullptr;
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    bool opened = false;
    WaitInBackground waiting;
};

// Tests that press keys with SendInput, which go to the focused window.
class WindowsConsoleKeys : public WindowsConsole {
protected:
    void SetUp() override {
        WindowsConsole::SetUp();
        if (!HasFatalFailure() && !UnderWine()) {
            GTEST_SKIP() << "presses keys with SendInput, which on a Windows desktop go to the focused window: "
                            "runs under Wine only";
        }
    }
};

// The screen from the top shows exactly the lines of `text`, then blank
// rows (what was there before was cleared).
bool ScreenShows(HANDLE output, const std::string& text) {
    const TextLines split = SplitLines(text);
    std::vector<std::string_view> lines = split.closed;
    if (!split.rest.empty()) {
        lines.push_back(split.rest);
    }
    const size_t width = static_cast<size_t>(BufferOf(output).dwSize.X);
    for (size_t row = 0; row < lines.size() + 2; ++row) {
        const std::string expected(row < lines.size() ? lines[row] : "");
        if (RowText(output, static_cast<SHORT>(row)) != expected + std::string(width - expected.size(), ' ')) {
            return false;
        }
    }
    return true;
}

// What a wait on another thread draws appears within GENEROUS_MS.
bool ScreenShowsSoon(HANDLE output, const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(GENEROUS_MS);
    while (!ScreenShows(output, text) && std::chrono::steady_clock::now() < until) {
        Sleep(20);
    }
    return ScreenShows(output, text);
}

std::string TopRows(HANDLE output) {
    std::string rows;
    for (SHORT row = 0; row < 8; ++row) {
        rows += "\n|" + RowText(output, row) + "|";
    }
    return rows;
}

// ------------------------------------------------------------------ cursor

struct CursorCase {
    const char* name;
    DWORD foundSize;
    BOOL foundVisible;
};

void PrintTo(const CursorCase& value, std::ostream* out) {
    *out << value.name;
}

class CursorAsFound : public WindowsConsole, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(CursorAsFound, HiddenForTheRaceThenShownAtTheSizeFound) {
    SetCursor(output, GetParam().foundSize, GetParam().foundVisible);
    OpenConsole();
    HideCursor();
    const CONSOLE_CURSOR_INFO hidden = CursorOf(output);
    EXPECT_EQ(hidden.dwSize, 100u);
    EXPECT_FALSE(hidden.bVisible);
    CloseConsole();
    const CONSOLE_CURSOR_INFO shown = CursorOf(output);
    EXPECT_EQ(shown.dwSize, GetParam().foundSize);
    EXPECT_TRUE(shown.bVisible);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CursorAsFound,
                         ::testing::Values(CursorCase{"Usual", 25, TRUE}, CursorCase{"Block", 100, TRUE},
                                           CursorCase{"FoundHidden", 10, FALSE}),
                         [](const ::testing::TestParamInfo<CursorCase>& named) { return std::string(named.param.name); });

// ------------------------------------------------------------ text and clear

TEST_F(WindowsConsole, TextLandsWhereTheCursorWasMovedInOrder) {
    FillBuffer(output, ' ', 0x07);
    WriteOutput("first", 5);
    GoToXY(10, 3);
    WriteOutput("second\n", 7);
    // Only the low 16 bits of each coordinate count.
    GoToXY(0x10002, 0x20005);
    WriteOutput("third", 5);
    FlushOutput();
    EXPECT_EQ(RowText(output, 0).substr(0, 6), "first ");
    EXPECT_EQ(RowText(output, 3).substr(0, 17), std::string(10, ' ') + "second ");
    EXPECT_EQ(RowText(output, 4).substr(0, 2), "  ") << "\"\\n\" goes to the next line's start";
    EXPECT_EQ(RowText(output, 5).substr(0, 8), "  third ");
    const CONSOLE_SCREEN_BUFFER_INFO info = BufferOf(output);
    EXPECT_EQ(info.dwCursorPosition.X, 7);
    EXPECT_EQ(info.dwCursorPosition.Y, 5);
}

TEST_F(WindowsConsole, ClearBlanksTheWholeBufferAndHomesTheCursor) {
    FillBuffer(output, 'Z', 0x1E);
    const WORD current = 0x2F;
    ASSERT_TRUE(SetConsoleTextAttribute(output, current));
    ASSERT_TRUE(SetConsoleCursorPosition(output, COORD{5, 5}));
    // Text still in the buffer goes out before the clear, not after it.
    WriteOutput("stale", 5);
    ClearScreen();

    const CONSOLE_SCREEN_BUFFER_INFO info = BufferOf(output);
    EXPECT_EQ(info.dwCursorPosition.X, 0);
    EXPECT_EQ(info.dwCursorPosition.Y, 0);
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    std::vector<char> text(cells);
    std::vector<WORD> attributes(cells);
    DWORD read = 0;
    ASSERT_TRUE(ReadConsoleOutputCharacterA(output, text.data(), cells, COORD{0, 0}, &read));
    ASSERT_EQ(read, cells);
    ASSERT_TRUE(ReadConsoleOutputAttribute(output, attributes.data(), cells, COORD{0, 0}, &read));
    ASSERT_EQ(read, cells);
    EXPECT_EQ(std::string(text.begin(), text.end()), std::string(cells, ' '));
    EXPECT_EQ(attributes, std::vector<WORD>(cells, current));

    WriteOutput("fresh", 5);
    FlushOutput();
    EXPECT_EQ(RowText(output, 0), "fresh" + std::string(static_cast<size_t>(info.dwSize.X) - 5, ' '));
    SetConsoleTextAttribute(output, 0x07);
}

// -------------------------------------------------------------- steering

struct SteeringCase {
    const char* name;
    std::vector<WORD> held;    // down while the keys are sampled
    std::vector<WORD> tapped;  // pressed and let go before
    bool left;
    bool right;
};

void PrintTo(const SteeringCase& value, std::ostream* out) {
    *out << value.name;
}

class Steering : public WindowsConsoleKeys, public ::testing::WithParamInterface<SteeringCase> {};

TEST_P(Steering, CountsOnlyKeysDownNow) {
    for (WORD key : GetParam().tapped) {
        TapKey(key);
    }
    for (WORD key : GetParam().held) {
        SendKey(key, true);
    }
    const SteeringInput sampled = ReadSteering();
    EXPECT_EQ(sampled.leftHeld, GetParam().left);
    EXPECT_EQ(sampled.rightHeld, GetParam().right);
    for (WORD key : GetParam().held) {
        SendKey(key, false);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Steering,
    ::testing::Values(SteeringCase{"None", {}, {}, false, false},
                      SteeringCase{"LeftHeld", {VK_LEFT}, {}, true, false},
                      SteeringCase{"RightHeld", {VK_RIGHT}, {}, false, true},
                      SteeringCase{"BothHeld", {VK_LEFT, VK_RIGHT}, {}, true, true},
                      SteeringCase{"TappedBeforeTheTickIsNotHeld", {}, {VK_LEFT, VK_RIGHT}, false, false},
                      SteeringCase{"OtherKeysDoNotSteer", {VK_UP, VK_DOWN, 'A'}, {}, false, false}),
    [](const ::testing::TestParamInfo<SteeringCase>& named) { return std::string(named.param.name); });

TEST_F(WindowsConsoleKeys, NoKeyIsHeldWhenInputIsNotAConsole) {
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    SetStdHandle(STD_INPUT_HANDLE, readEnd);
    SendKey(VK_LEFT, true);
    const SteeringInput sampled = ReadSteering();
    EXPECT_FALSE(sampled.leftHeld);
    EXPECT_FALSE(sampled.rightHeld);
    SendKey(VK_LEFT, false);
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
}

// -------------------------------------------------------------- final wait

TEST_F(WindowsConsole, WaitIgnoresKeysQueuedDuringTheRace) {
    QueueKeys(input, {KeyRecord('A', L'a', true), KeyRecord('A', L'a', false), KeyRecord(VK_RIGHT, 0, true),
                      KeyRecord(VK_RIGHT, 0, false), KeyRecord(VK_RETURN, L'\r', true)});
    StartFinalWait();
    EXPECT_TRUE(waiting.StillWaitingAfter(1500)) << "a key from the race ended the wait";
    EXPECT_EQ(QueuedEvents(input), 0u) << "the race's keys were left in the queue";
    // A key let go, or a modifier alone, is not a key press.
    QueueKeys(input, {KeyRecord('B', L'b', false), KeyRecord(VK_SHIFT, 0, true), KeyRecord(VK_SHIFT, 0, false)});
    EXPECT_TRUE(waiting.StillWaitingAfter(300));
    QueueKeys(input, {KeyRecord('N', L'n', true)});
    EXPECT_TRUE(waiting.EndsWithin(GENEROUS_MS)) << "a new key did not end the wait";
    Join();
}

TEST_F(WindowsConsole, WaitOutlastsTheRepeatsOfAKeyHeldAtTheCrash) {
    StartFinalWait();
    // Autorepeat runs on past the first half second, then stops.
    for (int repeat = 0; repeat < 30; ++repeat) {
        QueueKeys(input, {KeyRecord('A', L'a', true)});
        Sleep(30);
    }
    QueueKeys(input, {KeyRecord('A', L'a', false)});
    EXPECT_TRUE(waiting.StillWaitingAfter(1200)) << "a repeat ended the wait";
    QueueKeys(input, {KeyRecord('N', L'n', true)});
    EXPECT_TRUE(waiting.EndsWithin(GENEROUS_MS)) << "a new key did not end the wait";
    Join();
}

// A long repeat delay: the key goes down at the crash, the discard ends
// before it starts repeating, and its repeats still are no new key.
TEST_F(WindowsConsole, RepeatsOfAKeyDownSinceTheDiscardAreNoNewKey) {
    StartFinalWait();
    QueueKeys(input, {KeyRecord('A', L'a', true)});
    EXPECT_TRUE(waiting.StillWaitingAfter(1200));
    for (int repeat = 0; repeat < 5; ++repeat) {
        QueueKeys(input, {KeyRecord('A', L'a', true)});
        Sleep(30);
    }
    QueueKeys(input, {KeyRecord('A', L'a', false)});
    EXPECT_TRUE(waiting.StillWaitingAfter(1200)) << "a repeat after the discard ended the wait";
    // The same key again, pressed anew.
    QueueKeys(input, {KeyRecord('A', L'a', true)});
    EXPECT_TRUE(waiting.EndsWithin(GENEROUS_MS)) << "a new key did not end the wait";
    Join();
}

TEST_F(WindowsConsole, GameOverScreenIsDrawnAgainAfterAResize) {
    StartFinalWait();
    EXPECT_TRUE(waiting.StillWaitingAfter(300));
    FillBuffer(output, '?', 0x07);
    ASSERT_TRUE(SetWindow(output, 70, 28));
    EXPECT_TRUE(ScreenShowsSoon(output, GameOverText(40))) << TopRows(output);
    EXPECT_TRUE(waiting.StillWaitingAfter(1000)) << "the resize ended the wait";
    QueueKeys(input, {KeyRecord('N', L'n', true)});
    EXPECT_TRUE(waiting.EndsWithin(GENEROUS_MS)) << "a new key did not end the wait";
    Join();
}

TEST_F(WindowsConsoleKeys, WaitOutlastsAnArrowHeldAtTheCrash) {
    SendKey(VK_RIGHT, true);
    StartFinalWait();
    // Held past the discard time before the autorepeat starts (a long
    // repeat delay), then repeating for a while.
    Sleep(1000);
    for (int repeat = 0; repeat < 10; ++repeat) {
        SendKey(VK_RIGHT, true);
        Sleep(30);
    }
    EXPECT_TRUE(waiting.StillWaitingAfter(300)) << "the held arrow ended the wait";
    SendKey(VK_RIGHT, false);
    EXPECT_TRUE(waiting.StillWaitingAfter(1200)) << "letting the arrow go ended the wait";
    TapKey('N');
    EXPECT_TRUE(waiting.EndsWithin(GENEROUS_MS)) << "a new key did not end the wait";
    Join();
}

struct PipeInputCase {
    const char* name;
    // A byte 100 ms in: kept (a pipe holds no key), it ends the wait once
    // the screen has stood its first moments.
    bool byteDuringTheDiscard;
    bool writeByte;  // after the discard; else the writer closes the pipe
};

void PrintTo(const PipeInputCase& value, std::ostream* out) {
    *out << value.name;
}

class WaitOutsideAConsole : public WindowsConsole, public ::testing::WithParamInterface<PipeInputCase> {};

TEST_P(WaitOutsideAConsole, EndsWithAByteAfterTheDiscardOrTheEndOfInput) {
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    SetStdHandle(STD_INPUT_HANDLE, readEnd);
    StartFinalWait();
    DWORD written = 0;
    if (GetParam().byteDuringTheDiscard) {
        Sleep(100);
        ASSERT_TRUE(WriteFile(writeEnd, "x", 1, &written, nullptr));
        EXPECT_TRUE(waiting.StillWaitingAfter(DISCARD_MIN_MS - 250)) << "a byte ended the wait at once";
    } else {
        EXPECT_TRUE(waiting.StillWaitingAfter(1500)) << "returned with nothing to read";
        if (GetParam().writeByte) {
            ASSERT_TRUE(WriteFile(writeEnd, "y", 1, &written, nullptr));
        } else {
            CloseHandle(writeEnd);
            writeEnd = nullptr;
        }
    }
    EXPECT_TRUE(waiting.EndsWithin(GENEROUS_MS));
    Join();
    CloseHandle(readEnd);
    if (writeEnd != nullptr) {
        CloseHandle(writeEnd);
    }
}

INSTANTIATE_TEST_SUITE_P(Input, WaitOutsideAConsole,
                         ::testing::Values(PipeInputCase{"AByte", false, true},
                                           PipeInputCase{"AByteDuringTheDiscardEndsItAfterwards", true, true},
                                           PipeInputCase{"EndOfInput", false, false}),
                         [](const ::testing::TestParamInfo<PipeInputCase>& named) {
                             return std::string(named.param.name);
                         });

// ------------------------------------------------------------ window size

TEST_F(WindowsConsole, WindowSizeIsTheVisibleWindowNotTheBuffer) {
    for (const COORD window : {COORD{80, 30}, COORD{46, 26}, COORD{40, 12}}) {
        ASSERT_TRUE(SetWindow(output, window.X, window.Y));
        int32_t columns = -1;
        int32_t rows = -1;
        ASSERT_TRUE(WindowSize(columns, rows));
        EXPECT_EQ(columns, window.X);
        EXPECT_EQ(rows, window.Y);
        EXPECT_GT(BufferOf(output).dwSize.Y, window.Y) << "the buffer should be taller than the window";
    }
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    SetStdHandle(STD_OUTPUT_HANDLE, writeEnd);
    int32_t columns = -1;
    int32_t rows = -1;
    EXPECT_FALSE(WindowSize(columns, rows)) << "output to a pipe has no window";
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
}

TEST_F(WindowsConsole, ScreenChangedOnceForEachResize) {
    Open();
    EXPECT_FALSE(ScreenChanged()) << "nothing changed since the console was opened";
    ASSERT_TRUE(SetWindow(output, 80, 28));
    EXPECT_TRUE(ScreenChanged());
    EXPECT_FALSE(ScreenChanged()) << "one resize, told twice";
    ASSERT_TRUE(SetWindow(output, 60, 28));
    EXPECT_TRUE(ScreenChanged()) << "a narrower window is a change too";
    // A wait that sees the resize takes it in: the loop does not clear again.
    ASSERT_TRUE(SetWindow(output, 60, 30));
    EXPECT_EQ(AwaitInput(200, KeysMean::Closing), ConsoleInput::ScreenChanged);
    EXPECT_FALSE(ScreenChanged());
    EXPECT_EQ(AwaitInput(100, KeysMean::Closing), ConsoleInput::None);
}

// ---------------------------------------------------------- what a wait sees

INPUT_RECORD FocusRecord(bool focused) {
    INPUT_RECORD record{};
    record.EventType = FOCUS_EVENT;
    record.Event.FocusEvent.bSetFocus = focused ? TRUE : FALSE;
    return record;
}

INPUT_RECORD MouseMoved() {
    INPUT_RECORD record{};
    record.EventType = MOUSE_EVENT;
    record.Event.MouseEvent.dwMousePosition = COORD{3, 4};
    record.Event.MouseEvent.dwEventFlags = MOUSE_MOVED;
    return record;
}

INPUT_RECORD BufferResized() {
    INPUT_RECORD record{};
    record.EventType = WINDOW_BUFFER_SIZE_EVENT;
    record.Event.WindowBufferSizeEvent.dwSize = COORD{80, 300};
    return record;
}

struct InputCase {
    const char* name;
    std::vector<INPUT_RECORD> queued;
    std::vector<ConsoleInput> seen;  // by one bounded AwaitInput each
};

void PrintTo(const InputCase& value, std::ostream* out) {
    *out << value.name;
}

class ConsoleInputSeen : public WindowsConsole, public ::testing::WithParamInterface<InputCase> {};

TEST_P(ConsoleInputSeen, OneKeyPressPerKeyGoingDown) {
    Open();
    QueueKeys(input, GetParam().queued);
    std::vector<ConsoleInput> seen;
    for (size_t call = 0; call < GetParam().seen.size(); ++call) {
        seen.push_back(AwaitInput(200, KeysMean::Closing));
    }
    EXPECT_EQ(seen, GetParam().seen);
    EXPECT_EQ(QueuedEvents(input), 0u);
}

using In = ConsoleInput;

INSTANTIATE_TEST_SUITE_P(
    Events, ConsoleInputSeen,
    ::testing::Values(
        InputCase{"NothingQueued", {}, {In::None}},
        InputCase{"AKeyGoingDown", {KeyRecord('A', L'a', true)}, {In::KeyPress}},
        InputCase{"AutorepeatIsNoNewKey",
                  {KeyRecord('A', L'a', true), KeyRecord('A', L'a', true), KeyRecord('A', L'a', true)},
                  {In::KeyPress, In::Activity, In::Activity}},
        InputCase{"PressedAgainAfterTheRelease",
                  {KeyRecord('A', L'a', true), KeyRecord('A', L'a', false), KeyRecord('A', L'a', true)},
                  {In::KeyPress, In::Activity, In::KeyPress}},
        InputCase{"AReleaseAlone", {KeyRecord(VK_RETURN, L'\r', false)}, {In::Activity}},
        InputCase{"AModifierAloneIsNoKey",
                  {KeyRecord(VK_SHIFT, 0, true), KeyRecord(VK_CONTROL, 0, true), KeyRecord(VK_CONTROL, 0, false)},
                  {In::Activity, In::Activity, In::Activity}},
        InputCase{"AKeyWithAModifierIsAKey",
                  {KeyRecord(VK_SHIFT, 0, true), KeyRecord('A', L'A', true)},
                  {In::Activity, In::KeyPress}},
        InputCase{"ArrowsAreKeysToo", {KeyRecord(VK_LEFT, 0, true), KeyRecord(VK_RIGHT, 0, true)},
                  {In::KeyPress, In::KeyPress}},
        // Released in another window: back here it is pressed anew.
        InputCase{"FocusLostForgetsTheKeysDown",
                  {KeyRecord('A', L'a', true), FocusRecord(false), FocusRecord(true), KeyRecord('A', L'a', true)},
                  {In::KeyPress, In::KeyPress}},
        // Pasted or composed text: characters without a key, each one new.
        InputCase{"CharactersWithoutAKey", {KeyRecord(0, L'x', true), KeyRecord(0, L'y', true)},
                  {In::KeyPress, In::KeyPress}},
        InputCase{"TheMouseIsNoInput", {MouseMoved(), MouseMoved()}, {In::None}},
        InputCase{"TheBufferResized", {BufferResized(), KeyRecord('A', L'a', true)}, {In::ScreenChanged, In::KeyPress}}),
    [](const ::testing::TestParamInfo<InputCase>& named) { return std::string(named.param.name); });

TEST_F(WindowsConsole, InputLastArrivedWhenAWaitReadIt) {
    Open();
    Sleep(30);
    const int64_t before = ClockMs();
    EXPECT_LT(LastInputMs(), before) << "no input yet";
    QueueKeys(input, {KeyRecord(VK_SHIFT, 0, true)});
    EXPECT_EQ(AwaitInput(200, KeysMean::Closing), ConsoleInput::Activity);
    const int64_t after = ClockMs();
    EXPECT_GE(LastInputMs(), before);
    EXPECT_LE(LastInputMs(), after);
    // Nothing since: it stays when it was.
    Sleep(30);
    EXPECT_LE(LastInputMs(), after);
}

// During the race keys are sampled, not read: an arrow read for steering
// counts as input, and so does an arrow down at the moment of asking.
TEST_F(WindowsConsoleKeys, ArrowsSampledOrDownNowAreInput) {
    Open();
    Sleep(30);
    SendKey(VK_LEFT, true);
    const int64_t beforeSample = ClockMs();
    EXPECT_TRUE(ReadSteering().leftHeld);
    const int64_t afterSample = ClockMs();
    SendKey(VK_LEFT, false);
    Sleep(30);
    EXPECT_GE(LastInputMs(), beforeSample) << "the arrow read for steering was not counted";
    EXPECT_LE(LastInputMs(), afterSample);

    SendKey(VK_RIGHT, true);
    Sleep(30);
    const int64_t asked = ClockMs();
    EXPECT_GE(LastInputMs(), asked) << "an arrow down now is input now";
    SendKey(VK_RIGHT, false);
}

TEST_F(WindowsConsoleKeys, AnArrowHeldThroughAWaitIsActivity) {
    Open();
    SendKey(VK_LEFT, true);
    FlushConsoleInputBuffer(input);  // held since before: no event says so
    EXPECT_EQ(AwaitInput(500, KeysMean::Closing), ConsoleInput::Activity);
    SendKey(VK_LEFT, false);
    FlushConsoleInputBuffer(input);
    EXPECT_EQ(AwaitInput(200, KeysMean::Closing), ConsoleInput::None);
}

struct PipeAwaitCase {
    const char* name;
    bool writeByte;
    bool closeWriter;
    ConsoleInput seen;
};

void PrintTo(const PipeAwaitCase& value, std::ostream* out) {
    *out << value.name;
}

class PipeInputSeen : public WindowsConsole, public ::testing::WithParamInterface<PipeAwaitCase> {};

// A bounded wait that sees nothing, or the end of input, still takes its
// time: the too-small screen waits in a loop on it.
TEST_P(PipeInputSeen, AByteIsAKeyAndNothingWaitsTheTimeOut) {
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    SetStdHandle(STD_INPUT_HANDLE, readEnd);
    Open();
    DWORD written = 0;
    if (GetParam().writeByte) {
        ASSERT_TRUE(WriteFile(writeEnd, "xy", 2, &written, nullptr));
    }
    if (GetParam().closeWriter) {
        CloseHandle(writeEnd);
        writeEnd = nullptr;
    }
    const int64_t start = ClockMs();
    EXPECT_EQ(AwaitInput(300, KeysMean::Closing), GetParam().seen);
    if (GetParam().seen != ConsoleInput::KeyPress) {
        EXPECT_GE(ClockMs() - start, 250) << "returned before its time";
    } else {
        // One byte per key: the second is the next key.
        EXPECT_EQ(AwaitInput(300, KeysMean::Closing), ConsoleInput::KeyPress);
    }
    CloseHandle(readEnd);
    if (writeEnd != nullptr) {
        CloseHandle(writeEnd);
    }
}

INSTANTIATE_TEST_SUITE_P(Pipe, PipeInputSeen,
                         ::testing::Values(PipeAwaitCase{"Empty", false, false, ConsoleInput::None},
                                           PipeAwaitCase{"Bytes", true, false, ConsoleInput::KeyPress},
                                           PipeAwaitCase{"BytesThenTheEnd", true, true, ConsoleInput::KeyPress},
                                           PipeAwaitCase{"TheEnd", false, true, ConsoleInput::Closed}),
                         [](const ::testing::TestParamInfo<PipeAwaitCase>& named) {
                             return std::string(named.param.name);
                         });

// ------------------------------------------------------- the game's start

int FixedRandom() {
    return 4;
}

// The console had a long listing on it, scrolled: the first frame stands
// alone at the top of the visible window.
TEST_F(WindowsConsole, FirstFrameStandsAloneOnAScreenThatHadText) {
    const CONSOLE_SCREEN_BUFFER_INFO found = BufferOf(output);
    DWORD written = 0;
    for (SHORT row = 0; row < found.dwSize.Y + 10; ++row) {
        const std::string line = "-rw-r--r-- 1 player player 40960 veldrin-save-" + std::to_string(row) +
                                 ".dat ........................\n";
        ASSERT_TRUE(WriteFile(output, line.data(), static_cast<DWORD>(line.size()), &written, nullptr));
    }
    ASSERT_GT(BufferOf(output).srWindow.Top, 0) << "the listing should have scrolled the window";

    Open();
    HideCursor();
    RaceState race = StartRace(FixedRandom);
    WaitForRoom(FrameNeeds());
    ClearScreen();
    GoToXY(0, 0);
    DrawFrame(race);

    const CONSOLE_SCREEN_BUFFER_INFO info = BufferOf(output);
    EXPECT_EQ(info.srWindow.Top, 0) << "the frame is not in sight";
    const std::string text = FrameText(race);
    const std::vector<std::string_view> frame = SplitLines(text).closed;
    ASSERT_EQ(frame.size(), 25u);
    const size_t width = static_cast<size_t>(info.dwSize.X);
    // Every row in sight: the frame's text alone, blank beside and below it.
    for (size_t row = 0; row <= static_cast<size_t>(info.srWindow.Bottom); ++row) {
        const std::string expected(row < frame.size() ? frame[row] : "");
        EXPECT_EQ(RowText(output, static_cast<SHORT>(row)), expected + std::string(width - expected.size(), ' '))
            << "row " << row;
    }
}

// ----------------------------------------------------- window too small

TEST_F(WindowsConsole, TooSmallWindowIsToldUntilItHasRoom) {
    ASSERT_TRUE(SetWindow(output, 80, 25));
    FillBuffer(output, '?', 0x07);
    Open();
    waiting.Start([] { WaitForRoom(FrameNeeds()); });
    const ScreenSize needed = FrameNeeds();
    EXPECT_TRUE(waiting.StillWaitingAfter(500)) << "went on in a window one row short";
    EXPECT_TRUE(ScreenShowsSoon(output, TooSmallText(needed, 80, 25))) << TopRows(output);
    // Tall enough now, but too narrow: told again, wrapped narrower.
    ASSERT_TRUE(SetWindow(output, 40, 30));
    EXPECT_TRUE(ScreenShowsSoon(output, TooSmallText(needed, 40, 30))) << TopRows(output);
    // A key does not end it.
    QueueKeys(input, {KeyRecord(VK_RETURN, L'\r', true)});
    EXPECT_TRUE(waiting.StillWaitingAfter(500)) << "went on in a window too narrow";
    ASSERT_TRUE(SetWindow(output, needed.columns, needed.rows));
    EXPECT_TRUE(waiting.EndsWithin(GENEROUS_MS)) << "a window with room did not end the wait";
    Join();
}

// The obstacle's row on the track in the frame at the top of the buffer;
// -1 while no frame is there or no single obstacle is in sight (a frame
// half drawn over the last).
int ObstacleRowShown(HANDLE output) {
    if (RowText(output, 0).rfind("=== VELDRIN RACING ===", 0) != 0) {
        return -1;
    }
    int found = -1;
    for (SHORT row = 0; row < HEIGHT; ++row) {
        if (RowText(output, static_cast<SHORT>(row + 2)).find('X') != std::string::npos) {
            if (found >= 0) {
                return -1;
            }
            found = row;
        }
    }
    return found;
}

// The first obstacle row shown at `fromRow` or below, within GENEROUS_MS.
int ObstacleRowSoon(HANDLE output, int fromRow) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(GENEROUS_MS);
    int row = ObstacleRowShown(output);
    while (row < fromRow && std::chrono::steady_clock::now() < until) {
        Sleep(10);
        row = ObstacleRowShown(output);
    }
    return row;
}

// Every obstacle falls onto the car left where it starts: the race ends
// in its 18th tick.
int CarColumnRandom() {
    return CAR_START_COLUMN;
}

// Made too small during the race, the window is told so as at the start,
// and the race stands still until the window has room again; then it goes
// on from where it stood, to its crash.
TEST_F(WindowsConsole, WindowShrunkMidRaceFreezesTheRaceUntilItHasRoom) {
    waiting.Start([] { RunGame(CarColumnRandom); });
    const int rowBefore = ObstacleRowSoon(output, 1);
    ASSERT_GE(rowBefore, 1) << TopRows(output);
    ASSERT_TRUE(SetWindow(output, 40, 20));
    const std::string tooSmall = TooSmallText(FrameNeeds(), 40, 20);
    EXPECT_TRUE(ScreenShowsSoon(output, tooSmall)) << TopRows(output);
    Sleep(1500);  // eight ticks at the starting pace
    EXPECT_TRUE(ScreenShows(output, tooSmall)) << "drawn into a window too small:" << TopRows(output);

    ASSERT_TRUE(SetWindow(output, STANDARD_COLUMNS, STANDARD_ROWS));
    const int rowAfter = ObstacleRowSoon(output, 0);
    EXPECT_GE(rowAfter, rowBefore);
    // The tick under way at the shrink, one more if it came between the
    // look and the shrink, one if the look at the frame came late.
    EXPECT_LE(rowAfter, rowBefore + 3) << "ticks passed while the window was too small";
    EXPECT_TRUE(ScreenShowsSoon(output, GameOverText(0))) << TopRows(output);
    Sleep(1000);  // past the first moments of the screen, in which keys are thrown away
    QueueKeys(input, {KeyRecord('N', L'n', true)});
    EXPECT_TRUE(waiting.EndsWithin(GENEROUS_MS)) << "a new key did not end the game";
    Join();
}

// -------------------------------------------------- output not a console

TEST_F(WindowsConsole, OutputThatIsNotAConsoleGetsOnlyTheText) {
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 1 << 16));
    SetStdHandle(STD_OUTPUT_HANDLE, writeEnd);
    OpenConsole();
    HideCursor();
    GoToXY(0, 0);
    WriteOutput("=== line ===\n", 13);
    FlushOutput();
    ClearScreen();
    WriteOutput("next\nprompt...", 14);
    FlushOutput();
    CloseConsole();
    CloseHandle(writeEnd);

    std::string received;
    char buffer[256];
    DWORD read = 0;
    while (ReadFile(readEnd, buffer, static_cast<DWORD>(sizeof buffer), &read, nullptr) && read > 0) {
        received.append(buffer, read);
    }
    CloseHandle(readEnd);
    EXPECT_EQ(received, "=== line ===\nnext\nprompt...");
    // The console itself was left alone.
    EXPECT_TRUE(CursorOf(output).bVisible);
}

// ------------------------------------------------------------- ways out

// This program again with --way-out=WAY, on this console. When `output` is
// given, it is the child's standard output and `errors` its standard error.
// False when the child did not end in time (it is ended then).
bool RunWayOut(const std::string& way, HANDLE output, HANDLE errors, DWORD& exitCode) {
    wchar_t self[MAX_PATH];
    if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) {
        return false;
    }
    std::wstring command = L"\"" + std::wstring(self) + L"\" --way-out=" + std::wstring(way.begin(), way.end());
    STARTUPINFOW startup{};
    startup.cb = static_cast<DWORD>(sizeof startup);
    const bool handlesGiven = output != nullptr;
    if (handlesGiven) {
        SetHandleInformation(output, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        SetHandleInformation(errors, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output;
        startup.hStdError = errors;
    }
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, handlesGiven ? TRUE : FALSE, 0, nullptr, nullptr,
                        &startup, &child)) {
        ADD_FAILURE() << "cannot start the child: error " << GetLastError();
        return false;
    }
    const DWORD waited = WaitForSingleObject(child.hProcess, 2 * GENEROUS_MS);
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(child.hProcess, 1);
        WaitForSingleObject(child.hProcess, GENEROUS_MS);
    }
    exitCode = 0;
    GetExitCodeProcess(child.hProcess, &exitCode);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return waited == WAIT_OBJECT_0;
}

struct WayOutCase {
    const char* name;
    DWORD exitCode;
    bool leavesTheConsole;  // else standard output was never the console
};

void PrintTo(const WayOutCase& value, std::ostream* out) {
    *out << value.name;
}

class WayOut : public WindowsConsole, public ::testing::WithParamInterface<WayOutCase> {};

// Ctrl+C reaches every process on the console, this one too: it stays.
BOOL WINAPI IgnoreCtrlC(DWORD event) {
    return event == CTRL_C_EVENT ? TRUE : FALSE;
}

// The child hides the cursor of the shared console, then leaves by the way
// named; the console is left with the cursor shown at the size found, and
// the keys typed during the race do not stay behind for the shell.
TEST_P(WayOut, ShowsTheCursorAgainAndDropsTypedKeys) {
    SetCursor(output, 37, TRUE);
    QueueKeys(input, {KeyRecord('L', L'l', true), KeyRecord('L', L'l', false), KeyRecord(VK_LEFT, 0, true),
                      KeyRecord(VK_LEFT, 0, false), KeyRecord(VK_RETURN, L'\r', true)});
    ASSERT_EQ(QueuedEvents(input), 5u);
    ASSERT_TRUE(SetConsoleCtrlHandler(IgnoreCtrlC, TRUE));
    DWORD exitCode = 0;
    const bool ended = RunWayOut(GetParam().name, nullptr, nullptr, exitCode);
    SetConsoleCtrlHandler(IgnoreCtrlC, FALSE);

    ASSERT_TRUE(ended) << "the child did not end";
    EXPECT_EQ(exitCode, GetParam().exitCode);
    EXPECT_EQ(QueuedEvents(input), 0u) << "keys typed during the race were left for the shell";
    if (!GetParam().leavesTheConsole) {
        return;
    }
    const CONSOLE_CURSOR_INFO shown = CursorOf(output);
    EXPECT_TRUE(shown.bVisible);
    EXPECT_EQ(shown.dwSize, 37u);
}

INSTANTIATE_TEST_SUITE_P(
    Console, WayOut,
    ::testing::Values(
        // Raised on the console for real.
        WayOutCase{"CtrlC", static_cast<DWORD>(STATUS_CONTROL_C_EXIT), true},
        // Delivered to the handler directly: Wine's console cannot raise them.
        WayOutCase{"CtrlBreak", static_cast<DWORD>(STATUS_CONTROL_C_EXIT), true},
        WayOutCase{"WindowClosed", static_cast<DWORD>(CHILD_HANDLER_RETURNED), true},
        WayOutCase{"Finished", 0, true},
        // Output to a pipe nobody reads any more: the game ends, and says
        // so in its exit status (WriteErrors: and on standard error).
        WayOutCase{"ReaderGone", 1, false}),
    [](const ::testing::TestParamInfo<WayOutCase>& named) { return std::string(named.param.name); });

// ---------------------------------------------------------- write errors

// What the system says when a write to `handle` fails: the line the game
// must leave on standard error.
std::string WriteFailureLine(HANDLE handle) {
    DWORD written = 0;
    if (WriteFile(handle, "x", 1, &written, nullptr)) {
        ADD_FAILURE() << "the write did not fail";
        return "";
    }
    const DWORD error = GetLastError();
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        text, static_cast<DWORD>(sizeof text), nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n')) {
        message.pop_back();
    }
    EXPECT_FALSE(message.empty()) << "the system has no words for error " << error;
    return "veldrin-racing: cannot write the screen: " + message + "\n";
}

std::string ReadAll(HANDLE readEnd) {
    std::string received;
    char buffer[256];
    DWORD read = 0;
    while (ReadFile(readEnd, buffer, static_cast<DWORD>(sizeof buffer), &read, nullptr) && read > 0) {
        received.append(buffer, read);
    }
    return received;
}

struct WriteErrorCase {
    const char* name;
    bool readerGone;  // else the output is a pipe's reading end: no writes allowed
};

void PrintTo(const WriteErrorCase& value, std::ostream* out) {
    *out << value.name;
}

class WriteErrors : public WindowsConsole, public ::testing::WithParamInterface<WriteErrorCase> {};

// A child draws a frame into an output that takes nothing: it ends with
// status 1 and one line on standard error naming the cause.
TEST_P(WriteErrors, EndTheGameWithStatusOneAndTheCause) {
    HANDLE pipeRead = nullptr;
    HANDLE pipeWrite = nullptr;
    ASSERT_TRUE(CreatePipe(&pipeRead, &pipeWrite, nullptr, 0));
    HANDLE childOutput = nullptr;
    if (GetParam().readerGone) {
        CloseHandle(pipeRead);
        pipeRead = nullptr;
        childOutput = pipeWrite;
    } else {
        childOutput = pipeRead;
    }
    const std::string expected = WriteFailureLine(childOutput);
    HANDLE errorsRead = nullptr;
    HANDLE errorsWrite = nullptr;
    ASSERT_TRUE(CreatePipe(&errorsRead, &errorsWrite, nullptr, 1 << 16));

    DWORD exitCode = 0;
    const bool ended = RunWayOut("WriteFrame", childOutput, errorsWrite, exitCode);
    CloseHandle(errorsWrite);
    const std::string said = ReadAll(errorsRead);
    CloseHandle(errorsRead);
    CloseHandle(pipeWrite);
    if (pipeRead != nullptr) {
        CloseHandle(pipeRead);
    }

    ASSERT_TRUE(ended) << "the child did not end";
    EXPECT_EQ(exitCode, 1u);
    EXPECT_EQ(said, expected);
}

INSTANTIATE_TEST_SUITE_P(Output, WriteErrors,
                         ::testing::Values(WriteErrorCase{"ReaderGone", true}, WriteErrorCase{"NotWritable", false}),
                         [](const ::testing::TestParamInfo<WriteErrorCase>& named) {
                             return std::string(named.param.name);
                         });

// The child's side of WayOut and WriteErrors: returns the process's exit
// status.
int LeaveBy(const std::string& way) {
    SetStdHandle(STD_INPUT_HANDLE, OpenConsoleFile(L"CONIN$"));
    if (way == "ReaderGone") {
        HANDLE readEnd = nullptr;
        HANDLE writeEnd = nullptr;
        CreatePipe(&readEnd, &writeEnd, nullptr, 0);
        CloseHandle(readEnd);
        SetStdHandle(STD_OUTPUT_HANDLE, writeEnd);
        OpenConsole();
        WriteOutput("lost\n", 5);
        FlushOutput();
        return CHILD_DID_NOT_END;
    }
    if (way == "WriteFrame") {
        // Standard output and error as the parent gave them.
        OpenConsole();
        HideCursor();
        DrawFrame(StartRace(FixedRandom));
        FlushOutput();
        return CHILD_DID_NOT_END;
    }
    const HANDLE output = OpenConsoleFile(L"CONOUT$");
    SetStdHandle(STD_OUTPUT_HANDLE, output);
    OpenConsole();
    HideCursor();
    CONSOLE_CURSOR_INFO hidden{};
    if (!GetConsoleCursorInfo(output, &hidden) || hidden.bVisible) {
        return CHILD_CURSOR_NOT_HIDDEN;
    }
    if (way == "CtrlC") {
        GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    } else if (way == "CtrlBreak") {
        ConsoleControlHandler(CTRL_BREAK_EVENT);
    } else if (way == "WindowClosed") {
        // The system ends the process once the handler has returned FALSE.
        if (!ConsoleControlHandler(CTRL_CLOSE_EVENT)) {
            return CHILD_HANDLER_RETURNED;
        }
    } else if (way == "Finished") {
        CloseConsole();
        return 0;
    }
    Sleep(GENEROUS_MS);
    return CHILD_DID_NOT_END;
}

}  // namespace

int main(int argc, char** argv) {
    const char* const WAY_OUT = "--way-out=";
    if (argc == 2 && std::strncmp(argv[1], WAY_OUT, std::strlen(WAY_OUT)) == 0) {
        return LeaveBy(argv[1] + std::strlen(WAY_OUT));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
