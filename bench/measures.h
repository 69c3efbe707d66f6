#pragma once

// What the race driver measures, a file each: the race's pace
// (measure_pace.cpp), the keys (measure_keys.cpp), the output
// (measure_output.cpp), the start (measure_start.cpp) and the whole run
// beside the peers (measure_peers.cpp). Each adds its rows to the table.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/driver_loop.h"
#include "bench/table.h"

// The subjects of the table's rows.
inline const char GAME_SUBJECT[] = "veldrin-racing";
inline const char FLOOR_SUBJECT[] = "floor (frames only)";
inline const char SLEEPER_SUBJECT[] = "sleeper (30 ms)";

// ------------------------------------------------------------ pace: measure_pace.cpp

// A pause level reported, with the levels next to it: a level lasts only
// 20 ticks (one obstacle), too few for a 99th percentile, so each band
// spans up to 10 ms either side (100 to 220 ticks). The shortest pause
// has ticks enough alone.
struct PauseBand {
    int level;
    int lowest;
    int highest;
};
extern const std::vector<PauseBand> PAUSE_BANDS;

bool InBand(const PauseBand& band, int pauseMs);
// " @30ms", " @110-130ms": what a band's rows end with.
std::string BandName(const PauseBand& band);

// What one pause band gathered of a program's frames over the race.
struct BandFigures {
    std::vector<double> latenessMs;
    std::vector<double> drawMs;  // a frame's first byte to its last line end
    int64_t firstNs;             // when its first and last frames began
    int64_t lastNs;
    int64_t cpuNs;
    int64_t wallNs;
};

// One per band of PAUSE_BANDS, in its order.
std::vector<BandFigures> CollectBands(const DrawnFrames& drawn);
// The frames' lateness and the CPU in a band, the game's judged against
// the floor's; the sleeper's lateness beside.
void AddPaceRows(const PauseBand& level, const BandFigures& game, const BandFigures& floor, const SleeperRun& sleeper,
                 std::vector<Row>& rows);
// How far the race got, and the lateness over all of it, the game's
// against the floor's.
void AddRaceTotals(const GamePlay& play, const DrawnFrames& floor, std::vector<Row>& rows);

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

// How soon the keys typed in a band showed, and the least the game's loop
// allows (the band's frames give their drawing time).
void AddKeyRows(const PauseBand& level, const BandFigures& band, const std::vector<KeySample>& keys,
                std::vector<Row>& rows);
// The keys over the whole race: shown late, or never.
void AddKeyTotals(const GamePlay& play, std::vector<Row>& rows);

// ------------------------------------------------------------ output: measure_output.cpp

// Write calls per frame between a program's first and last frames
// (kernel count), NaN where they could not be read.
double WriteCallsPerFrame(const DrawnFrames& drawn);

// Bytes per frame seen by the terminal and written by the program, frames
// exactly their text, write calls per frame: the game's judged by their
// targets; the floor's calls against the game's, `gameCalls`.
void AddOutputRows(const std::string& subject, const DrawnFrames& drawn, std::vector<Row>& rows,
                   double gameCalls = std::nan(""));
// How often the game and the floor slept and were woken per frame: the
// game's judged against the floor's, which wakes once a tick.
void AddWakeUpRows(const Race& race, std::vector<Row>& rows);
// One line per frame of the game and of the floor, as CSV.
bool WriteTrace(const Race& race, const std::string& path);

// ------------------------------------------------------------ start: measure_start.cpp

struct StartTimes {
    std::vector<double> gameFirstByteMs;
    std::vector<double> gameFirstFrameMs;
    std::vector<double> trivialFirstByteMs;
};

// Starts the game and the trivial program `count` times each, in turn.
void MeasureStarts(const DriverOptions& options, StartTimes& times);
void AddStartRows(const StartTimes& starts, std::vector<Row>& rows);

// ------------------------------------------------------------ the whole run: measure_peers.cpp

// The game's CPU, memory, bytes per second and exit over the whole run,
// with the lightest peer's memory beside it.
void AddRunRows(const GamePlay& play, const std::vector<PeerRun>& peers, std::vector<Row>& rows);
// The CPU, memory and bytes per second of a program beside the game over
// its run (the floor, the sleeper, a peer); "did not run" where it did not.
void AddUsageRows(const std::string& subject, const Program& program, std::vector<Row>& rows);
// The share of the cores' time the host took away during the race.
void AddStealRow(const Race& race, std::vector<Row>& rows);
