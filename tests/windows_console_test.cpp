// The Windows console backend against a real console: the cursor, the
// clear, the steering keys, the final wait and every way out.
//
// The test process makes a console of its own (AllocConsole) and points
// standard input and output at it, or at pipes for the cases where they are
// not a console. Keys come from SendInput, which moves the keyboard state
// that GetAsyncKeyState reads and also reaches the console's input queue as
// the focused window; queued keys alone come from WriteConsoleInput. The
// tests that press keys with SendInput run only under Wine: on a Windows
// desktop those keys would go to whichever window has the focus. The ways
// out that end the process run in a child process (this program again, with
// --way-out=NAME) sharing the console.

#include <atomic>
#include <chrono>
#include <cstring>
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

// WaitForKey on a thread of its own, so the test can act while it waits.
struct WaitInBackground {
    std::atomic<bool> done{false};
    std::thread waiter;

    void Start() {
        waiter = std::thread([this] {
            WaitForKey();
            done = true;
        });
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
            // A wait that never ended: end it, so the thread can be joined.
            QueueKeys(input, {KeyRecord('Q', L'q', true)});
            waiting.waiter.join();
        }
        SetStdHandle(STD_INPUT_HANDLE, savedInput);
        SetStdHandle(STD_OUTPUT_HANDLE, savedOutput);
        CloseHandle(input);
        CloseHandle(output);
    }
    void Join() {
        waiting.waiter.join();
    }
    HANDLE savedInput = nullptr;
    HANDLE savedOutput = nullptr;
    HANDLE input = nullptr;
    HANDLE output = nullptr;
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
    waiting.Start();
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
    waiting.Start();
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

TEST_F(WindowsConsoleKeys, WaitOutlastsAnArrowHeldAtTheCrash) {
    SendKey(VK_RIGHT, true);
    waiting.Start();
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

struct EndOfInputCase {
    const char* name;
    bool writeByte;  // else the writer closes the pipe
};

void PrintTo(const EndOfInputCase& value, std::ostream* out) {
    *out << value.name;
}

class WaitOutsideAConsole : public WindowsConsole, public ::testing::WithParamInterface<EndOfInputCase> {};

TEST_P(WaitOutsideAConsole, EndsWithAByteOrTheEndOfInput) {
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    SetStdHandle(STD_INPUT_HANDLE, readEnd);
    waiting.Start();
    EXPECT_TRUE(waiting.StillWaitingAfter(300)) << "returned with nothing to read";
    if (GetParam().writeByte) {
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(writeEnd, "x", 1, &written, nullptr));
    } else {
        CloseHandle(writeEnd);
        writeEnd = nullptr;
    }
    EXPECT_TRUE(waiting.EndsWithin(GENEROUS_MS));
    Join();
    CloseHandle(readEnd);
    if (writeEnd != nullptr) {
        CloseHandle(writeEnd);
    }
}

INSTANTIATE_TEST_SUITE_P(Input, WaitOutsideAConsole,
                         ::testing::Values(EndOfInputCase{"AByte", true}, EndOfInputCase{"EndOfInput", false}),
                         [](const ::testing::TestParamInfo<EndOfInputCase>& named) {
                             return std::string(named.param.name);
                         });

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
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --way-out=";
    for (const char* c = GetParam().name; *c != '\0'; ++c) {
        command += static_cast<wchar_t>(*c);
    }
    STARTUPINFOW startup{};
    startup.cb = static_cast<DWORD>(sizeof startup);
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child));
    const DWORD waited = WaitForSingleObject(child.hProcess, 2 * GENEROUS_MS);
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(child.hProcess, 1);
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(child.hProcess, &exitCode);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    SetConsoleCtrlHandler(IgnoreCtrlC, FALSE);

    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the child did not end";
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
        // Output to a pipe nobody reads any more: the game ends quietly.
        WayOutCase{"ReaderGone", 0, false}),
    [](const ::testing::TestParamInfo<WayOutCase>& named) { return std::string(named.param.name); });

// The child's side of WayOut: returns the process's exit status.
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
