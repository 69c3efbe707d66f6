// The race's pace: each frame's period less the pause slept before it
// (known from the score it shows, by the game's own rules), per band of
// pause levels, with the CPU over the same frames: the game's judged
// against the floor's, which draws the same frames and sleeps the same
// pauses with nothing else to do. Beside them the sleeper's wake-ups, what
// the machine adds to any sleep.

#include <algorithm>
#include <cmath>

#include "bench/measures.h"
#include "bench/statistics.h"
#include "bench/targets.h"

// The order here is the order of CollectBands' result, which is matched to these bands by index. A
// frame is tested against each band in turn, so overlapping ranges would count it twice. The first
// band reaches only downward from the starting pause, and the last is one pause wide, which makes
// BandName print a single figure for it.
const std::vector<PauseBand> PAUSE_BANDS = {{START_DELAY_MS, START_DELAY_MS - 10, START_DELAY_MS},
                                            {120, 110, 130},
                                            {60, 50, 70},
                                            {MIN_DELAY_MS, MIN_DELAY_MS, MIN_DELAY_MS}};

namespace {

// The sleeper's lateness over the same stretch of the run as a band.
std::vector<double> SleeperMeanwhile(const SleeperRun& sleeper, const BandFigures& band) {
    // A band that gathered no frames has both bounds at zero, so no sample taken later falls
    // inside and the result is empty. Both bounds are inclusive, and the two sleeper vectors are
    // read by one index because OnSleeperOutput pushes to them together.
    std::vector<double> lateness;
    for (size_t i = 0; i < sleeper.latenessMs.size(); ++i) {
        if (sleeper.latenessAtNs[i] >= band.firstNs && sleeper.latenessAtNs[i] <= band.lastNs) {
            lateness.push_back(sleeper.latenessMs[i]);
        }
    }
    return lateness;
}

// The share of one core, in percent: 3 ms of CPU over 1500 ms of wall time gives 0.2. The wall
// time stays zero when no frame of the band had a readable CPU count, and the result is then NaN
// instead of a division by zero.
double CpuPercent(const BandFigures& band) {
    return band.wallNs > 0 ? 100.0 * static_cast<double>(band.cpuNs) / static_cast<double>(band.wallNs)
                           : std::nan("");
}

// The lateness of every frame that follows a frame read whole.
std::vector<double> AllLateness(const DrawnFrames& drawn) {
    // Unlike CollectBands this takes frames at any pause, including those between the bands, such
    // as 90 ms.
    std::vector<double> lateness;
    for (size_t k = 0; k < drawn.reader.frames.size(); ++k) {
        if (FollowsReadFrame(drawn, k)) {
            lateness.push_back(LatenessMs(drawn, k));
        }
    }
    return lateness;
}

}  // namespace

bool InBand(const PauseBand& band, int pauseMs) {
    // Both ends belong to the band: 110 and 130 are in the band of 120, 109 and 131 are not.
    return pauseMs >= band.lowest && pauseMs <= band.highest;
}

std::string BandName(const PauseBand& band) {
    return band.lowest == band.highest
               ? " @" + std::to_string(band.level) + "ms"
               : " @" + std::to_string(band.lowest) + "-" + std::to_string(band.highest) + "ms";
}

std::vector<BandFigures> CollectBands(const DrawnFrames& drawn) {
    // The elements start zeroed, which the sums of CPU and wall time below rely on.
    std::vector<BandFigures> bands(PAUSE_BANDS.size());
    for (size_t k = 1; k < drawn.reader.frames.size(); ++k) {
        if (!FollowsReadFrame(drawn, k)) {
            continue;
        }
        const FrameTimes& now = drawn.times[k];
        const FrameTimes& before = drawn.times[k - 1];
        for (size_t b = 0; b < PAUSE_BANDS.size(); ++b) {
            BandFigures& band = bands[b];
            if (!InBand(PAUSE_BANDS[b], drawn.reader.frames[k].race.tickDelayMs)) {
                continue;
            }
            // An empty lateness list marks the band's first sample, so this must run before the
            // push below. The stretch begins at the start of the frame before, since the first
            // pause measured lies between the two.
            band.firstNs = band.latenessMs.empty() ? before.startNs : band.firstNs;
            band.lastNs = now.startNs;
            band.latenessMs.push_back(LatenessMs(drawn, k));
            band.drawMs.push_back(Ms(now.endNs - now.startNs));
            // A negative count means the CPU time could not be read. CPU and wall time grow
            // together or not at all, so that their ratio covers the same frames.
            if (now.cpuNs >= 0 && before.cpuNs >= 0) {
                band.cpuNs += now.cpuNs - before.cpuNs;
                band.wallNs += now.endNs - before.endNs;
            }
        }
    }
    return bands;
}

