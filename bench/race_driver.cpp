// The whole-process benchmark: plays the built game in an 80x30
// pseudo-terminal, acting as a plain terminal, and measures what a terminal
// sees: the pace of the frames, their bytes, how soon a key shows, and
// what the game costs the machine. Beside it, in the same run and over the
// same wall time, it runs the floor (bench/floor.cpp: the same frames
// written the same way and the same pauses slept, with no game behind
// them), against which the game's pace and CPU are judged; a program that
// only sleeps 30 ms at a time (the machine's own lateness); and any peer
// terminal games it is given.
//
//   veldrin-race-driver --game PATH --floor PATH --sleeper PATH
//                       [--peer "COMMAND ARGS"]... [--csv FILE] [--trace FILE]
//                       [--goal-score N] [--starts N]
//
// Figures go to standard output as a table and, with --csv, to a file with
// the columns subject,figure,value,unit,target,meets. --trace writes one
// line per frame of the game and of the floor (when it began and ended,
// its pause, the keys typed in its tick, its lateness, the CPU time, write
// calls and bytes of its tick). Progress goes to standard error.
//
// The pseudo-terminal and the frames come from testing/. Here: the loop
// that plays the race (driver_loop.cpp, steering.cpp) and what it measures,
// a file each: the pace (measure_pace.cpp), the keys (measure_keys.cpp),
// the output (measure_output.cpp), the start (measure_start.cpp), the whole
// run beside the peers (measure_peers.cpp).

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/driver_loop.h"
#include "bench/measures.h"
#include "bench/table.h"

namespace {

const int DEFAULT_GOAL_SCORE = 850;  // 85 obstacles passed, 200 ticks at the shortest pause
const int DEFAULT_STARTS = 10;

bool ParseOptions(int argc, char** argv, DriverOptions& options) {
    options.goalScore = DEFAULT_GOAL_SCORE;
    options.starts = DEFAULT_STARTS;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const std::string value = argv[++i];
        if (option == "--game") {
            options.game = value;
        } else if (option == "--floor") {
            options.floor = value;
        } else if (option == "--sleeper") {
            options.sleeper = value;
        } else if (option == "--peer") {
            options.peers.push_back(value);
        } else if (option == "--csv") {
            options.csv = value;
        } else if (option == "--trace") {
            options.trace = value;
        } else if (option == "--goal-score") {
            options.goalScore = std::atoi(value.c_str());
        } else if (option == "--starts") {
            options.starts = std::atoi(value.c_str());
        } else {
            return false;
        }
    }
    return !options.game.empty() && !options.floor.empty() && !options.sleeper.empty();
}

std::vector<Row> AllRows(const Race& race, const StartTimes& starts) {
    std::vector<Row> rows;
    const std::vector<BandFigures> bands = CollectBands(race.play.game);
    const std::vector<BandFigures> floorBands = CollectBands(race.floor);
    for (size_t b = 0; b < PAUSE_BANDS.size(); ++b) {
        AddPaceRows(PAUSE_BANDS[b], bands[b], floorBands[b], race.sleeper, rows);
        AddKeyRows(PAUSE_BANDS[b], bands[b], race.play.keys, rows);
    }
    AddKeyTotals(race.play, rows);
    AddRaceTotals(race.play, race.floor, rows);
    AddOutputRows(GAME_SUBJECT, race.play.game, rows);
    AddOutputRows(FLOOR_SUBJECT, race.floor, rows, WriteCallsPerFrame(race.play.game));
    AddWakeUpRows(race, rows);
    AddRunRows(race.play, race.peers, rows);
    AddUsageRows(FLOOR_SUBJECT, race.floor.program, rows);
    AddStartRows(starts, rows);
    AddSleeperRows(race.sleeper, rows);
    AddStealRow(race, rows);
    for (const PeerRun& peer : race.peers) {
        AddUsageRows(PeerName(peer) + " (peer)", peer.program, rows);
    }
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    DriverOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s --game PATH --floor PATH --sleeper PATH [--peer \"COMMAND ARGS\"]...\n"
                     "          [--csv FILE] [--trace FILE] [--goal-score N] [--starts N]\n",
                     argv[0]);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);

    std::fprintf(stderr, "driver: %d starts of the game and of a trivial program\n", options.starts);
    StartTimes starts;
    MeasureStarts(options, starts);

    std::fprintf(stderr, "driver: racing to %d points, with the floor, the sleeper and %zu peer(s) beside\n",
                 options.goalScore, options.peers.size());
    Race race{};
    RunRace(options, race);
    const std::vector<Row> rows = AllRows(race, starts);
    ClosePty(race.play.game.program.session);
    ClosePty(race.floor.program.session);
    ClosePty(race.sleeper.program.session);
    for (PeerRun& peer : race.peers) {
        ClosePty(peer.program.session);
    }
    PrintTable(rows);
    if (!options.trace.empty() && !WriteTrace(race, options.trace)) {
        std::fprintf(stderr, "driver: cannot write %s\n", options.trace.c_str());
        return 1;
    }
    if (!options.csv.empty() && !WriteCsv(rows, options.csv)) {
        std::fprintf(stderr, "driver: cannot write %s\n", options.csv.c_str());
        return 1;
    }
    return 0;
}
