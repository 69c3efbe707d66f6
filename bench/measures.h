#pragma once

// What the race driver measures, a file each: the race's pace
// (measure_pace.cpp), the keys (measure_keys.cpp), the output
// (measure_output.cpp), the start (measure_start.cpp) and the whole run
// beside the peers (measure_peers.cpp). Each adds its rows to the table.

#include <cstdint>
#include <string>
#include <vector>

#include "bench/driver_loop.h"
#include "bench/table.h"

inline const char GAME[] = "veldrin-racing";
inline const char SLEEPER[] = "sleeper (30 ms)";

// ------------------------------------------------------------ pace: measure_pace.cpp

// A pause level reported, with the levels next to it: a level lasts only
// 20 ticks (one obstacle), too few for a 99th percentile, so each band
// spans up to 10 ms either side (100 to 220 ticks). The floor has ticks
// enough alone.
struct PauseBand {
    int level;
    int lowest;
    int highest;
};
extern const std::vector<PauseBand> PAUSE_BANDS;

// What one pause band gathered over the race.
struct BandFigures {
    std::vector<double> latenessMs;
    std::vector<double> drawMs;  // a frame's first byte to its last line end
    int64_t firstNs;             // when its first and last frames began
    int64_t lastNs;
    int64_t cpuNs;
    int64_t wallNs;
    std::vector<KeySample> keys;
};

// " @30ms", " @110-130ms": what a band's rows end with.
std::string BandName(const PauseBand& band);

// One per band of PAUSE_BANDS, in its order.
std::vector<BandFigures> CollectBands(const GamePlay& play);
// The frames' lateness and the game's CPU in a band, the sleeper's beside.
void AddPaceRows(const PauseBand& level, const BandFigures& band, const SleeperRun& sleeper, std::vector<Row>& rows);
// How far the race got, and the lateness over all of it.
void AddRaceTotals(const GamePlay& play, std::vector<Row>& rows);

// After a read of the sleeper's output: its wake-up's lateness.
void OnSleeperOutput(SleeperRun& sleeper, int64_t nowNs);
void AddSleeperRows(const SleeperRun& sleeper, std::vector<Row>& rows);

// ------------------------------------------------------------ keys: measure_keys.cpp

// Plans a key in `direction` (-1 left, 1 right) at a moment drawn evenly
// over most of the pause after the frame just complete.
void PlanKey(GamePlay& play, const ShownFrame& frame, int direction, int64_t nowNs);
// Types the key planned once it is due.
void SendDueKey(GamePlay& play, int64_t nowNs);
// Whether the key typed is settled: seen in the frame `index`, or given up.
bool KeySettled(GamePlay& play, size_t index);

// How soon a band's keys showed, and the least the game's loop allows.
void AddKeyRows(const PauseBand& level, const BandFigures& band, std::vector<Row>& rows);
// The keys over the whole race: shown late, or never.
void AddKeyTotals(const GamePlay& play, std::vector<Row>& rows);

// ------------------------------------------------------------ output: measure_output.cpp

// Bytes per frame seen by the terminal and written by the game, exact frames.
void AddOutputRows(const GamePlay& play, std::vector<Row>& rows);
// One line per frame of the race, as CSV.
bool WriteTrace(const GamePlay& play, const std::string& path);

// ------------------------------------------------------------ start: measure_start.cpp

struct StartTimes {
    std::vector<double> gameFirstByteMs;
    std::vector<double> gameFirstFrameMs;
    std::vector<double> trivialFirstByteMs;
};

// Starts the game and the trivial program `count` times each, in turn.
void MeasureStarts(const Options& options, StartTimes& times);
void AddStartRows(const StartTimes& starts, std::vector<Row>& rows);

// ------------------------------------------------------------ the whole run: measure_peers.cpp

// The game's CPU, memory, bytes per second and exit over the whole run,
// with the lightest peer's memory beside it.
void AddRunRows(const GamePlay& play, const std::vector<PeerRun>& peers, std::vector<Row>& rows);
// The same of a peer, over the same wall time.
void AddPeerRows(const PeerRun& peer, std::vector<Row>& rows);
// The share of the cores' time the host took away during the race.
void AddStealRow(const Race& race, std::vector<Row>& rows);
