#pragma once

// Every target the benchmarks judge a figure by, in one table
// (targets.cpp), and the row of a figure judged by its target.

#include <cmath>
#include <string>

#include "bench/table.h"

enum class Goal {
    PaceMedian,
    PaceP99,
    Cpu,
    KeysPastSecondFrame,
    KeysOverTwoFrames,
    ObstaclesPassed,
    PaceMedianOfAll,
    LostKeys,
    BytesSeenPerFrame,
    ExactFrames,
    WriteCallsPerFrame,
    WriteCallsAsGame,
    BytesWrittenPerFrame,
    WakeUpsPerFrame,
    PeakMemory,
    ExitStatus,
    FirstFrame,
};

// A figure judged by the target of `goal`. `reference`: what the target is
// stated against, where it is worked out in the run (the floor's own
// figure, the frames' text). "n/a" where there was nothing to measure (a
// run cut short).
Row Judged(const std::string& subject, Goal goal, const std::string& figure, const std::string& value,
           const std::string& unit, double measured, double reference = std::nan(""));
