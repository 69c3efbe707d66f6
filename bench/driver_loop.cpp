/*
 * Launches the game, the floor, the sleeper and the peers on their own pseudo-terminals and drives
 * them from one loop until the game ends or the time limit passes. Each turn first waits for
 * output and hands it to the matching handler, then does whatever has fallen due by the clock.
 * Game output goes through TakeFrames, which stamps each frame, and on to Steer; the game-over
 * screen moves the phase on, which stops the floor and the sleeper and starts the closing keys.
 * All state lives in the Race passed in, which the caller reads afterwards.
 */
#include "bench/driver_loop.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "bench/measures.h"

namespace {

// A fixed start for play.randomState, so each run begins from the same state.
const uint64_t KEY_SEED = 7;
// The floor draws this many obstacles more than the goal score's, enough
// for the steered crash; it is stopped with the race's end anyway.
const int FLOOR_EXTRA_OBSTACLES = 10;
// After the game-over screen, wait out the game's key discarding first.
const int64_t CLOSE_KEY_AFTER_MS = 1000;
// Closing keys repeat at this interval for as long as the phase stays GameOver.
const int64_t CLOSE_KEY_RETRY_MS = 1000;
const int64_t PEER_KEY_EVERY_MS = 1000;
const int64_t RUN_LIMIT_MS = 600000;
const int64_t REPORT_EVERY_MS = 10000;
// The longest the driver waits for output when nothing else is due.
const int64_t IDLE_WAIT_MS = 50;

// Sleeps until the next thing the driver must do, reading whatever comes meanwhile.
void ReadUntilDue(Race& race) {
    const int64_t nowNs = MonotonicNs();
    int64_t wakeNs = nowNs + IDLE_WAIT_MS * NS_PER_MS;
    // A key already typed has a dueNs in the past; counting it would make every wait zero and spin
    // the loop.
    if (race.play.keyPending && race.play.key.sentNs < 0) {
        wakeNs = std::min(wakeNs, race.play.key.dueNs);
    }
    for (const PeerRun& peer : race.peers) {
        wakeNs = std::min(wakeNs, peer.nextKeyNs);
    }
    // The game, the floor, the sleeper, then the peers, in this order.
    const size_t FIRST_PEER = 3;
    // The handlers below are chosen by position in this list, so its order, FIRST_PEER and the
    // index tests must change together.
    std::vector<PtySession*> sessions{&race.play.game.program.session, &race.floor.program.session,
                                      &race.sleeper.program.session};
    for (PeerRun& peer : race.peers) {
        sessions.push_back(&peer.program.session);
    }
    // Rounded up to whole milliseconds: 0.3 ms left becomes 1, where rounding down would give 0
    // and poll repeatedly until the time came. A moment already past gives 0, so output is read
    // without waiting.
    const int timeoutMs = static_cast<int>(std::max<int64_t>(0, (wakeNs - nowNs + NS_PER_MS - 1) / NS_PER_MS));
    const std::vector<size_t> brought = ReadAny(sessions, timeoutMs);
    // Taken after the wait, and shared by all sessions that brought output in this pass.
    const int64_t readNs = MonotonicNs();
    for (size_t index : brought) {
        if (index == 0) {
            OnGameOutput(race.play, readNs);
        } else if (index == 1) {
            TakeFrames(race.floor, readNs);
        } else if (index == 2) {
            OnSleeperOutput(race.sleeper, readNs);
        } else {
            NoteOutput(race.peers[index - FIRST_PEER].program, readNs);
        }
    }
}

// What the driver does besides reading: the key due, the peers' keys, the
// floor's and the sleeper's end with the race's, the keys that close the
// game-over screen.
void ActOnTime(Race& race) {
    const int64_t nowNs = MonotonicNs();
    GamePlay& play = race.play;
    SendDueKey(play, nowNs);
    for (PeerRun& peer : race.peers) {
        if (nowNs >= peer.nextKeyNs) {
            Type(peer.program.session, " ");
            // Counted from now rather than from the missed due time, so a late pass does not cause
            // a burst of keys.
            peer.nextKeyNs = nowNs + PEER_KEY_EVERY_MS * NS_PER_MS;
        }
    }
    // This runs on every pass while the phase lasts, and RunRace stops both again at its end, so
    // Stop must accept a program that has already ended.
    if (play.phase == Phase::GameOver) {
        // The race is over: so are the frames and pauses beside it.
        Stop(race.floor.program, SIGTERM);
        Stop(race.sleeper.program, SIGTERM);
    }
    if (play.phase == Phase::GameOver && nowNs >= play.nextCloseKeyNs) {
        Type(play.game.program.session, " ");
        play.nextCloseKeyNs = nowNs + CLOSE_KEY_RETRY_MS * NS_PER_MS;
    }
}

// The last complete frame's score and pause, to standard error.
void ReportProgress(const GamePlay& play, double seconds) {
    const std::vector<ShownFrame>& frames = play.game.reader.frames;
    // Searched from the newest back, since the last frame may still be arriving; with none parsed
    // yet, nothing is printed.
    for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
        if (frame->parsed) {
            std::fprintf(stderr, "driver: %3.0f s, score %d, pause %d ms\n", seconds, frame->race.score,
                         frame->race.tickDelayMs);
            return;
        }
    }
}

}  // namespace

// ------------------------------------------------------------ frames

