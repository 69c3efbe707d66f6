#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"

// What AwaitInput reports next, `afterMs` after the previous report on the
// stand-in's clock.
struct ScriptedInput {
    int64_t afterMs;
    ConsoleInput input;
};

// A stand-in console for the game's own tests: records every call, plays
// steering, window sizes and input from a script on a clock of its own, and
// never really sleeps or waits.
struct ConsoleRecording {
    std::vector<std::string> calls;   // "GoToXY 0 0", "Write <text>", "Flush", ...
    std::string output;               // every byte written
    std::vector<SteeringInput> steering;  // played back by ReadSteering, then no keys
    size_t steeringRead;
    // WindowSize: unknown when empty; else one size per call, the last one
    // for good once the script has run out.
    std::vector<std::pair<int32_t, int32_t>> windowSizes;
    size_t windowSizesRead;
    std::vector<bool> screenChanges;  // played back by ScreenChanged, then false
    size_t screenChangesRead;
    // Played back by AwaitInput; after the script, the input is closed.
    std::vector<ScriptedInput> inputs;
    size_t inputsRead;
    // Pause: the n-th pause is cut short after this many ms by a change of
    // the screen (ScreenChanged then true once); no cut once they run out.
    std::vector<int32_t> pauseCuts;
    size_t pausesCutShort;
    int64_t clockMs;
    int64_t lastInputMs;
};

ConsoleRecording& Recording();
void ResetRecording();
