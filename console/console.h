#pragma once

// The console layer: the only code that touches the terminal or the OS.
// One implementation per platform (console_posix.cpp, console_windows.cpp);
// the game calls nothing else of the platform. Primitives only: what the
// game makes of them (the size its frame needs, when a key counts, what it
// says) is the game's.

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
// Sleeps for the given number of milliseconds.
void Pause(int32_t milliseconds);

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
// the window was resized, or the game was continued in the foreground.
bool ScreenChanged();

// A monotonic clock in milliseconds.
int64_t ClockMs();
// When input last arrived, on ClockMs's scale, counting keys that are down
// now and the keys read for steering during the race.
int64_t LastInputMs();

// What AwaitInput saw.
enum class ConsoleInput {
    None,       // the time ran out
    KeyPress,   // a key went down anew (one whole key, not an autorepeat)
    Activity,   // other input: an autorepeat, a release, a held arrow, ...
    Changed,    // as ScreenChanged: the screen needs drawing again
    Closed,     // no more input will come
};

// Waits up to timeoutMs (-1: no limit) for input or a change of the
// screen, and takes in what arrived; keys read here never reach steering.
ConsoleInput AwaitInput(int32_t timeoutMs);
