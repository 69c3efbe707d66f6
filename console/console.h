#pragma once

// The console layer: the only code that touches the terminal or the OS.
// One implementation per platform (console_posix.cpp, console_windows.cpp);
// the game calls nothing else of the platform.

#include <cstddef>
#include <cstdint>

#include "game/steering_input.h"

// Takes the console over for the run: input mode, signal and exit handling.
void OpenConsole();
// Gives the console back exactly as it was found, with the cursor shown.
void CloseConsole();

void HideCursor();
// Column x, row y, both counted from 0 at the top-left corner.
void GoToXY(int32_t x, int32_t y);
// Samples the left arrow, then the right arrow.
SteeringInput ReadSteering();
// Blanks the console; the next output starts at the top-left corner.
void ClearScreen();
// Sleeps for the given number of milliseconds.
void Pause(int32_t milliseconds);
// Waits for a new key press; returns at once at end of input.
void WaitForKey();

// Standard output, buffered until FlushOutput.
void WriteOutput(const char* text, size_t length);
void FlushOutput();
