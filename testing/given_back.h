#pragma once

// "The terminal was given back", one meaning for every test: each pop of
// the keyboard flags the terminal received followed a push it received,
// none is left pushed, the cursor is shown after the last time it was
// hidden, focus reports are on or off as they were before the game, and
// the settings are the ones the game must end with.

#include <cstddef>
#include <string>
#include <vector>

#include <termios.h>

// The keyboard-flag stack as a terminal keeps it, followed through the
// bytes it receives: ESC [ > flags u pushes one entry, ESC [ < n u pops n
// (one when n is absent).
struct FlagStack {
    size_t scanned;       // where the scan stands in the output
    int depth;
    int lowest;           // below zero: a pop came with nothing pushed
    size_t firstUnderflow;  // the byte of the first such pop
    int pushes;
};

// Follows the stack through the output from where it last stood; a
// sequence cut off by the output's end waits for the rest.
void FollowFlags(FlagStack& stack, const std::string& output);

// Whether focus reports (mode 1004) are on once the terminal has received
// `output`, as ESC [ ? ... 1004 ... h / l turn them on and off, when they
// were `before` it.
bool FocusReportsAfter(const std::string& output, bool before);

// Every way the terminal was not given back, in words; empty when it was.
// `focusReportsBefore`: whether focus reports were on before the game.
std::vector<std::string> GiveBackFaults(const std::string& output, const termios& settingsNow,
                                        const termios& settingsExpected, bool focusReportsBefore = false);
