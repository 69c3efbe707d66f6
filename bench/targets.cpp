#include "bench/targets.h"

#include <cstdlib>

#include "testing/frame_reader.h"

namespace {

// How a figure is judged against its limit.
enum class Judge {
    AtMost,
    AtLeast,
    AtMostOrBesideSleeper,  // at most the limit, or at most the sleeper's own plus the margin
};

struct Target {
    Goal goal;
    double limit;  // NAN: worked out from the frames of the run
    Judge judge;
    const char* shown;  // the target column; "%s" takes a limit worked out in the run
};

const double SLEEPER_MARGIN_MS = 0.5;

const Target TARGETS[] = {
    {Goal::PaceMedian, 0.5, Judge::AtMost, "<= 0.5"},
    {Goal::PaceP99, 2.0, Judge::AtMostOrBesideSleeper, "<= 2 or <= sleeper's + 0.5"},
    {Goal::CpuAtStart, 0.2, Judge::AtMost, "<= 0.2"},
    {Goal::CpuAtFloor, 1.0, Judge::AtMost, "<= 1"},
    {Goal::KeysPastSecondFrame, 0, Judge::AtMost, "none more than 2"},
    {Goal::KeysOverTwoFrames, 0, Judge::AtMost, "0"},
    {Goal::ObstaclesPassed, 80, Judge::AtLeast, ">= 80"},
    {Goal::PaceMedianOfAll, 0.5, Judge::AtMost, "<= 0.5"},
    {Goal::LostKeys, 0, Judge::AtMost, "0"},
    {Goal::BytesSeenPerFrame, NAN, Judge::AtMost, "<= %s (text + cursor + CR per line)"},
    {Goal::ExactFrames, 0, Judge::AtMost, "all"},  // judged on the frames that were not
    {Goal::WriteCallsPerFrame, FRAME_LINES + 1, Judge::AtMost, "<= 26"},
    {Goal::BytesWrittenPerFrame, NAN, Judge::AtMost, "<= %s (text + cursor)"},
    {Goal::PeakMemory, 4096, Judge::AtMost, "<= 4096"},
    {Goal::ExitStatus, 0, Judge::AtMost, "0"},
    {Goal::FirstFrame, 10, Judge::AtMost, "<= 10"},
};

const Target& TargetFor(Goal goal) {
    for (const Target& target : TARGETS) {
        if (target.goal == goal) {
            return target;
        }
    }
    std::abort();
}

}  // namespace

Row Judged(const std::string& subject, Goal goal, const std::string& figure, const std::string& value,
           const std::string& unit, double measured, double limit, double sleeperMs) {
    const Target& target = TargetFor(goal);
    if (!std::isnan(target.limit)) {
        limit = target.limit;
    }
    std::string shown = target.shown;
    const size_t slot = shown.find("%s");
    if (slot != std::string::npos) {
        shown.replace(slot, 2, Number(limit, 2));
    }
    bool met = false;
    switch (target.judge) {
    case Judge::AtMost:
        met = measured <= limit + 1e-9;
        break;
    case Judge::AtLeast:
        met = measured >= limit - 1e-9;
        break;
    case Judge::AtMostOrBesideSleeper:
        met = measured <= limit + 1e-9 || measured <= sleeperMs + SLEEPER_MARGIN_MS;
        break;
    }
    const std::string meets = std::isnan(measured) || std::isnan(limit) ? "n/a" : met ? "yes" : "NO";
    return Row{subject, figure, value, unit, shown, meets};
}
