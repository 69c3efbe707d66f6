// The race's pace: each frame's period less the pause the game slept
// before it (known from the score it shows, by the game's own rules), per
// band of pause levels, with the game's CPU over the same frames; beside
// it the sleeper's wake-ups, what the machine adds to any sleep.

#include <algorithm>
#include <cmath>

#include "bench/measures.h"
#include "bench/statistics.h"
#include "bench/targets.h"

const std::vector<PauseBand> PAUSE_BANDS = {{START_DELAY_MS, START_DELAY_MS - 10, START_DELAY_MS},
                                            {120, 110, 130},
                                            {60, 50, 70},
                                            {MIN_DELAY_MS, MIN_DELAY_MS, MIN_DELAY_MS}};

namespace {

bool InBand(const PauseBand& band, int pauseMs) {
    return pauseMs >= band.lowest && pauseMs <= band.highest;
}

// The sleeper's lateness over the same stretch of the run as a band.
std::vector<double> SleeperMeanwhile(const SleeperRun& sleeper, const BandFigures& band) {
    std::vector<double> lateness;
    for (size_t i = 0; i < sleeper.latenessMs.size(); ++i) {
        if (sleeper.latenessAtNs[i] >= band.firstNs && sleeper.latenessAtNs[i] <= band.lastNs) {
            lateness.push_back(sleeper.latenessMs[i]);
        }
    }
    return lateness;
}

}  // namespace

std::string BandName(const PauseBand& band) {
    return band.lowest == band.highest
               ? " @" + std::to_string(band.level) + "ms"
               : " @" + std::to_string(band.lowest) + "-" + std::to_string(band.highest) + "ms";
}

std::vector<BandFigures> CollectBands(const GamePlay& play) {
    const DrawnFrames& game = play.game;
    std::vector<BandFigures> bands(PAUSE_BANDS.size());
    for (size_t k = 1; k < game.reader.frames.size(); ++k) {
        if (!FollowsReadFrame(game, k)) {
            continue;
        }
        const FrameTimes& now = game.times[k];
        const FrameTimes& before = game.times[k - 1];
        for (size_t b = 0; b < PAUSE_BANDS.size(); ++b) {
            BandFigures& band = bands[b];
            if (!InBand(PAUSE_BANDS[b], game.reader.frames[k].race.tickDelayMs)) {
                continue;
            }
            band.firstNs = band.latenessMs.empty() ? before.startNs : band.firstNs;
            band.lastNs = now.startNs;
            band.latenessMs.push_back(LatenessMs(game, k));
            band.drawMs.push_back(Ms(now.endNs - now.startNs));
            if (now.cpuNs >= 0 && before.cpuNs >= 0) {
                band.cpuNs += now.cpuNs - before.cpuNs;
                band.wallNs += now.endNs - before.endNs;
            }
        }
    }
    for (const KeySample& key : play.keys) {
        for (size_t b = 0; b < PAUSE_BANDS.size(); ++b) {
            if (InBand(PAUSE_BANDS[b], key.pauseMs)) {
                bands[b].keys.push_back(key);
            }
        }
    }
    return bands;
}

void AddPaceRows(const PauseBand& level, const BandFigures& band, const SleeperRun& sleeper, std::vector<Row>& rows) {
    const std::string at = BandName(level);
    const double median = Median(band.latenessMs);
    const double p99 = Percentile(band.latenessMs, 99.0);
    const std::vector<double> sleeperLateness = SleeperMeanwhile(sleeper, band);
    const double sleeperP99 = Percentile(sleeperLateness, 99.0);
    rows.push_back(Judged(GAME, Goal::PaceMedian, "frame period - pause; median" + at, Number(median, 3), "ms", median));
    rows.push_back(Judged(GAME, Goal::PaceP99,
                          "frame period - pause; p99 of " + std::to_string(band.latenessMs.size()) + at,
                          Number(p99, 3), "ms", p99, std::nan(""), sleeperP99));
    rows.push_back(Figure(SLEEPER,
                          "wake period - pause; p99 of " + std::to_string(sleeperLateness.size()) + " meanwhile" + at,
                          Number(sleeperP99, 3), "ms"));
    const double cpu = band.wallNs > 0 ? 100.0 * static_cast<double>(band.cpuNs) / static_cast<double>(band.wallNs)
                                       : std::nan("");
    const std::string figure = "CPU of one core" + at;
    if (level.level == START_DELAY_MS) {
        rows.push_back(Judged(GAME, Goal::CpuAtStart, figure, Number(cpu, 3), "%", cpu));
    } else if (level.level == MIN_DELAY_MS) {
        rows.push_back(Judged(GAME, Goal::CpuAtFloor, figure, Number(cpu, 3), "%", cpu));
    } else {
        rows.push_back(Figure(GAME, figure, Number(cpu, 3), "%"));
    }
}

void AddRaceTotals(const GamePlay& play, std::vector<Row>& rows) {
    const DrawnFrames& game = play.game;
    int32_t finalScore = 0;
    std::vector<double> lateness;
    for (size_t k = 0; k < game.reader.frames.size(); ++k) {
        const ShownFrame& frame = game.reader.frames[k];
        finalScore = frame.parsed ? std::max(finalScore, frame.race.score) : finalScore;
        if (FollowsReadFrame(game, k)) {
            lateness.push_back(LatenessMs(game, k));
        }
    }
    const int32_t passed = finalScore / POINTS_PER_OBSTACLE;
    rows.push_back(Judged(GAME, Goal::ObstaclesPassed, "obstacles passed before the steered crash",
                          std::to_string(passed), "obstacles", passed));
    const double median = Median(lateness);
    rows.push_back(Judged(GAME, Goal::PaceMedianOfAll,
                          "frame period - pause; median of all " + std::to_string(lateness.size()), Number(median, 3),
                          "ms", median));
    rows.push_back(Figure(GAME, "frame period - pause; p99 of all", Number(Percentile(lateness, 99.0), 3), "ms"));
}

void OnSleeperOutput(SleeperRun& sleeper, int64_t nowNs) {
    NoteOutput(sleeper.program, nowNs);
    const size_t brought = sleeper.program.session.output.size() - sleeper.seen;
    sleeper.seen = sleeper.program.session.output.size();
    if (brought != 1) {
        ++sleeper.merged;
        sleeper.wakeNs.push_back(-1);
        return;
    }
    if (!sleeper.wakeNs.empty() && sleeper.wakeNs.back() >= 0) {
        sleeper.latenessMs.push_back(Ms(nowNs - sleeper.wakeNs.back()) - SLEEPER_PAUSE_MS);
        sleeper.latenessAtNs.push_back(nowNs);
    }
    sleeper.wakeNs.push_back(nowNs);
}

void AddSleeperRows(const SleeperRun& sleeper, std::vector<Row>& rows) {
    rows.push_back(Figure(SLEEPER, "wake period - pause; median of " + std::to_string(sleeper.latenessMs.size()),
                          Number(Median(sleeper.latenessMs), 3), "ms"));
    rows.push_back(
        Figure(SLEEPER, "wake period - pause; p99", Number(Percentile(sleeper.latenessMs, 99.0), 3), "ms"));
    if (RanToItsEnd(sleeper.program)) {
        const rusage& usage = sleeper.program.session.usage;
        rows.push_back(Figure(SLEEPER, "CPU of one core",
                              Number(100.0 * CpuSeconds(usage) / RunSeconds(sleeper.program), 3), "%"));
        rows.push_back(
            Figure(SLEEPER, "peak resident memory", Number(static_cast<double>(usage.ru_maxrss), 0), "KiB"));
    }
}
