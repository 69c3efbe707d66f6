// How soon a key shows: the driver types an arrow at a moment drawn evenly
// over most of the pause after a frame, and counts the frames that begin
// after it up to the first that shows the car moved.

#include <cmath>

#include "bench/key_offsets.h"
#include "bench/measures.h"
#include "bench/statistics.h"
#include "bench/targets.h"

namespace {

const char LEFT_ARROW[] = "\x1b[D";
const char RIGHT_ARROW[] = "\x1b[C";

// Keys are typed at a moment drawn evenly over this share of the pause
// after a frame, so that they land anywhere in the tick but before the
// next frame.
const int64_t KEY_WINDOW_TENTHS = 9;
// A key still unseen after this many frames is counted as lost.
const int KEY_GIVE_UP_FRAMES = 6;

}  // namespace

void PlanKey(GamePlay& play, const ShownFrame& frame, int direction, int64_t nowNs) {
    const int64_t windowNs = static_cast<int64_t>(frame.race.tickDelayMs) * NS_PER_MS * KEY_WINDOW_TENTHS / 10;
    play.key = KeyPress{};
    play.key.afterNs = nowNs;
    play.key.dueNs = nowNs + DrawKeyOffsetNs(play.randomState, windowNs);
    play.key.sentNs = -1;
    play.key.fromColumn = frame.race.carColumn;
    play.key.direction = direction;
    play.key.pauseMs = frame.race.tickDelayMs;
    play.keyPending = true;
}

void SendDueKey(GamePlay& play, int64_t nowNs) {
    if (!play.keyPending || play.key.sentNs >= 0 || nowNs < play.key.dueNs) {
        return;
    }
    Type(play.game.program.session, play.key.direction < 0 ? LEFT_ARROW : RIGHT_ARROW);
    play.key.sentNs = MonotonicNs();
    play.typedNs.push_back(play.key.sentNs);
    play.key.framesBefore = play.game.reader.frames.size();
}

bool KeySettled(GamePlay& play, size_t index) {
    if (!play.keyPending) {
        return true;
    }
    if (play.key.sentNs < 0) {
        return false;
    }
    const ShownFrame& frame = play.game.reader.frames[index];
    const size_t framesSince = index + 1 - play.key.framesBefore;
    if (frame.race.carColumn != play.key.fromColumn) {
        play.keys.push_back(KeySample{play.key.pauseMs, static_cast<int>(framesSince),
                                      Ms(play.game.times[index].endNs - play.key.sentNs),
                                      Ms(play.key.sentNs - play.key.afterNs)});
    } else if (framesSince >= static_cast<size_t>(KEY_GIVE_UP_FRAMES)) {
        ++play.lostKeys;
    } else {
        return false;
    }
    play.keyPending = false;
    return true;
}

// The loop draws a frame, samples the keys, advances and pauses: a key
// typed d after a frame is sampled after the next one and shows in the one
// after that, 2 pauses - d + two frames' drawing later: the least the loop
// allows for that key.
void AddKeyRows(const PauseBand& level, const BandFigures& band, const std::vector<KeySample>& keys,
                std::vector<Row>& rows) {
    const std::string at = BandName(level);
    const double drawMs = Median(band.drawMs);
    int next = 0;
    int after = 0;
    int more = 0;
    std::vector<double> ms;
    std::vector<double> leastMs;
    for (const KeySample& key : keys) {
        if (!InBand(level, key.pauseMs)) {
            continue;
        }
        next += key.frames <= 1 ? 1 : 0;
        after += key.frames == 2 ? 1 : 0;
        more += key.frames > 2 ? 1 : 0;
        ms.push_back(key.ms);
        leastMs.push_back(2.0 * key.pauseMs - key.offsetMs + 2.0 * drawMs);
    }
    if (ms.empty()) {
        return;
    }
    const double count = static_cast<double>(ms.size());
    const std::string spread = std::to_string(next) + "/" + std::to_string(after) + "/" + std::to_string(more);
    rows.push_back(Judged(GAME_SUBJECT, Goal::KeysPastSecondFrame, "key to moved frame; frames 1/2/more" + at, spread,
                          "keys", more));
    rows.push_back(Figure(GAME_SUBJECT, "key to moved frame; shown in the next frame" + at,
                          Number(100.0 * next / count, 1), "% of keys"));
    rows.push_back(Figure(GAME_SUBJECT, "key to moved frame; shown in the frame after" + at,
                          Number(100.0 * after / count, 1), "% of keys"));
    rows.push_back(Figure(GAME_SUBJECT, "key to moved frame; median" + at, Number(Median(ms), 1), "ms"));
    rows.push_back(Figure(GAME_SUBJECT, "key to moved frame; least the loop allows; median" + at,
                          Number(Median(leastMs), 1), "ms"));
    rows.push_back(Figure(GAME_SUBJECT, "key to moved frame; p99" + at, Number(Percentile(ms, 99.0), 1), "ms"));
    rows.push_back(Figure(GAME_SUBJECT, "key to moved frame; least the loop allows; p99" + at,
                          Number(Percentile(leastMs, 99.0), 1), "ms"));
}

void AddKeyTotals(const GamePlay& play, std::vector<Row>& rows) {
    int keysOverTwo = 0;
    for (const KeySample& key : play.keys) {
        keysOverTwo += key.frames > 2 ? 1 : 0;
    }
    rows.push_back(Judged(GAME_SUBJECT, Goal::KeysOverTwoFrames,
                          "key to moved frame; keys over 2 frames of " + std::to_string(play.keys.size()),
                          std::to_string(keysOverTwo), "keys", play.keys.empty() ? std::nan("") : keysOverTwo));
    if (play.lostKeys > 0) {
        rows.push_back(Judged(GAME_SUBJECT, Goal::LostKeys, "keys typed that never moved the car",
                              std::to_string(play.lostKeys), "keys", play.lostKeys));
    }
}