std::vector<size_t> TakeFrames(DrawnFrames& drawn, int64_t nowNs) {
    NoteOutput(drawn.program, nowNs);
    ReadFrames(drawn.reader, drawn.program.session.output);
    // Keeps times as long as the reader's frames. Frames begun in the same read share one start
    // time, and -1 marks what is not known yet.
    while (drawn.times.size() < drawn.reader.frames.size()) {
        drawn.times.push_back(FrameTimes{nowNs, -1, -1, {-1, -1}, -1, -1.0});
    }
    std::vector<size_t> completed;
    for (size_t index = drawn.openFrom; index < drawn.reader.frames.size(); ++index) {
        const ShownFrame& frame = drawn.reader.frames[index];
        FrameTimes& times = drawn.times[index];
        // openFrom moves past frames settled earlier, one per step: if 4 and 5 were completed by
        // the last read, it goes from 4 to 6 here. A frame completed in this pass is passed over
        // on the next call.
        if (index == drawn.openFrom && (frame.broken || times.endNs >= 0)) {
            ++drawn.openFrom;
        }
        if (!frame.complete || times.endNs >= 0) {
            continue;
        }
        times.endNs = nowNs;
        // These are running totals at this moment, so a frame's own share is the difference from
        // an earlier frame.
        times.cpuNs = CpuNs(drawn.program);
        times.writes = ReadWriteCounts(static_cast<int>(drawn.program.session.pid));
        times.wakeUps = ReadWakeUps(static_cast<int>(drawn.program.session.pid));
        times.stealMs = StealMs();
        completed.push_back(index);
    }
    return completed;
}

bool FollowsReadFrame(const DrawnFrames& drawn, size_t index) {
    // The index test comes first because it guards the access to index - 1.
    return index > 0 && drawn.reader.frames[index].parsed && drawn.reader.frames[index - 1].parsed;
}

double LatenessMs(const DrawnFrames& drawn, size_t index) {
    // Needs index of at least 1. Starts at 100 and 285 ms with a pause of 180 ms give 5 ms.
    return Ms(drawn.times[index].startNs - drawn.times[index - 1].startNs) -
           drawn.reader.frames[index].race.tickDelayMs;
}

// ------------------------------------------------------------ the game

void OnGameOutput(GamePlay& play, int64_t nowNs) {
    for (size_t index : TakeFrames(play.game, nowNs)) {
        if (play.game.reader.frames[index].parsed && (play.phase == Phase::Race || play.phase == Phase::Crash)) {
            Steer(play, index, nowNs);
        }
    }
    // Acts only on the first sight of the screen; otherwise each later read would push the closing
    // key further back.
    if (play.game.reader.gameOver.shown && play.phase != Phase::GameOver && play.phase != Phase::Closed) {
        play.phase = Phase::GameOver;
        play.nextCloseKeyNs = nowNs + CLOSE_KEY_AFTER_MS * NS_PER_MS;
    }
}

// ------------------------------------------------------------ beside the race

std::string PeerName(const PeerRun& peer) {
    const std::string program = SplitWords(peer.command).front();
    // "/usr/bin/top -d 1" gives "top". Without a slash, rfind returns npos, and adding 1 wraps to
    // 0, which keeps the whole word. The command must hold at least one word.
    return program.substr(program.rfind('/') + 1);
}

// ------------------------------------------------------------ the run

void RunRace(const DriverOptions& options, Race& race) {
    // Only some fields are set here; others, such as openFrom and keyPending, are used as handed
    // in, so the caller must pass a zeroed Race.
    race.play.goalScore = options.goalScore;
    race.play.wanderDirection = 1;
    race.play.randomState = KEY_SEED;
    race.play.phase = Phase::Race;
    race.play.game.program = Launch("game", {options.game});
    // A goal score worth 20 obstacles gives the floor 30.
    const int floorObstacles = options.goalScore / POINTS_PER_OBSTACLE + FLOOR_EXTRA_OBSTACLES;
    race.floor.program = Launch("floor", {options.floor, std::to_string(floorObstacles)});
    race.sleeper.program = Launch("sleeper", {options.sleeper, std::to_string(SLEEPER_PAUSE_MS)});
    for (const std::string& command : options.peers) {
        race.peers.push_back(PeerRun{command, Launch(command, SplitWords(command)), 0});
        // Set after the launch because the first key is timed from the peer's own spawn time.
        race.peers.back().nextKeyNs = race.peers.back().program.spawnNs + PEER_KEY_EVERY_MS * NS_PER_MS;
    }
    // The clock starts once everything is launched, so launching counts toward neither the limit
    // nor runMs.
    const int64_t startNs = MonotonicNs();
    const double stealBeforeMs = StealMs();
    int64_t nextReportNs = startNs + REPORT_EVERY_MS * NS_PER_MS;
    while (!Ended(race.play.game.program) && MonotonicNs() - startNs < RUN_LIMIT_MS * NS_PER_MS) {
        ReadUntilDue(race);
        ActOnTime(race);
        const int64_t nowNs = MonotonicNs();
        if (nowNs >= nextReportNs) {
            ReportProgress(race.play, Ms(nowNs - startNs) / 1000.0);
            nextReportNs = nowNs + REPORT_EVERY_MS * NS_PER_MS;
        }
    }
    if (!Ended(race.play.game.program)) {
        std::fprintf(stderr, "driver: the game did not end in time\n");
        Stop(race.play.game.program, SIGKILL);
    }
    for (PeerRun& peer : race.peers) {
        Stop(peer.program, SIGTERM);
    }
    Stop(race.floor.program, SIGTERM);
    Stop(race.sleeper.program, SIGTERM);
    // A negative first reading means no steal figure, which is passed on as -1 instead of a false
    // difference.
    race.stealMs = stealBeforeMs >= 0 ? StealMs() - stealBeforeMs : -1.0;
    race.runMs = Ms(MonotonicNs() - startNs);
}
