#pragma once

// The console layer: the only code that touches the terminal or the OS.
// One implementation per platform (console_posix.cpp, console_windows.cpp,
// console_web.cpp); the game calls nothing else of the platform.
// Primitives only: what the game makes of them (the size its frame needs,
// when a key counts, what it says) is the game's.

#include <cstddef>
#include <cstdint>

#include "console/steering_input.h"

// Takes the console over for the run: input mode, signal and exit handling.
void OpenConsole();
// Gives the console back exactly as it was found, with the cursor shown.
void CloseConsole();

void HideCursor();
// Column x, row y, both counted from 0 at the top-left corner.
void GoToXY(int32_t x, int32_t y);
// Samples the left arrow, then the right arrow.
SteeringInput ReadSteering();
// Blanks the console; the next output starts at the top-left corner. Does
// nothing when the output is not a console.
void ClearScreen();
// Waits the given number of milliseconds. Keys that come meanwhile count
// for the next ReadSteering (POSIX reads them then, or as they come while
// a flood of input lasts; Windows samples the keyboard then). False when the screen must be drawn again: it
// returns then, early or at the end, and ScreenChanged is then true (the
// caller draws, and pauses on for what is left). POSIX returns false for
// a resize or a continue, also one during a stop longer than the pause;
// Windows sleeps it whole, one sleep at a 1 ms timer period, and the web
// page yields to the browser once: both return true, and a resize is seen
// at the next look at ScreenChanged.
bool Pause(int32_t milliseconds);

// Standard output, buffered until FlushOutput. Output that cannot take more
// for now (paused, a full pipe) is waited for. A write that fails for good
// (no room left, the console gone) ends the process with status 1, the
// console given back and the cause on standard error; a POSIX pipe whose
// reader has gone ends it by SIGPIPE first, as it does any program.
void WriteOutput(const char* text, size_t length);
void FlushOutput();

// The visible window in character cells. False when it is unknown (the
// output is not a console).
bool WindowSize(int32_t& columns, int32_t& rows);
// True once after each time the screen may no longer show what was drawn:
// the window was resized, or the game was continued in the foreground. A
// question: it changes nothing else.
bool ScreenChanged();

// A monotonic clock in milliseconds.
int64_t ClockMs();
// When a key last came from the keyboard, on ClockMs's scale: a key
// typed, autorepeated or let go, and now while an arrow is held down where
// the console knows it is (Windows; terminals that report releases). Input
// that is not a keyboard (a pipe, a file) holds no key and never counts.
int64_t LastInputMs();

// What keys mean during a wait; the caller says.
enum class KeysMean {
    Nothing,  // dropped; an arrow let go is up when the race goes on
    Closing,  // a key going down anew ends the wait
};

// What AwaitInput saw.
enum class ConsoleInput {
    None,           // the time ran out
    KeyPress,       // Closing: a key went down anew (not an autorepeat)
    Activity,       // other input: an autorepeat, a release, a dropped key, ...
    ScreenChanged,  // as ScreenChanged: the screen needs drawing again
    Closed,         // no more input will come
};

// Waits up to timeoutMs (-1: no limit) for input or a change of the
// screen, and takes in what arrived as `keys` says; keys read here never
// steer. Input that is not a keyboard holds no key: it is read only when
// a key would close the wait (any byte is then one).
ConsoleInput AwaitInput(int32_t timeoutMs, KeysMean keys);
