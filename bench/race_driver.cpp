// The whole-process benchmark: plays the built game in an 80x30
// pseudo-terminal, acting as a plain terminal, and measures what a terminal
// sees: the pace of the frames, their bytes, how soon a key shows, and
// what the game costs the machine. Beside it, in the same run and over the
// same wall time, it runs a program that only sleeps 30 ms at a time (the
// machine's own lateness) and any peer terminal games it is given.
//
//   veldrin-race-driver --game PATH --sleeper PATH [--peer "COMMAND ARGS"]...
//                       [--csv FILE] [--trace FILE] [--goal-score N] [--starts N]
//
// Figures go to standard output as a table and, with --csv, to a file with
// the columns subject,figure,value,unit,target,meets. --trace writes one
// line per frame (when it began and ended, its pause, its lateness, the
// game's CPU time and write calls for its tick). Progress goes to standard
// error. The pseudo-terminal and the frames come from testing/; what is
// here is the steering, the loop that plays the race, and the figures.

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/key_offsets.h"
#include "bench/write_counts.h"
#include "game/race.h"
#include "game/screens.h"
#include "testing/frame_reader.h"
#include "testing/pty_session.h"

namespace {

// ------------------------------------------------------------ constants

const int TERMINAL_ROWS = 30;
const int TERMINAL_COLUMNS = 80;
const std::vector<std::string> TERMINAL_ENVIRONMENT = {"TERM=xterm-256color", "LINES", "COLUMNS"};

const char LEFT_ARROW[] = "\x1b[D";
const char RIGHT_ARROW[] = "\x1b[C";

const int DEFAULT_GOAL_SCORE = 850;  // 85 obstacles passed, 200 ticks at the floor
const int DEFAULT_STARTS = 10;
const int SLEEPER_PAUSE_MS = MIN_DELAY_MS;
// The pause levels reported, each with the levels next to it: a level lasts
// only 20 ticks (one obstacle), too few for a 99th percentile, so each band
// spans up to 10 ms either side (100 to 220 ticks). The floor has ticks
// enough alone.
struct PauseBand {
    int level;
    int lowest;
    int highest;
};
const PauseBand PAUSE_BANDS[] = {{START_DELAY_MS, START_DELAY_MS - 10, START_DELAY_MS},
                                 {120, 110, 130},
                                 {60, 50, 70},
                                 {MIN_DELAY_MS, MIN_DELAY_MS, MIN_DELAY_MS}};
const size_t BAND_COUNT = sizeof PAUSE_BANDS / sizeof PAUSE_BANDS[0];

// Keys are typed at a moment drawn evenly over this share of the pause
// after a frame, so that they land anywhere in the tick but before the
// next frame.
const int64_t KEY_WINDOW_TENTHS = 9;
const uint64_t KEY_SEED = 7;
// A key still unseen after this many frames is counted as lost.
const int KEY_GIVE_UP_FRAMES = 6;
// The car wanders between these columns while the race goes on.
const int WANDER_LEFT = 3;
const int WANDER_RIGHT = WIDTH - 4;
// After the game-over screen, wait out the game's key discarding first.
const int64_t CLOSE_KEY_AFTER_MS = 1000;
const int64_t CLOSE_KEY_RETRY_MS = 1000;
const int64_t PEER_KEY_EVERY_MS = 1000;
const int64_t RUN_LIMIT_MS = 600000;
const int STOP_WAIT_MS = 500;

const int64_t NS_PER_MS = 1000000;

// ------------------------------------------------------------ the targets

// How a figure is judged against its limit.
enum class Judge {
    AtMost,
    AtLeast,
    AtMostOrBesideSleeper,  // at most the limit, or at most the sleeper's own plus the margin
};

enum class Goal {
    PaceMedian,
    PaceP99,
    CpuAtStart,
    CpuAtFloor,
    KeysPastSecondFrame,
    KeysOverTwoFrames,
    ObstaclesPassed,
    PaceMedianOfAll,
    LostKeys,
    BytesSeenPerFrame,
    ExactFrames,
    WriteCallsPerFrame,
    BytesWrittenPerFrame,
    PeakMemory,
    ExitStatus,
    FirstFrame,
};

struct Target {
    Goal goal;
    double limit;  // NAN: worked out from the frames of the run
    Judge judge;
    const char* shown;  // the target column; "%s" takes a limit worked out in the run
};

const double SLEEPER_MARGIN_MS = 0.5;

const Target TARGETS[] = {
    {Goal::PaceMedian, 0.5, Judge::AtMost, "<= 0.5"},
    {Goal::PaceP99, 2.0, Judge::AtMostOrBesideSleeper, "<= 2 or <= sleeper's + 0.5"},
    {Goal::CpuAtStart, 0.2, Judge::AtMost, "<= 0.2"},
    {Goal::CpuAtFloor, 1.0, Judge::AtMost, "<= 1"},
    {Goal::KeysPastSecondFrame, 0, Judge::AtMost, "none more than 2"},
    {Goal::KeysOverTwoFrames, 0, Judge::AtMost, "0"},
    {Goal::ObstaclesPassed, 80, Judge::AtLeast, ">= 80"},
    {Goal::PaceMedianOfAll, 0.5, Judge::AtMost, "<= 0.5"},
    {Goal::LostKeys, 0, Judge::AtMost, "0"},
    {Goal::BytesSeenPerFrame, NAN, Judge::AtMost, "<= %s (text + cursor + CR per line)"},
    {Goal::ExactFrames, 0, Judge::AtMost, "all"},  // judged on the frames that were not
    {Goal::WriteCallsPerFrame, FRAME_LINES + 1, Judge::AtMost, "<= 26"},
    {Goal::BytesWrittenPerFrame, NAN, Judge::AtMost, "<= %s (text + cursor)"},
    {Goal::PeakMemory, 4096, Judge::AtMost, "<= 4096"},
    {Goal::ExitStatus, 0, Judge::AtMost, "0"},
    {Goal::FirstFrame, 10, Judge::AtMost, "<= 10"},
};

const Target& TargetFor(Goal goal) {
    for (const Target& target : TARGETS) {
        if (target.goal == goal) {
            return target;
        }
    }
    std::abort();
}

// ------------------------------------------------------------ time and stats

double Ms(int64_t ns) {
    return static_cast<double>(ns) / 1e6;
}

// Nearest-rank percentile of the values; NaN when there are none.
double Percentile(std::vector<double> values, double percent) {
    if (values.empty()) {
        return std::nan("");
    }
    std::sort(values.begin(), values.end());
    size_t rank = static_cast<size_t>(percent / 100.0 * static_cast<double>(values.size()) + 0.999999);
    rank = std::max<size_t>(1, std::min(rank, values.size()));
    return values[rank - 1];
}

double Median(const std::vector<double>& values) {
    return Percentile(values, 50.0);
}

// All CPUs' time taken by the host away from this virtual machine ("steal"
// in /proc/stat), in milliseconds; -1 where it is not counted.
double StealMs() {
    FILE* file = std::fopen("/proc/stat", "r");
    if (file == nullptr) {
        return -1.0;
    }
    unsigned long long fields[8] = {};
    const int read = std::fscanf(file, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &fields[0], &fields[1],
                                 &fields[2], &fields[3], &fields[4], &fields[5], &fields[6], &fields[7]);
    std::fclose(file);
    if (read != 8) {
        return -1.0;
    }
    return static_cast<double>(fields[7]) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double CpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// ------------------------------------------------------------ a program on its own terminal

// A program on a pseudo-terminal (testing/pty_session.h) with what the
// driver notes of it. The terminal answers as a plain one.
struct Program {
    std::string name;
    PtySession session;
    TerminalReplies replies;
    int64_t spawnNs;
    int64_t firstByteNs;
    int64_t endNs;
    clockid_t cpuClock;
    bool hasCpuClock;
};

std::vector<std::string> SplitWords(const std::string& command) {
    std::vector<std::string> words;
    std::string word;
    for (char c : command + " ") {
        if (c != ' ') {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

Program Launch(const std::string& name, const std::vector<std::string>& words) {
    Program program{};
    program.name = name;
    program.firstByteNs = -1;
    program.endNs = -1;
    program.spawnNs = MonotonicNs();
    program.session = StartInPty(words, TERMINAL_ROWS, TERMINAL_COLUMNS, TERMINAL_ENVIRONMENT);
    program.replies = StartReplies(Terminal::Plain, program.session);
    if (program.session.pid <= 0) {
        std::fprintf(stderr, "driver: cannot start %s\n", name.c_str());
        return program;
    }
    program.hasCpuClock = clock_getcpuclockid(program.session.pid, &program.cpuClock) == 0;
    return program;
}

// After a read that brought bytes: the first byte's time, and the answers.
void NoteOutput(Program& program, int64_t nowNs) {
    if (program.firstByteNs < 0) {
        program.firstByteNs = nowNs;
    }
    AnswerRequests(program.session, program.replies);
}

bool Ended(Program& program) {
    if (program.session.pid <= 0) {
        return true;
    }
    if (program.endNs < 0 && HasEnded(program.session)) {
        program.endNs = MonotonicNs();
    }
    return program.endNs >= 0;
}

void Stop(Program& program, int signalNumber) {
    if (!Ended(program)) {
        StopProgram(program.session, signalNumber, STOP_WAIT_MS);
        program.endNs = MonotonicNs();
    }
}

// The program's CPU time so far in nanoseconds, or -1.
int64_t CpuNs(const Program& program) {
    timespec cpu{};
    if (!program.hasCpuClock || program.endNs >= 0 || clock_gettime(program.cpuClock, &cpu) != 0) {
        return -1;
    }
    return static_cast<int64_t>(cpu.tv_sec) * 1000000000 + cpu.tv_nsec;
}

double RunSeconds(const Program& program) {
    return static_cast<double>(program.endNs - program.spawnNs) / 1e9;
}

bool RanToItsEnd(const Program& program) {
    return program.session.pid > 0 && program.endNs >= 0;
}

// ------------------------------------------------------------ playing the race

enum class Phase { Race, Crash, GameOver, Closed };

// What the driver notes of each frame the reader finds, at the same index.
struct FrameTimes {
    int64_t startNs;     // the read that brought its cursor placement
    int64_t endNs;       // the read that brought its last line end, or -1
    int64_t cpuNs;       // the game's CPU time when it was complete
    WriteCounts writes;  // the game's write counts when it was complete
    double stealMs;      // the host's steal so far when it was complete
};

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
    Program game;
    FrameReader reader;
    std::vector<FrameTimes> times;
    size_t openFrom;  // the first frame not yet complete or broken
    Phase phase;
    int goalScore;
    int wanderDirection;
    bool keyPending;
    KeyPress key;
    std::vector<KeySample> keys;
    int lostKeys;
    uint64_t randomState;
    int64_t nextCloseKeyNs;
};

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
    Type(play.game.session, play.key.direction < 0 ? LEFT_ARROW : RIGHT_ARROW);
    play.key.sentNs = MonotonicNs();
    play.key.framesBefore = play.reader.frames.size();
}

// Whether the key typed is settled: seen in this frame, or given up.
bool KeySettled(GamePlay& play, size_t index, const FrameTimes& times) {
    if (!play.keyPending) {
        return true;
    }
    if (play.key.sentNs < 0) {
        return false;
    }
    const ShownFrame& frame = play.reader.frames[index];
    const size_t framesSince = index + 1 - play.key.framesBefore;
    if (frame.race.carColumn != play.key.fromColumn) {
        play.keys.push_back(KeySample{play.key.pauseMs, static_cast<int>(framesSince), Ms(times.endNs - play.key.sentNs),
                                      Ms(play.key.sentNs - play.key.afterNs)});
    } else if (framesSince >= static_cast<size_t>(KEY_GIVE_UP_FRAMES)) {
        ++play.lostKeys;
    } else {
        return false;
    }
    play.keyPending = false;
    return true;
}

// The driver's steering: keep off the obstacle's column until the goal
// score, moving one column at a time to and fro so that every pause level
// gets its share of key presses; then steer into the obstacle.
void Steer(GamePlay& play, size_t index, const FrameTimes& times, int64_t nowNs) {
    if (!KeySettled(play, index, times)) {
        return;
    }
    const ShownFrame& frame = play.reader.frames[index];
    const RaceState& race = frame.race;
    const bool ahead = race.obstacleRow < CAR_ROW;  // still to pass the car's row
    if (play.phase == Phase::Race && race.score >= play.goalScore) {
        play.phase = Phase::Crash;
    }
    if (play.phase == Phase::Crash) {
        // Steer into the obstacle while there is time enough to reach it.
        const int distance = race.obstacleColumn - race.carColumn;
        if (distance != 0 && ahead && std::abs(distance) * 2 + 2 < CAR_ROW - race.obstacleRow) {
            PlanKey(play, frame, distance < 0 ? -1 : 1, nowNs);
        }
        return;
    }
    if (ahead && race.obstacleColumn == race.carColumn) {
        // Must leave this column: go the way the car was going, unless at a wall.
        int direction = play.wanderDirection;
        if (race.carColumn + direction < 0 || race.carColumn + direction >= WIDTH) {
            direction = -direction;
        }
        PlanKey(play, frame, direction, nowNs);
        return;
    }
    if (race.carColumn + play.wanderDirection < WANDER_LEFT || race.carColumn + play.wanderDirection > WANDER_RIGHT) {
        play.wanderDirection = -play.wanderDirection;
    }
    if (ahead && race.carColumn + play.wanderDirection == race.obstacleColumn) {
        return;  // wait for it to pass
    }
    PlanKey(play, frame, play.wanderDirection, nowNs);
}

// After a read of the game's output: the frames it began and completed,
// steering on each complete one, and the game-over screen.
void OnGameOutput(GamePlay& play, int64_t nowNs) {
    NoteOutput(play.game, nowNs);
    ReadFrames(play.reader, play.game.session.output);
    while (play.times.size() < play.reader.frames.size()) {
        play.times.push_back(FrameTimes{nowNs, -1, -1, {-1, -1}, -1.0});
    }
    for (size_t index = play.openFrom; index < play.reader.frames.size(); ++index) {
        const ShownFrame& frame = play.reader.frames[index];
        FrameTimes& times = play.times[index];
        if (index == play.openFrom && (frame.broken || times.endNs >= 0)) {
            ++play.openFrom;
        }
        if (!frame.complete || times.endNs >= 0) {
            continue;
        }
        times.endNs = nowNs;
        times.cpuNs = CpuNs(play.game);
        times.writes = ReadWriteCounts(static_cast<int>(play.game.session.pid));
        times.stealMs = StealMs();
        if (frame.parsed && (play.phase == Phase::Race || play.phase == Phase::Crash)) {
            Steer(play, index, times, nowNs);
        }
    }
    if (play.reader.gameOver.shown && play.phase != Phase::GameOver && play.phase != Phase::Closed) {
        play.phase = Phase::GameOver;
        play.nextCloseKeyNs = nowNs + CLOSE_KEY_AFTER_MS * NS_PER_MS;
    }
}

// ------------------------------------------------------------ the sleeper and the peers

struct SleeperRun {
    Program program;
    size_t seen;                  // output bytes taken so far
    std::vector<int64_t> wakeNs;  // one per read that brought exactly one marker
    std::vector<double> latenessMs;
    std::vector<int64_t> latenessAtNs;  // when each of those wake-ups was seen
    int merged;                         // reads that brought more than one marker
};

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

struct PeerRun {
    std::string command;
    Program program;
    int64_t nextKeyNs;
};

std::string PeerName(const PeerRun& peer) {
    const std::string program = SplitWords(peer.command).front();
    return program.substr(program.rfind('/') + 1);
}

// ------------------------------------------------------------ output rows

struct Row {
    std::string subject;
    std::string figure;
    std::string value;
    std::string unit;
    std::string target;
    std::string meets;
};

const char GAME[] = "veldrin-racing";
const char SLEEPER[] = "sleeper (30 ms)";

std::string Number(double value, int decimals) {
    if (std::isnan(value)) {
        return "n/a";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A figure without a target.
Row Figure(const std::string& subject, const std::string& figure, const std::string& value, const std::string& unit) {
    return Row{subject, figure, value, unit, "-", "-"};
}

// A figure of the game judged by its target; `limit` where the target's is
// worked out in the run, `sleeperMs` where the sleeper's own figure counts.
// "n/a" where there was nothing to measure (a run cut short).
Row Judged(Goal goal, const std::string& figure, const std::string& value, const std::string& unit, double measured,
           double limit = std::nan(""), double sleeperMs = std::nan("")) {
    const Target& target = TargetFor(goal);
    if (!std::isnan(target.limit)) {
        limit = target.limit;
    }
    std::string shown = target.shown;
    const size_t slot = shown.find("%s");
    if (slot != std::string::npos) {
        shown.replace(slot, 2, Number(limit, 2));
    }
    bool met = false;
    switch (target.judge) {
    case Judge::AtMost:
        met = measured <= limit + 1e-9;
        break;
    case Judge::AtLeast:
        met = measured >= limit - 1e-9;
        break;
    case Judge::AtMostOrBesideSleeper:
        met = measured <= limit + 1e-9 || measured <= sleeperMs + SLEEPER_MARGIN_MS;
        break;
    }
    const std::string meets = std::isnan(measured) || std::isnan(limit) ? "n/a" : met ? "yes" : "NO";
    return Row{GAME, figure, value, unit, shown, meets};
}

void PrintTable(const std::vector<Row>& rows) {
    size_t widths[6] = {7, 6, 5, 4, 6, 5};
    for (const Row& row : rows) {
        widths[0] = std::max(widths[0], row.subject.size());
        widths[1] = std::max(widths[1], row.figure.size());
        widths[2] = std::max(widths[2], row.value.size());
        widths[3] = std::max(widths[3], row.unit.size());
        widths[4] = std::max(widths[4], row.target.size());
    }
    const auto line = [&widths](const std::string& subject, const std::string& figure, const std::string& value,
                                const std::string& unit, const std::string& target, const std::string& meets) {
        std::printf("%-*s  %-*s  %*s  %-*s  %-*s  %s\n", static_cast<int>(widths[0]), subject.c_str(),
                    static_cast<int>(widths[1]), figure.c_str(), static_cast<int>(widths[2]), value.c_str(),
                    static_cast<int>(widths[3]), unit.c_str(), static_cast<int>(widths[4]), target.c_str(),
                    meets.c_str());
    };
    line("subject", "figure", "value", "unit", "target", "meets");
    for (const Row& row : rows) {
        line(row.subject, row.figure, row.value, row.unit, row.target, row.meets);
    }
}

bool WriteCsv(const std::vector<Row>& rows, const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    std::fprintf(file, "subject,figure,value,unit,target,meets\n");
    for (const Row& row : rows) {
        std::fprintf(file, "%s,%s,%s,%s,%s,%s\n", row.subject.c_str(), row.figure.c_str(), row.value.c_str(),
                     row.unit.c_str(), row.target.c_str(), row.meets.c_str());
    }
    return std::fclose(file) == 0;
}

// ------------------------------------------------------------ the figures of the race

// A frame and the one before it, both read whole.
bool FollowsReadFrame(const GamePlay& play, size_t index) {
    return index > 0 && play.reader.frames[index].parsed && play.reader.frames[index - 1].parsed;
}

double LatenessMs(const GamePlay& play, size_t index) {
    return Ms(play.times[index].startNs - play.times[index - 1].startNs) - play.reader.frames[index].race.tickDelayMs;
}

// The bytes from one frame's cursor placement to the next one's when the
// frame is exactly its text: cursor placement, text, a CR per line.
size_t ExpectedSpan(const RaceState& race) {
    return HOME.size() + AsTerminalShowsIt(FrameText(race)).size();
}

bool WriteTrace(const GamePlay& play, const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    std::fprintf(file,
                 "frame,start_ms,end_ms,pause_ms,lateness_ms,tick_cpu_us,tick_write_calls,tick_bytes,tick_steal_ms\n");
    for (size_t k = 1; k < play.reader.frames.size(); ++k) {
        if (!FollowsReadFrame(play, k)) {
            continue;
        }
        const FrameTimes& now = play.times[k];
        const FrameTimes& before = play.times[k - 1];
        const size_t span = play.reader.frames[k].offset - play.reader.frames[k - 1].offset;
        std::fprintf(file, "%zu,%.3f,%.3f,%d,%.3f,%.1f,%lld,%zu,%.0f\n", k, Ms(now.startNs - play.game.spawnNs),
                     Ms(now.endNs - play.game.spawnNs), play.reader.frames[k].race.tickDelayMs, LatenessMs(play, k),
                     static_cast<double>(now.cpuNs - before.cpuNs) / 1e3,
                     static_cast<long long>(now.writes.calls - before.writes.calls), span,
                     now.stealMs - before.stealMs);
    }
    return std::fclose(file) == 0;
}

bool InBand(const PauseBand& band, int pauseMs) {
    return pauseMs >= band.lowest && pauseMs <= band.highest;
}

std::string BandName(const PauseBand& band) {
    return band.lowest == band.highest
               ? " @" + std::to_string(band.level) + "ms"
               : " @" + std::to_string(band.lowest) + "-" + std::to_string(band.highest) + "ms";
}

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

std::vector<BandFigures> CollectBands(const GamePlay& play) {
    std::vector<BandFigures> bands(BAND_COUNT);
    for (size_t k = 1; k < play.reader.frames.size(); ++k) {
        if (!FollowsReadFrame(play, k)) {
            continue;
        }
        const FrameTimes& now = play.times[k];
        const FrameTimes& before = play.times[k - 1];
        for (size_t b = 0; b < BAND_COUNT; ++b) {
            BandFigures& band = bands[b];
            if (!InBand(PAUSE_BANDS[b], play.reader.frames[k].race.tickDelayMs)) {
                continue;
            }
            band.firstNs = band.latenessMs.empty() ? before.startNs : band.firstNs;
            band.lastNs = now.startNs;
            band.latenessMs.push_back(LatenessMs(play, k));
            band.drawMs.push_back(Ms(now.endNs - now.startNs));
            if (now.cpuNs >= 0 && before.cpuNs >= 0) {
                band.cpuNs += now.cpuNs - before.cpuNs;
                band.wallNs += now.endNs - before.endNs;
            }
        }
    }
    for (const KeySample& key : play.keys) {
        for (size_t b = 0; b < BAND_COUNT; ++b) {
            if (InBand(PAUSE_BANDS[b], key.pauseMs)) {
                bands[b].keys.push_back(key);
            }
        }
    }
    return bands;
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

void AddPaceRows(const PauseBand& level, const BandFigures& band, const SleeperRun& sleeper, std::vector<Row>& rows) {
    const std::string at = BandName(level);
    const double median = Median(band.latenessMs);
    const double p99 = Percentile(band.latenessMs, 99.0);
    const std::vector<double> sleeperLateness = SleeperMeanwhile(sleeper, band);
    const double sleeperP99 = Percentile(sleeperLateness, 99.0);
    rows.push_back(Judged(Goal::PaceMedian, "frame period - pause; median" + at, Number(median, 3), "ms", median));
    rows.push_back(Judged(Goal::PaceP99, "frame period - pause; p99 of " + std::to_string(band.latenessMs.size()) + at,
                          Number(p99, 3), "ms", p99, std::nan(""), sleeperP99));
    rows.push_back(Figure(SLEEPER, "wake period - pause; p99 of " + std::to_string(sleeperLateness.size()) +
                                       " meanwhile" + at,
                          Number(sleeperP99, 3), "ms"));
    const double cpu = band.wallNs > 0 ? 100.0 * static_cast<double>(band.cpuNs) / static_cast<double>(band.wallNs)
                                       : std::nan("");
    const std::string figure = "CPU of one core" + at;
    if (level.level == START_DELAY_MS) {
        rows.push_back(Judged(Goal::CpuAtStart, figure, Number(cpu, 3), "%", cpu));
    } else if (level.level == MIN_DELAY_MS) {
        rows.push_back(Judged(Goal::CpuAtFloor, figure, Number(cpu, 3), "%", cpu));
    } else {
        rows.push_back(Figure(GAME, figure, Number(cpu, 3), "%"));
    }
}

// How soon the keys of a band showed, and beside it the least the game's
// loop allows. The loop draws a frame, samples the keys, advances and
// pauses: a key typed d after a frame is sampled after the next one and
// shows in the one after that, 2 pauses - d + two frames' drawing later.
void AddKeyRows(const PauseBand& level, const BandFigures& band, std::vector<Row>& rows) {
    if (band.keys.empty()) {
        return;
    }
    const std::string at = BandName(level);
    const double drawMs = Median(band.drawMs);
    int next = 0;
    int after = 0;
    int more = 0;
    std::vector<double> ms;
    std::vector<double> floorMs;
    for (const KeySample& key : band.keys) {
        next += key.frames <= 1 ? 1 : 0;
        after += key.frames == 2 ? 1 : 0;
        more += key.frames > 2 ? 1 : 0;
        ms.push_back(key.ms);
        floorMs.push_back(2.0 * key.pauseMs - key.offsetMs + 2.0 * drawMs);
    }
    const double count = static_cast<double>(band.keys.size());
    const std::string spread = std::to_string(next) + "/" + std::to_string(after) + "/" + std::to_string(more);
    rows.push_back(Judged(Goal::KeysPastSecondFrame, "key to moved frame; frames 1/2/more" + at, spread, "keys", more));
    rows.push_back(Figure(GAME, "key to moved frame; shown in the next frame" + at, Number(100.0 * next / count, 1),
                          "% of keys"));
    rows.push_back(Figure(GAME, "key to moved frame; shown in the frame after" + at, Number(100.0 * after / count, 1),
                          "% of keys"));
    rows.push_back(Figure(GAME, "key to moved frame; median" + at, Number(Median(ms), 1), "ms"));
    rows.push_back(Figure(GAME, "key to moved frame; floor for a random key; median" + at, Number(Median(floorMs), 1), "ms"));
    rows.push_back(Figure(GAME, "key to moved frame; p99" + at, Number(Percentile(ms, 99.0), 1), "ms"));
    rows.push_back(
        Figure(GAME, "key to moved frame; floor for a random key; p99" + at, Number(Percentile(floorMs, 99.0), 1), "ms"));
}

void AddRaceRows(const GamePlay& play, std::vector<Row>& rows) {
    int keysOverTwo = 0;
    for (const KeySample& key : play.keys) {
        keysOverTwo += key.frames > 2 ? 1 : 0;
    }
    rows.push_back(Judged(Goal::KeysOverTwoFrames,
                          "key to moved frame; keys over 2 frames of " + std::to_string(play.keys.size()),
                          std::to_string(keysOverTwo), "keys", play.keys.empty() ? std::nan("") : keysOverTwo));
    int32_t finalScore = 0;
    std::vector<double> lateness;
    for (size_t k = 0; k < play.reader.frames.size(); ++k) {
        const ShownFrame& frame = play.reader.frames[k];
        finalScore = frame.parsed ? std::max(finalScore, frame.race.score) : finalScore;
        if (FollowsReadFrame(play, k)) {
            lateness.push_back(LatenessMs(play, k));
        }
    }
    const int32_t passed = finalScore / POINTS_PER_OBSTACLE;
    rows.push_back(Judged(Goal::ObstaclesPassed, "obstacles passed before the steered crash", std::to_string(passed),
                          "obstacles", passed));
    const double median = Median(lateness);
    rows.push_back(Judged(Goal::PaceMedianOfAll, "frame period - pause; median of all " + std::to_string(lateness.size()),
                          Number(median, 3), "ms", median));
    rows.push_back(Figure(GAME, "frame period - pause; p99 of all", Number(Percentile(lateness, 99.0), 3), "ms"));
    if (play.lostKeys > 0) {
        rows.push_back(Judged(Goal::LostKeys, "keys typed that never moved the car", std::to_string(play.lostKeys),
                              "keys", play.lostKeys));
    }
}

// Output per frame: what the terminal received, and what the kernel
// counted of the game's writes between its first and last frames.
void AddOutputRows(const GamePlay& play, std::vector<Row>& rows) {
    const std::vector<ShownFrame>& frames = play.reader.frames;
    double spanSum = 0.0;
    double expectedSum = 0.0;
    size_t spans = 0;
    size_t exact = 0;
    size_t checked = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        checked += frames[k].complete || frames[k].broken ? 1 : 0;
        exact += frames[k].exact ? 1 : 0;
        if (k + 1 < frames.size() && FollowsReadFrame(play, k + 1)) {
            spanSum += static_cast<double>(frames[k + 1].offset - frames[k].offset);
            expectedSum += static_cast<double>(ExpectedSpan(frames[k].race));
            ++spans;
        }
    }
    const double seen = spans > 0 ? spanSum / static_cast<double>(spans) : std::nan("");
    const double expected = spans > 0 ? expectedSum / static_cast<double>(spans) : std::nan("");
    rows.push_back(Judged(Goal::BytesSeenPerFrame, "bytes per frame seen by the terminal", Number(seen, 2), "bytes",
                          seen, expected));
    rows.push_back(Judged(Goal::ExactFrames, "frames that were exactly the frame text",
                          std::to_string(exact) + "/" + std::to_string(checked), "frames",
                          checked > 0 ? static_cast<double>(checked - exact) : std::nan("")));
    size_t first = frames.size();
    size_t last = frames.size();
    for (size_t k = 0; k < frames.size(); ++k) {
        if (frames[k].parsed && play.times[k].writes.calls >= 0) {
            first = first == frames.size() ? k : first;
            last = k;
        }
    }
    if (first == frames.size() || last == first) {
        return;
    }
    const double count = static_cast<double>(last - first);
    const WriteCounts& from = play.times[first].writes;
    const WriteCounts& to = play.times[last].writes;
    double textBytes = 0.0;  // what those frames should have cost: text and cursor placement
    for (size_t k = first + 1; k <= last; ++k) {
        textBytes += frames[k].parsed ? static_cast<double>(ExpectedSpan(frames[k].race) - FRAME_LINES) : 0.0;
    }
    const double calls = static_cast<double>(to.calls - from.calls) / count;
    const double bytes = static_cast<double>(to.bytes - from.bytes) / count;
    rows.push_back(Judged(Goal::WriteCallsPerFrame, "write calls per frame (kernel count)", Number(calls, 2), "calls",
                          calls));
    rows.push_back(Judged(Goal::BytesWrittenPerFrame, "bytes written per frame (kernel count)", Number(bytes, 2),
                          "bytes", bytes, textBytes / count));
}

// The whole run, from the game's resource usage, with the lightest peer's memory beside it.
void AddRunRows(const GamePlay& play, const std::vector<PeerRun>& peers, std::vector<Row>& rows) {
    const Program& game = play.game;
    if (!RanToItsEnd(game)) {
        return;
    }
    const double wall = RunSeconds(game);
    rows.push_back(Figure(GAME, "CPU of one core; whole run of " + Number(wall, 1) + " s",
                          Number(100.0 * CpuSeconds(game.session.usage) / wall, 3), "%"));
    const double rssKib = static_cast<double>(game.session.usage.ru_maxrss);
    rows.push_back(Judged(Goal::PeakMemory, "peak resident memory", Number(rssKib, 0), "KiB", rssKib));
    const PeerRun* lightest = nullptr;
    for (const PeerRun& peer : peers) {
        const bool lighter =
            lightest == nullptr || peer.program.session.usage.ru_maxrss < lightest->program.session.usage.ru_maxrss;
        if (RanToItsEnd(peer.program) && lighter) {
            lightest = &peer;
        }
    }
    if (lightest != nullptr) {
        rows.push_back(Figure(GAME, "peak resident memory of the lightest peer (" + PeerName(*lightest) + ")",
                              Number(static_cast<double>(lightest->program.session.usage.ru_maxrss), 0), "KiB"));
    }
    rows.push_back(Figure(GAME, "bytes per second to the terminal",
                          Number(static_cast<double>(game.session.output.size()) / wall, 0), "bytes/s"));
    const int status = game.session.status;
    const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    rows.push_back(Judged(Goal::ExitStatus, "exit status after the closing key", clean ? "0" : "abnormal", "-",
                          clean ? 0.0 : 1.0));
}

struct StartTimes {
    std::vector<double> gameFirstByteMs;
    std::vector<double> gameFirstFrameMs;
    std::vector<double> trivialFirstByteMs;
};

void AddStartRows(const StartTimes& starts, std::vector<Row>& rows) {
    const double firstFrame = Median(starts.gameFirstFrameMs);
    rows.push_back(Judged(Goal::FirstFrame,
                          "start to first frame; median of " + std::to_string(starts.gameFirstFrameMs.size()),
                          Number(firstFrame, 2), "ms", firstFrame));
    rows.push_back(Figure(GAME, "start to first frame; slowest", Number(Percentile(starts.gameFirstFrameMs, 100.0), 2),
                          "ms"));
    rows.push_back(Figure(GAME, "start to first byte; median", Number(Median(starts.gameFirstByteMs), 2), "ms"));
    rows.push_back(Figure("trivial program",
                          "start to first byte; median of " + std::to_string(starts.trivialFirstByteMs.size()),
                          Number(Median(starts.trivialFirstByteMs), 2), "ms"));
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

void AddPeerRows(const PeerRun& peer, std::vector<Row>& rows) {
    const std::string subject = PeerName(peer) + " (peer)";
    if (!RanToItsEnd(peer.program)) {
        rows.push_back(Figure(subject, "did not run", "n/a", "-"));
        return;
    }
    const double wall = RunSeconds(peer.program);
    const rusage& usage = peer.program.session.usage;
    rows.push_back(Figure(subject, "CPU of one core; same " + Number(wall, 1) + " s",
                          Number(100.0 * CpuSeconds(usage) / wall, 3), "%"));
    rows.push_back(Figure(subject, "peak resident memory", Number(static_cast<double>(usage.ru_maxrss), 0), "KiB"));
    rows.push_back(Figure(subject, "bytes per second to the terminal",
                          Number(static_cast<double>(peer.program.session.output.size()) / wall, 0), "bytes/s"));
}

// ------------------------------------------------------------ start-up

// Reads until `done` holds, the program ends or 2 s pass; `onRead` after
// every read that brought bytes.
template <typename Done, typename OnRead>
void ReadWhile(Program& program, Done done, OnRead onRead) {
    const int64_t deadline = MonotonicNs() + 2000 * NS_PER_MS;
    while (!done() && !Ended(program) && MonotonicNs() < deadline) {
        if (ReadSome(program.session, 100)) {
            onRead(MonotonicNs());
        }
    }
}

// Starts the game and the trivial program in turn, each time reading until
// the game's first frame is complete or the trivial program's first byte.
void MeasureStarts(const std::string& game, const std::string& sleeper, int count, StartTimes& times) {
    for (int run = 0; run < count; ++run) {
        Program trivial = Launch("trivial", {sleeper, "1000"});
        ReadWhile(trivial, [&trivial] { return trivial.firstByteNs >= 0; },
                  [&trivial](int64_t nowNs) { NoteOutput(trivial, nowNs); });
        if (trivial.firstByteNs >= 0) {
            times.trivialFirstByteMs.push_back(Ms(trivial.firstByteNs - trivial.spawnNs));
        }
        Stop(trivial, SIGKILL);
        ClosePty(trivial.session);

        GamePlay play{};
        play.game = Launch("game", {game});
        play.phase = Phase::Closed;  // read frames, do not steer
        const auto firstFrameDone = [&play] { return !play.times.empty() && play.times.front().endNs >= 0; };
        ReadWhile(play.game, firstFrameDone, [&play](int64_t nowNs) { OnGameOutput(play, nowNs); });
        if (firstFrameDone()) {
            times.gameFirstByteMs.push_back(Ms(play.game.firstByteNs - play.game.spawnNs));
            times.gameFirstFrameMs.push_back(Ms(play.times.front().endNs - play.game.spawnNs));
        }
        Stop(play.game, SIGKILL);
        ClosePty(play.game.session);
    }
}

// ------------------------------------------------------------ the run

struct Options {
    std::string game;
    std::string sleeper;
    std::vector<std::string> peers;
    std::string csv;
    std::string trace;
    int goalScore;
    int starts;
};

bool ParseOptions(int argc, char** argv, Options& options) {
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
    return !options.game.empty() && !options.sleeper.empty();
}

struct Race {
    GamePlay play;
    SleeperRun sleeper;
    std::vector<PeerRun> peers;
    double stealMs;  // the host's steal over the race, or -1
    double runMs;
};

// Sleeps until the next thing the driver must do, reading whatever comes meanwhile.
void ReadUntilDue(Race& race) {
    const int64_t nowNs = MonotonicNs();
    int64_t wakeNs = nowNs + 50 * NS_PER_MS;
    if (race.play.keyPending && race.play.key.sentNs < 0) {
        wakeNs = std::min(wakeNs, race.play.key.dueNs);
    }
    for (const PeerRun& peer : race.peers) {
        wakeNs = std::min(wakeNs, peer.nextKeyNs);
    }
    std::vector<PtySession*> sessions{&race.play.game.session, &race.sleeper.program.session};
    for (PeerRun& peer : race.peers) {
        sessions.push_back(&peer.program.session);
    }
    const int timeoutMs = static_cast<int>(std::max<int64_t>(0, (wakeNs - nowNs + NS_PER_MS - 1) / NS_PER_MS));
    const std::vector<size_t> brought = ReadAny(sessions, timeoutMs);
    const int64_t readNs = MonotonicNs();
    for (size_t index : brought) {
        if (index == 0) {
            OnGameOutput(race.play, readNs);
        } else if (index == 1) {
            OnSleeperOutput(race.sleeper, readNs);
        } else {
            NoteOutput(race.peers[index - 2].program, readNs);
        }
    }
}

// What the driver does besides reading: the key due, the peers' keys, the
// sleeper's end with the race's, the key that closes the game-over screen.
void ActOnTime(Race& race) {
    const int64_t nowNs = MonotonicNs();
    GamePlay& play = race.play;
    SendDueKey(play, nowNs);
    for (PeerRun& peer : race.peers) {
        if (nowNs >= peer.nextKeyNs) {
            Type(peer.program.session, " ");
            peer.nextKeyNs = nowNs + PEER_KEY_EVERY_MS * NS_PER_MS;
        }
    }
    if (play.phase == Phase::Crash) {
        Stop(race.sleeper.program, SIGTERM);
    }
    if (play.phase == Phase::GameOver && nowNs >= play.nextCloseKeyNs) {
        Type(play.game.session, " ");
        play.nextCloseKeyNs = nowNs + CLOSE_KEY_RETRY_MS * NS_PER_MS;
    }
}

// The last complete frame's score and pause, to standard error.
void ReportProgress(const GamePlay& play, double seconds) {
    for (auto frame = play.reader.frames.rbegin(); frame != play.reader.frames.rend(); ++frame) {
        if (frame->parsed) {
            std::fprintf(stderr, "driver: %3.0f s, score %d, pause %d ms\n", seconds, frame->race.score,
                         frame->race.tickDelayMs);
            return;
        }
    }
}

// Plays the race to the goal score and into an obstacle, with the sleeper
// and the peers running beside it over the same wall time.
void RunRace(const Options& options, Race& race) {
    race.play.goalScore = options.goalScore;
    race.play.wanderDirection = 1;
    race.play.randomState = KEY_SEED;
    race.play.phase = Phase::Race;
    race.play.game = Launch("game", {options.game});
    race.sleeper.program = Launch("sleeper", {options.sleeper, std::to_string(SLEEPER_PAUSE_MS)});
    for (const std::string& command : options.peers) {
        race.peers.push_back(PeerRun{command, Launch(command, SplitWords(command)), 0});
        race.peers.back().nextKeyNs = race.peers.back().program.spawnNs + PEER_KEY_EVERY_MS * NS_PER_MS;
    }
    const int64_t startNs = MonotonicNs();
    const double stealBeforeMs = StealMs();
    int64_t nextReportNs = startNs + 10000 * NS_PER_MS;
    while (!Ended(race.play.game) && MonotonicNs() - startNs < RUN_LIMIT_MS * NS_PER_MS) {
        ReadUntilDue(race);
        ActOnTime(race);
        const int64_t nowNs = MonotonicNs();
        if (nowNs >= nextReportNs) {
            ReportProgress(race.play, Ms(nowNs - startNs) / 1000.0);
            nextReportNs = nowNs + 10000 * NS_PER_MS;
        }
    }
    if (!Ended(race.play.game)) {
        std::fprintf(stderr, "driver: the game did not end in time\n");
        Stop(race.play.game, SIGKILL);
    }
    for (PeerRun& peer : race.peers) {
        Stop(peer.program, SIGTERM);
    }
    Stop(race.sleeper.program, SIGTERM);
    race.stealMs = stealBeforeMs >= 0 ? StealMs() - stealBeforeMs : -1.0;
    race.runMs = Ms(MonotonicNs() - startNs);
}

std::vector<Row> AllRows(const Race& race, const StartTimes& starts) {
    std::vector<Row> rows;
    const std::vector<BandFigures> bands = CollectBands(race.play);
    for (size_t b = 0; b < BAND_COUNT; ++b) {
        AddPaceRows(PAUSE_BANDS[b], bands[b], race.sleeper, rows);
        AddKeyRows(PAUSE_BANDS[b], bands[b], rows);
    }
    AddRaceRows(race.play, rows);
    AddOutputRows(race.play, rows);
    AddRunRows(race.play, race.peers, rows);
    AddStartRows(starts, rows);
    AddSleeperRows(race.sleeper, rows);
    if (race.stealMs >= 0) {
        const double cpus = static_cast<double>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
        rows.push_back(Figure("machine", "CPU time the host took away during the race (steal)",
                              Number(100.0 * race.stealMs / (race.runMs * cpus), 2), "% of all cores"));
    }
    for (const PeerRun& peer : race.peers) {
        AddPeerRows(peer, rows);
    }
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s --game PATH --sleeper PATH [--peer \"COMMAND ARGS\"]... [--csv FILE]\n"
                     "          [--trace FILE] [--goal-score N] [--starts N]\n",
                     argv[0]);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);

    std::fprintf(stderr, "driver: %d starts of the game and of a trivial program\n", options.starts);
    StartTimes starts;
    MeasureStarts(options.game, options.sleeper, options.starts, starts);

    std::fprintf(stderr, "driver: racing to %d points, with the sleeper and %zu peer(s) beside\n",
                 options.goalScore, options.peers.size());
    Race race{};
    RunRace(options, race);
    const std::vector<Row> rows = AllRows(race, starts);
    ClosePty(race.play.game.session);
    ClosePty(race.sleeper.program.session);
    for (PeerRun& peer : race.peers) {
        ClosePty(peer.program.session);
    }
    PrintTable(rows);
    if (!options.trace.empty() && !WriteTrace(race.play, options.trace)) {
        std::fprintf(stderr, "driver: cannot write %s\n", options.trace.c_str());
        return 1;
    }
    if (!options.csv.empty() && !WriteCsv(rows, options.csv)) {
        std::fprintf(stderr, "driver: cannot write %s\n", options.csv.c_str());
        return 1;
    }
    return 0;
}
