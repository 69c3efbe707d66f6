#pragma once

// Every target the benchmarks judge a figure by, in one table
// (targets.cpp), and the row of a figure judged by its target.

#include <cmath>
#include <string>

#include "bench/table.h"

enum class Goal {
    PaceMedian,
    PaceP99,
    CpuAtStart,
    CpuAtFloor,
    KeysPastSecondFrame,
    KeysOverTwoFrames,
    ObstaclesPassed,
    PaceMedianOfAll,
    LostKeys,
    BytesSeenPerFrame,
    ExactFrames,
    WriteCallsPerFrame,
    BytesWrittenPerFrame,
    PeakMemory,
    ExitStatus,
    FirstFrame,
};

// A figure judged by the target of `goal`. `limit` where the target's is
// worked out in the run, `sleeperMs` where the sleeper's own figure counts.
// "n/a" where there was nothing to measure (a run cut short).
Row Judged(const std::string& subject, Goal goal, const std::string& figure, const std::string& value,
           const std::string& unit, double measured, double limit = std::nan(""), double sleeperMs = std::nan(""));
