#include "bench/targets.h"

#include <cstdlib>

#include "testing/frame_reader.h"

namespace {

// How a figure is judged against its target's number and the reference
// the run gives.
enum class Judge {
    AtMost,               // at most the number
    AtLeast,              // at least the number
    AtMostReference,      // at most the reference
    AtMostReferencePlus,  // at most the reference plus the number
    AtMostReferenceTimes, // at most the reference times the number
    AsReference,          // the reference, to the hundredth
};

struct Target {
    Goal goal;
    double number;
    Judge judge;
    const char* shown;  // the target column; "%s" takes the limit the run gives
};

// The pace and the CPU are judged against the floor, which writes the
// same frames and sleeps the same pauses with no input and no rules, in
// the same run: what the game's loop adds to a tick, whatever the host.
// A band's median moves by a few hundredths of a millisecond from run to
// run; 0.1 ms is well above that and about the CPU time of one frame's 25
// write calls, so a tick that does as much again as drawing shows. The
// 99th percentile rides on the host's worst moments: its margin is wider.
const Target TARGETS[] = {
    {Goal::PaceMedian, 0.1, Judge::AtMostReferencePlus, "<= floor's + 0.1 = %s"},
    {Goal::PaceP99, 0.5, Judge::AtMostReferencePlus, "<= floor's + 0.5 = %s"},
    {Goal::Cpu, 1.1, Judge::AtMostReferenceTimes, "<= 1.1 x floor's = %s"},
    {Goal::KeysPastSecondFrame, 0, Judge::AtMost, "none more than 2"},
    {Goal::KeysOverTwoFrames, 0, Judge::AtMost, "0"},
    {Goal::ObstaclesPassed, 80, Judge::AtLeast, ">= 80"},
    {Goal::PaceMedianOfAll, 0.1, Judge::AtMostReferencePlus, "<= floor's + 0.1 = %s"},
    {Goal::LostKeys, 0, Judge::AtMost, "0"},
    {Goal::BytesSeenPerFrame, 0, Judge::AtMostReference, "<= %s (text + cursor + CR per line)"},
    {Goal::ExactFrames, 0, Judge::AtMost, "all"},  // judged on the frames that were not
    {Goal::WriteCallsPerFrame, FRAME_LINES + 1, Judge::AtMost, "<= 26"},
    {Goal::WriteCallsAsGame, 0, Judge::AsReference, "= the game's = %s"},
    {Goal::BytesWrittenPerFrame, 0, Judge::AtMostReference, "<= %s (text + cursor)"},
    // Keys typed during a pause wait for the tick's sample: a tick wakes
    // once, as the floor's does.
    {Goal::WakeUpsPerFrame, 0.1, Judge::AtMostReferencePlus, "<= floor's + 0.1 = %s"},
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
           const std::string& unit, double measured, double reference) {
    const Target& target = TargetFor(goal);
    double limit = target.number;
    switch (target.judge) {
    case Judge::AtMost:
    case Judge::AtLeast:
        break;
    case Judge::AtMostReference:
    case Judge::AsReference:
        limit = reference;
        break;
    case Judge::AtMostReferencePlus:
        limit = reference + target.number;
        break;
    case Judge::AtMostReferenceTimes:
        limit = reference * target.number;
        break;
    }
    std::string shown = target.shown;
    const size_t slot = shown.find("%s");
    if (slot != std::string::npos) {
        // As many decimals as the figure has.
        const size_t point = value.find('.');
        shown.replace(slot, 2, Number(limit, point == std::string::npos ? 0 : static_cast<int>(value.size() - point - 1)));
    }
    const bool met = target.judge == Judge::AtLeast     ? measured >= limit - 1e-9
                     : target.judge == Judge::AsReference ? std::fabs(measured - limit) < 0.005
                                                          : measured <= limit + 1e-9;
    const std::string meets = std::isnan(measured) || std::isnan(limit) ? "n/a" : met ? "yes" : "NO";
    return Row{subject, figure, value, unit, shown, meets};
}
