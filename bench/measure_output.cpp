// The output: what the terminal received per frame, each frame compared
// byte for byte with its text, and what the kernel counted of the game's
// writes between its first and last frames; and the trace of every frame.

#include <cmath>
#include <cstdio>

#include "bench/measures.h"
#include "bench/statistics.h"
#include "bench/targets.h"
#include "game/screens.h"

namespace {

// The bytes from one frame's cursor placement to the next one's when the
// frame is exactly its text: cursor placement, text, a CR per line.
size_t ExpectedSpan(const RaceState& race) {
    return HOME.size() + AsTerminalShowsIt(FrameText(race)).size();
}

}  // namespace

void AddOutputRows(const GamePlay& play, std::vector<Row>& rows) {
    const DrawnFrames& game = play.game;
    const std::vector<ShownFrame>& frames = game.reader.frames;
    double spanSum = 0.0;
    double expectedSum = 0.0;
    size_t spans = 0;
    size_t exact = 0;
    size_t checked = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        checked += frames[k].complete || frames[k].broken ? 1 : 0;
        exact += frames[k].exact ? 1 : 0;
        if (k + 1 < frames.size() && FollowsReadFrame(game, k + 1)) {
            spanSum += static_cast<double>(frames[k + 1].offset - frames[k].offset);
            expectedSum += static_cast<double>(ExpectedSpan(frames[k].race));
            ++spans;
        }
    }
    const double seen = spans > 0 ? spanSum / static_cast<double>(spans) : std::nan("");
    const double expected = spans > 0 ? expectedSum / static_cast<double>(spans) : std::nan("");
    rows.push_back(Judged(GAME, Goal::BytesSeenPerFrame, "bytes per frame seen by the terminal", Number(seen, 2),
                          "bytes", seen, expected));
    rows.push_back(Judged(GAME, Goal::ExactFrames, "frames that were exactly the frame text",
                          std::to_string(exact) + "/" + std::to_string(checked), "frames",
                          checked > 0 ? static_cast<double>(checked - exact) : std::nan("")));
    size_t first = frames.size();
    size_t last = frames.size();
    for (size_t k = 0; k < frames.size(); ++k) {
        if (frames[k].parsed && game.times[k].writes.calls >= 0) {
            first = first == frames.size() ? k : first;
            last = k;
        }
    }
    if (first == frames.size() || last == first) {
        return;
    }
    const double count = static_cast<double>(last - first);
    const WriteCounts& from = game.times[first].writes;
    const WriteCounts& to = game.times[last].writes;
    double textBytes = 0.0;  // what those frames should have cost: text and cursor placement
    for (size_t k = first + 1; k <= last; ++k) {
        textBytes += frames[k].parsed ? static_cast<double>(ExpectedSpan(frames[k].race) - FRAME_LINES) : 0.0;
    }
    const double calls = static_cast<double>(to.calls - from.calls) / count;
    const double bytes = static_cast<double>(to.bytes - from.bytes) / count;
    rows.push_back(Judged(GAME, Goal::WriteCallsPerFrame, "write calls per frame (kernel count)", Number(calls, 2),
                          "calls", calls));
    rows.push_back(Judged(GAME, Goal::BytesWrittenPerFrame, "bytes written per frame (kernel count)", Number(bytes, 2),
                          "bytes", bytes, textBytes / count));
}

bool WriteTrace(const GamePlay& play, const std::string& path) {
    const DrawnFrames& game = play.game;
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    std::fprintf(file,
                 "frame,start_ms,end_ms,pause_ms,lateness_ms,tick_cpu_us,tick_write_calls,tick_bytes,tick_steal_ms\n");
    for (size_t k = 1; k < game.reader.frames.size(); ++k) {
        if (!FollowsReadFrame(game, k)) {
            continue;
        }
        const FrameTimes& now = game.times[k];
        const FrameTimes& before = game.times[k - 1];
        const size_t span = game.reader.frames[k].offset - game.reader.frames[k - 1].offset;
        std::fprintf(file, "%zu,%.3f,%.3f,%d,%.3f,%.1f,%lld,%zu,%.0f\n", k, Ms(now.startNs - game.program.spawnNs),
                     Ms(now.endNs - game.program.spawnNs), game.reader.frames[k].race.tickDelayMs,
                     LatenessMs(game, k), static_cast<double>(now.cpuNs - before.cpuNs) / 1e3,
                     static_cast<long long>(now.writes.calls - before.writes.calls), span,
                     now.stealMs - before.stealMs);
    }
    return std::fclose(file) == 0;
}
