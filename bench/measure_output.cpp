// The output: what the terminal received per frame, each frame compared
// byte for byte with its text, and what the kernel counted of the writes
// between the first and last frames, of the game and of the floor, with
// how often each slept and was woken; and the trace of every frame.

#include <algorithm>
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

// What the kernel counted of a program's writes between its first and
// last frames, per frame, and what those frames' text and cursor
// placement come to, and its wake-ups per frame; NaN where the counts
// could not be read.
struct KernelWrites {
    double calls;
    double bytes;
    double textBytes;
    double wakeUps;
};

KernelWrites WritesPerFrame(const DrawnFrames& drawn) {
    const std::vector<ShownFrame>& frames = drawn.reader.frames;
    size_t first = frames.size();
    size_t last = frames.size();
    for (size_t k = 0; k < frames.size(); ++k) {
        if (frames[k].parsed && drawn.times[k].writes.calls >= 0) {
            first = first == frames.size() ? k : first;
            last = k;
        }
    }
    if (first == frames.size() || last == first) {
        return KernelWrites{std::nan(""), std::nan(""), std::nan(""), std::nan("")};
    }
    const double count = static_cast<double>(last - first);
    const WriteCounts& from = drawn.times[first].writes;
    const WriteCounts& to = drawn.times[last].writes;
    double textBytes = 0.0;
    for (size_t k = first + 1; k <= last; ++k) {
        textBytes += frames[k].parsed ? static_cast<double>(ExpectedSpan(frames[k].race) - FRAME_LINES) : 0.0;
    }
    const FrameTimes& firstTimes = drawn.times[first];
    const FrameTimes& lastTimes = drawn.times[last];
    const double wakeUps = firstTimes.wakeUps >= 0 && lastTimes.wakeUps >= 0
                               ? static_cast<double>(lastTimes.wakeUps - firstTimes.wakeUps) / count
                               : std::nan("");
    return KernelWrites{static_cast<double>(to.calls - from.calls) / count,
                        static_cast<double>(to.bytes - from.bytes) / count, textBytes / count, wakeUps};
}

// `typedNs`: when the keys typed at the program were, in order.
void WriteTraceOf(FILE* file, const char* program, const DrawnFrames& drawn, const std::vector<int64_t>& typedNs) {
    for (size_t k = 1; k < drawn.reader.frames.size(); ++k) {
        if (!FollowsReadFrame(drawn, k)) {
            continue;
        }
        const FrameTimes& now = drawn.times[k];
        const FrameTimes& before = drawn.times[k - 1];
        const size_t span = drawn.reader.frames[k].offset - drawn.reader.frames[k - 1].offset;
        const auto typed = std::count_if(typedNs.begin(), typedNs.end(), [&](int64_t ns) {
            return ns > before.startNs && ns <= now.startNs;
        });
        std::fprintf(file, "%s,%zu,%.3f,%.3f,%d,%ld,%.3f,%.1f,%lld,%zu,%lld,%.0f\n", program, k,
                     Ms(now.startNs - drawn.program.spawnNs), Ms(now.endNs - drawn.program.spawnNs),
                     drawn.reader.frames[k].race.tickDelayMs, static_cast<long>(typed), LatenessMs(drawn, k),
                     static_cast<double>(now.cpuNs - before.cpuNs) / 1e3,
                     static_cast<long long>(now.writes.calls - before.writes.calls), span,
                     static_cast<long long>(now.wakeUps - before.wakeUps), now.stealMs - before.stealMs);
    }
}

}  // namespace

double WriteCallsPerFrame(const DrawnFrames& drawn) {
    return WritesPerFrame(drawn).calls;
}

void AddOutputRows(const std::string& subject, const DrawnFrames& drawn, std::vector<Row>& rows, double gameCalls) {
    const std::vector<ShownFrame>& frames = drawn.reader.frames;
    double spanSum = 0.0;
    double expectedSum = 0.0;
    size_t spans = 0;
    size_t exact = 0;
    size_t checked = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        checked += frames[k].complete || frames[k].broken ? 1 : 0;
        exact += frames[k].exact ? 1 : 0;
        if (k + 1 < frames.size() && FollowsReadFrame(drawn, k + 1)) {
            spanSum += static_cast<double>(frames[k + 1].offset - frames[k].offset);
            expectedSum += static_cast<double>(ExpectedSpan(frames[k].race));
            ++spans;
        }
    }
    const double seen = spans > 0 ? spanSum / static_cast<double>(spans) : std::nan("");
    const double expected = spans > 0 ? expectedSum / static_cast<double>(spans) : std::nan("");
    rows.push_back(Judged(subject, Goal::BytesSeenPerFrame, "bytes per frame seen by the terminal", Number(seen, 2),
                          "bytes", seen, expected));
    rows.push_back(Judged(subject, Goal::ExactFrames, "frames that were exactly the frame text",
                          std::to_string(exact) + "/" + std::to_string(checked), "frames",
                          checked > 0 ? static_cast<double>(checked - exact) : std::nan("")));
    const KernelWrites writes = WritesPerFrame(drawn);
    if (std::isnan(writes.calls)) {
        return;
    }
    const std::string callsFigure = "write calls per frame (kernel count)";
    rows.push_back(std::isnan(gameCalls)
                       ? Judged(subject, Goal::WriteCallsPerFrame, callsFigure, Number(writes.calls, 2), "calls",
                                writes.calls)
                       : Judged(subject, Goal::WriteCallsAsGame, callsFigure, Number(writes.calls, 2), "calls",
                                writes.calls, gameCalls));
    rows.push_back(Judged(subject, Goal::BytesWrittenPerFrame, "bytes written per frame (kernel count)",
                          Number(writes.bytes, 2), "bytes", writes.bytes, writes.textBytes));
}

void AddWakeUpRows(const Race& race, std::vector<Row>& rows) {
    const double game = WritesPerFrame(race.play.game).wakeUps;
    const double floor = WritesPerFrame(race.floor).wakeUps;
    if (std::isnan(game) || std::isnan(floor)) {
        return;
    }
    const std::string figure = "wake-ups per frame (voluntary context switches)";
    rows.push_back(Judged(GAME_SUBJECT, Goal::WakeUpsPerFrame, figure, Number(game, 2), "wake-ups", game, floor));
    rows.push_back(Figure(FLOOR_SUBJECT, figure, Number(floor, 2), "wake-ups"));
}

bool WriteTrace(const Race& race, const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    std::fprintf(file, "program,frame,start_ms,end_ms,pause_ms,keys_typed,lateness_ms,tick_cpu_us,tick_write_calls,"
                       "tick_bytes,tick_wake_ups,tick_steal_ms\n");
    WriteTraceOf(file, "game", race.play.game, race.play.typedNs);
    WriteTraceOf(file, "floor", race.floor, {});
    return std::fclose(file) == 0;
}