void AddPaceRows(const PauseBand& level, const BandFigures& game, const BandFigures& floor, const SleeperRun& sleeper,
                 std::vector<Row>& rows) {
    const std::string at = BandName(level);
    const double median = Median(game.latenessMs);
    const double p99 = Percentile(game.latenessMs, 99.0);
    const double floorMedian = Median(floor.latenessMs);
    const double floorP99 = Percentile(floor.latenessMs, 99.0);
    const std::string count = std::to_string(game.latenessMs.size());
    const std::string floorCount = std::to_string(floor.latenessMs.size());
    rows.push_back(Judged(GAME_SUBJECT, Goal::PaceMedian, "frame period - pause; median" + at, Number(median, 3), "ms",
                          median, floorMedian));
    rows.push_back(Figure(FLOOR_SUBJECT, "frame period - pause; median" + at, Number(floorMedian, 3), "ms"));
    rows.push_back(Judged(GAME_SUBJECT, Goal::PaceP99, "frame period - pause; p99 of " + count + at, Number(p99, 3),
                          "ms", p99, floorP99));
    rows.push_back(Figure(FLOOR_SUBJECT, "frame period - pause; p99 of " + floorCount + at, Number(floorP99, 3), "ms"));
    // The sleeper is cut to the game's stretch of this band, not the floor's, so the row shows
    // what the machine did to sleeps while the game was at these pauses.
    const std::vector<double> sleeperLateness = SleeperMeanwhile(sleeper, game);
    rows.push_back(Figure(SLEEPER_SUBJECT,
                          "wake period - pause; p99 of " + std::to_string(sleeperLateness.size()) + " meanwhile" + at,
                          Number(Percentile(sleeperLateness, 99.0), 3), "ms"));
    const double cpu = CpuPercent(game);
    const double floorCpu = CpuPercent(floor);
    rows.push_back(Judged(GAME_SUBJECT, Goal::Cpu, "CPU of one core" + at, Number(cpu, 3), "%", cpu, floorCpu));
    rows.push_back(Figure(FLOOR_SUBJECT, "CPU of one core" + at, Number(floorCpu, 3), "%"));
}

void AddRaceTotals(const GamePlay& play, const DrawnFrames& floor, std::vector<Row>& rows) {
    const DrawnFrames& game = play.game;
    int32_t finalScore = 0;
    for (const ShownFrame& frame : game.reader.frames) {
        // The highest score among the parsed frames is kept, so an unparsed last frame does not
        // lose the result. With no parsed frame it stays 0, and so do the obstacles passed.
        finalScore = frame.parsed ? std::max(finalScore, frame.race.score) : finalScore;
    }
    const int32_t passed = finalScore / POINTS_PER_OBSTACLE;
    rows.push_back(Judged(GAME_SUBJECT, Goal::ObstaclesPassed, "obstacles passed before the steered crash",
                          std::to_string(passed), "obstacles", passed));
    // These cover the whole race, so they also weigh the pauses that no band reports.
    const std::vector<double> lateness = AllLateness(game);
    const std::vector<double> floorLateness = AllLateness(floor);
    const double median = Median(lateness);
    const double floorMedian = Median(floorLateness);
    rows.push_back(Judged(GAME_SUBJECT, Goal::PaceMedianOfAll,
                          "frame period - pause; median of all " + std::to_string(lateness.size()), Number(median, 3),
                          "ms", median, floorMedian));
    rows.push_back(Figure(FLOOR_SUBJECT, "frame period - pause; median of all " + std::to_string(floorLateness.size()),
                          Number(floorMedian, 3), "ms"));
    rows.push_back(
        Figure(GAME_SUBJECT, "frame period - pause; p99 of all", Number(Percentile(lateness, 99.0), 3), "ms"));
    rows.push_back(
        Figure(FLOOR_SUBJECT, "frame period - pause; p99 of all", Number(Percentile(floorLateness, 99.0), 3), "ms"));
}

void OnSleeperOutput(SleeperRun& sleeper, int64_t nowNs) {
    NoteOutput(sleeper.program, nowNs);
    // The output only grows, so its size less the part already seen is what this read brought.
    const size_t brought = sleeper.program.session.output.size() - sleeper.seen;
    sleeper.seen = sleeper.program.session.output.size();
    // Only a read of exactly one byte is taken as one wake-up at a known time. Any other read
    // leaves -1 in the list, which also keeps the next wake-up from being measured against it:
    // that one only starts a new chain.
    if (brought != 1) {
        sleeper.wakeNs.push_back(-1);
        return;
    }
    if (!sleeper.wakeNs.empty() && sleeper.wakeNs.back() >= 0) {
        // The period between two wake-ups less the pause asked for: with a pause of 30 ms, reads
        // at 0 and 30.4 ms give 0.4 ms. The time goes in beside it, so that SleeperMeanwhile can
        // pick the samples of a band.
        sleeper.latenessMs.push_back(Ms(nowNs - sleeper.wakeNs.back()) - SLEEPER_PAUSE_MS);
        sleeper.latenessAtNs.push_back(nowNs);
    }
    sleeper.wakeNs.push_back(nowNs);
}

// These figures span the sleeper's whole run, where AddPaceRows takes only the part that matches a
// band.
void AddSleeperRows(const SleeperRun& sleeper, std::vector<Row>& rows) {
    rows.push_back(Figure(SLEEPER_SUBJECT,
                          "wake period - pause; median of " + std::to_string(sleeper.latenessMs.size()),
                          Number(Median(sleeper.latenessMs), 3), "ms"));
    rows.push_back(
        Figure(SLEEPER_SUBJECT, "wake period - pause; p99", Number(Percentile(sleeper.latenessMs, 99.0), 3), "ms"));
    AddUsageRows(SLEEPER_SUBJECT, sleeper.program, rows);
}
