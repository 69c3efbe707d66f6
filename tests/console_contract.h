#pragma once

// What console.h promises of Pause, ScreenChanged and AwaitInput, one
// contract for every console a test binary is linked with: the tests'
// recording stand-in and the real backends alike.

#include <functional>
#include <string>
#include <vector>

// Every way the linked console breaks the contract, in words; empty when it
// keeps it. `changeScreen` makes the screen change (a resize) so that the
// next wait sees it; `pauseEndsOnChange`: the console's Pause returns early
// for such a change (POSIX, and the stand-in), rather than sleeping whole.
//   - A Pause that returns false leaves ScreenChanged() true, once.
//   - A Pause with nothing changed lasts its time and returns true.
//   - A change not yet looked at ends AwaitInput with ScreenChanged.
std::vector<std::string> ConsoleContractFaults(const std::function<void()>& changeScreen, bool pauseEndsOnChange);
