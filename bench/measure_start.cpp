// The start: from the fork to the last line end of the game's first frame,
// and beside it the same driver's time from the fork to the first byte of
// a trivial program (the sleeper).

#include <csignal>

#include "bench/measures.h"
#include "bench/statistics.h"
#include "bench/targets.h"

namespace {

// The trivial program's pause: longer than any start takes.
const char TRIVIAL_PAUSE_MS[] = "1000";

}  // namespace

void MeasureStarts(const DriverOptions& options, StartTimes& times) {
    for (int run = 0; run < options.starts; ++run) {
        Program trivial = Launch("trivial", {options.sleeper, TRIVIAL_PAUSE_MS});
        ReadWhile(trivial, [&trivial] { return trivial.firstByteNs >= 0; },
                  [&trivial](int64_t nowNs) { NoteOutput(trivial, nowNs); });
        if (trivial.firstByteNs >= 0) {
            times.trivialFirstByteMs.push_back(Ms(trivial.firstByteNs - trivial.spawnNs));
        }
        Stop(trivial, SIGKILL);
        ClosePty(trivial.session);

        DrawnFrames game{};
        game.program = Launch("game", {options.game});
        const auto firstFrameDone = [&game] { return !game.times.empty() && game.times.front().endNs >= 0; };
        ReadWhile(game.program, firstFrameDone, [&game](int64_t nowNs) { TakeFrames(game, nowNs); });
        if (firstFrameDone()) {
            times.gameFirstByteMs.push_back(Ms(game.program.firstByteNs - game.program.spawnNs));
            times.gameFirstFrameMs.push_back(Ms(game.times.front().endNs - game.program.spawnNs));
        }
        Stop(game.program, SIGKILL);
        ClosePty(game.program.session);
    }
}

void AddStartRows(const StartTimes& starts, std::vector<Row>& rows) {
    const double firstFrame = Median(starts.gameFirstFrameMs);
    rows.push_back(Judged(GAME_SUBJECT, Goal::FirstFrame,
                          "start to first frame; median of " + std::to_string(starts.gameFirstFrameMs.size()),
                          Number(firstFrame, 2), "ms", firstFrame));
    rows.push_back(Figure(GAME_SUBJECT, "start to first frame; slowest",
                          Number(Percentile(starts.gameFirstFrameMs, 100.0), 2), "ms"));
    rows.push_back(
        Figure(GAME_SUBJECT, "start to first byte; median", Number(Median(starts.gameFirstByteMs), 2), "ms"));
    rows.push_back(Figure("trivial program",
                          "start to first byte; median of " + std::to_string(starts.trivialFirstByteMs.size()),
                          Number(Median(starts.trivialFirstByteMs), 2), "ms"));
}
