#pragma once

// The race driver's loop and what it keeps: the game read back frame by
// frame and steered; beside it the floor (the same frames and pauses with
// no game behind them), the sleeper and the peers; all read in one wait.
// What is measured of them is in measure_*.cpp (measures.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/program.h"
#include "bench/write_counts.h"
#include "testing/frame_reader.h"

// What the driver was asked to run.
struct DriverOptions {
    std::string game;
    std::string floor;
    std::string sleeper;
    std::vector<std::string> peers;
    std::string csv;
    std::string trace;
    int goalScore;
    int starts;
};

// ------------------------------------------------------------ frames

// What the driver notes of each frame the reader finds, at the same index.
struct FrameTimes {
    int64_t startNs;     // the read that brought its cursor placement
    int64_t endNs;       // the read that brought its last line end, or -1
    int64_t cpuNs;       // the program's CPU time when it was complete
    WriteCounts writes;  // its write counts when it was complete
    int64_t wakeUps;     // its wake-ups so far when it was complete
    double stealMs;      // the host's steal so far when it was complete
};

// A program that draws frames, read back as they come.
struct DrawnFrames {
    Program program;
    FrameReader reader;
    std::vector<FrameTimes> times;
    size_t openFrom;  // the first frame not yet complete or broken
};

// After a read that brought its output: notes the frames begun and those
// completed. Returns the indexes of the frames this read completed.
std::vector<size_t> TakeFrames(DrawnFrames& drawn, int64_t nowNs);

// A frame and the one before it, both read whole.
bool FollowsReadFrame(const DrawnFrames& drawn, size_t index);
// A frame's period (first byte to first byte) less the pause slept before it.
double LatenessMs(const DrawnFrames& drawn, size_t index);

// ------------------------------------------------------------ the game

enum class Phase { Race, Crash, GameOver, Closed };

struct KeyPress {
    int64_t afterNs;      // the end of the frame it answers
    int64_t dueNs;        // when to type it
    int64_t sentNs;       // when it was typed, or -1
    size_t framesBefore;  // frames begun when it was typed
    int fromColumn;
    int direction;
    int pauseMs;
};

struct KeySample {
    int pauseMs;
    int frames;       // frames begun after the key, up to the one showing the move
    double ms;        // from the key to that frame being complete
    double offsetMs;  // from the end of the frame it answers to the key
};

struct GamePlay {
    DrawnFrames game;
    Phase phase;
    int goalScore;
    int wanderDirection;
    bool keyPending;
    KeyPress key;
    std::vector<int64_t> typedNs;  // when each key was typed, in order
    std::vector<KeySample> keys;
    int lostKeys;
    uint64_t randomState;
    int64_t nextCloseKeyNs;
};

// After a read of the game's output: the frames it began and completed,
// steering on each complete one, and the game-over screen.
void OnGameOutput(GamePlay& play, int64_t nowNs);

// steering.cpp: where the car goes after the complete frame `index`: off
// the obstacle's column until the goal score, then into the obstacle.
void Steer(GamePlay& play, size_t index, int64_t nowNs);

// ------------------------------------------------------------ beside the race

// The sleeper sleeps the game's shortest pause.
inline constexpr int SLEEPER_PAUSE_MS = MIN_DELAY_MS;

struct SleeperRun {
    Program program;
    size_t seen;                  // output bytes taken so far
    std::vector<int64_t> wakeNs;  // one per read that brought exactly one marker
    std::vector<double> latenessMs;
    std::vector<int64_t> latenessAtNs;  // when each of those wake-ups was seen
};

struct PeerRun {
    std::string command;
    Program program;
    int64_t nextKeyNs;
};

// The peer's program name without its directory.
std::string PeerName(const PeerRun& peer);

// ------------------------------------------------------------ the run

struct Race {
    GamePlay play;
    DrawnFrames floor;
    SleeperRun sleeper;
    std::vector<PeerRun> peers;
    double stealMs;  // the host's steal over the race, or -1
    double runMs;
};

// Plays the race to the goal score and into an obstacle, with the floor,
// the sleeper and the peers running beside it over the same wall time.
void RunRace(const DriverOptions& options, Race& race);
