#pragma once

#include <string>
#include <vector>

#include "game/steering_input.h"

// A stand-in console for the game's own tests: records every call, plays
// steering from a script, and never really sleeps or waits.
struct ConsoleRecording {
    std::vector<std::string> calls;   // "GoToXY 0 0", "Write <text>", "Flush", ...
    std::string output;               // every byte written
    std::vector<SteeringInput> steering;  // played back by ReadSteering, then no keys
    size_t steeringRead;
};

ConsoleRecording& Recording();
void ResetRecording();
