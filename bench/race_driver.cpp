// The whole-process benchmark: plays the built game in an 80x30
// pseudo-terminal, acting as the terminal, and measures what a terminal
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
// error.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif

#include "bench/write_counts.h"
#include "game/race.h"
#include "game/screens.h"

namespace {

// ------------------------------------------------------------ constants

const int TERMINAL_ROWS = 30;
const int TERMINAL_COLUMNS = 80;

const char CURSOR_HOME[] = "\x1b[1;1H";
const size_t CURSOR_HOME_LENGTH = sizeof CURSOR_HOME - 1;
const int FRAME_LINES = HEIGHT + 5;
const int CAR_LINE = 2 + CAR_ROW;  // 0-based line of the frame holding the car
const char GAME_OVER_PROMPT[] = "Nacisnij dowolny klawisz";
const char SCORE_PREFIX[] = "Punkty: ";

// The terminal's answer to a primary device-attributes query: a plain
// terminal that knows no progressive keyboard protocol.
const char DEVICE_ATTRIBUTES_REPLY[] = "\x1b[?62;22c";
const char* const DEVICE_ATTRIBUTES_QUERIES[] = {"\x1b[c", "\x1b[0c"};

const char LEFT_ARROW[] = "\x1b[D";
const char RIGHT_ARROW[] = "\x1b[C";

const int DEFAULT_GOAL_SCORE = 850;  // 85 obstacles passed, 200 ticks at the floor
const int DEFAULT_STARTS = 10;
const int SLEEPER_PAUSE_MS = MIN_DELAY_MS;
// The pause levels reported, each with the levels next to it: a level lasts
// only 20 ticks (one obstacle), too few for a 99th percentile, so each band
// spans up to 10 ms either side (100 to 220 ticks). 30 ms, the floor, has
// ticks enough alone.
struct PauseBand {
    int level;
    int lowest;
    int highest;
};
const PauseBand PAUSE_BANDS[] = {{180, 170, 180}, {120, 110, 130}, {60, 50, 70}, {30, 30, 30}};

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

const int64_t NS_PER_MS = 1000000;

// ------------------------------------------------------------ time and stats

int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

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

// ------------------------------------------------------------ a child on a pty

struct Child {
    std::string name;
    pid_t pid;
    int master;
    bool open;  // the terminal still has a reader on the other side
    bool exited;
    int status;
    rusage usage;
    int64_t spawnNs;
    int64_t firstByteNs;
    int64_t endNs;
    int64_t bytes;
    std::string queryTail;  // the last few bytes, for a query split across reads
    clockid_t cpuClock;
    bool hasCpuClock;
};

std::vector<std::string> SplitWords(const std::string& command) {
    std::vector<std::string> words;
    std::string word;
    for (char c : command) {
        if (c == ' ') {
            if (!word.empty()) {
                words.push_back(word);
                word.clear();
            }
        } else {
            word += c;
        }
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    return words;
}

// Starts the command on a new 80x30 pseudo-terminal as its controlling terminal.
Child Spawn(const std::string& name, const std::vector<std::string>& words) {
    Child child{};
    child.name = name;
    child.pid = -1;
    child.master = -1;
    child.firstByteNs = -1;
    child.endNs = -1;
    winsize size{};
    size.ws_row = TERMINAL_ROWS;
    size.ws_col = TERMINAL_COLUMNS;
    std::vector<char*> arguments;
    for (const std::string& word : words) {
        arguments.push_back(const_cast<char*>(word.c_str()));
    }
    arguments.push_back(nullptr);

    child.spawnNs = NowNs();
    child.pid = forkpty(&child.master, nullptr, nullptr, &size);
    if (child.pid == 0) {
        setenv("TERM", "xterm-256color", 1);
        unsetenv("LINES");
        unsetenv("COLUMNS");
        execvp(arguments[0], arguments.data());
        _exit(127);
    }
    if (child.pid < 0) {
        std::fprintf(stderr, "driver: cannot start %s: %s\n", name.c_str(), std::strerror(errno));
        return child;
    }
    fcntl(child.master, F_SETFL, fcntl(child.master, F_GETFL) | O_NONBLOCK);
    child.open = true;
    child.hasCpuClock = clock_getcpuclockid(child.pid, &child.cpuClock) == 0;
    return child;
}

// The child's CPU time so far in nanoseconds, or -1.
int64_t ChildCpuNs(const Child& child) {
    timespec cpu{};
    if (!child.hasCpuClock || child.exited || clock_gettime(child.cpuClock, &cpu) != 0) {
        return -1;
    }
    return static_cast<int64_t>(cpu.tv_sec) * 1000000000 + cpu.tv_nsec;
}

void Type(Child& child, const char* bytes) {
    if (!child.open) {
        return;
    }
    const ssize_t written = write(child.master, bytes, std::strlen(bytes));
    (void)written;
}

// Reaps the child if it has ended.
bool Reap(Child& child) {
    if (child.exited || child.pid <= 0) {
        return child.exited;
    }
    const pid_t done = wait4(child.pid, &child.status, WNOHANG, &child.usage);
    if (done == child.pid) {
        child.exited = true;
        child.endNs = NowNs();
    }
    return child.exited;
}

// Ends the child (SIGTERM, then SIGKILL) and reaps it.
void Stop(Child& child, int signalNumber) {
    if (child.pid <= 0 || Reap(child)) {
        return;
    }
    kill(child.pid, signalNumber);
    for (int wait = 0; wait < 100 && !Reap(child); ++wait) {
        char buffer[4096];
        while (child.open && read(child.master, buffer, sizeof buffer) > 0) {
        }
        usleep(5000);
    }
    if (!Reap(child)) {
        kill(child.pid, SIGKILL);
        child.status = 0;
        if (wait4(child.pid, &child.status, 0, &child.usage) == child.pid) {
            child.exited = true;
            child.endNs = NowNs();
        }
    }
}

void Close(Child& child) {
    if (child.master >= 0) {
        close(child.master);
        child.master = -1;
    }
    child.open = false;
}

// The end of the text when it is the start of a query cut off by the end
// of a read, so that the next read can complete it; otherwise nothing.
std::string QueryBegun(const std::string& text) {
    const size_t escape = text.rfind('\x1b');
    if (escape == std::string::npos) {
        return std::string();
    }
    const std::string tail = text.substr(escape);
    for (const char* query : DEVICE_ATTRIBUTES_QUERIES) {
        if (tail.size() < std::strlen(query) && std::string(query).compare(0, tail.size(), tail) == 0) {
            return tail;
        }
    }
    return std::string();
}

// Reads what the child wrote, answers its device-attributes queries at once,
// and returns the bytes; an empty result with open == false means hang-up.
std::string ReadChild(Child& child, int64_t nowNs) {
    std::string data;
    char buffer[16384];
    for (;;) {
        const ssize_t count = read(child.master, buffer, sizeof buffer);
        if (count > 0) {
            data.append(buffer, static_cast<size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            child.open = false;  // EIO: nobody holds the other side any more
        }
        break;
    }
    if (data.empty()) {
        return data;
    }
    if (child.firstByteNs < 0) {
        child.firstByteNs = nowNs;
    }
    child.bytes += static_cast<int64_t>(data.size());
    const std::string window = child.queryTail + data;
    for (const char* query : DEVICE_ATTRIBUTES_QUERIES) {
        for (size_t at = window.find(query); at != std::string::npos; at = window.find(query, at + 1)) {
            Type(child, DEVICE_ATTRIBUTES_REPLY);
        }
    }
    child.queryTail = QueryBegun(window);
    return data;
}

// Waits up to timeoutMs for any of the children to write; calls
// onData(index, bytes, timeNs) for each that did.
template <typename OnData>
void Pump(std::vector<Child*>& children, int timeoutMs, OnData onData) {
    std::vector<pollfd> descriptors;
    std::vector<size_t> which;
    for (size_t i = 0; i < children.size(); ++i) {
        if (children[i]->open) {
            descriptors.push_back(pollfd{children[i]->master, POLLIN, 0});
            which.push_back(i);
        }
    }
    if (descriptors.empty()) {
        usleep(static_cast<useconds_t>(std::max(timeoutMs, 0)) * 1000);
        return;
    }
    const int ready = poll(descriptors.data(), descriptors.size(), timeoutMs);
    const int64_t nowNs = NowNs();
    if (ready <= 0) {
        return;
    }
    for (size_t d = 0; d < descriptors.size(); ++d) {
        if (descriptors[d].revents == 0) {
            continue;
        }
        Child& child = *children[which[d]];
        const std::string data = ReadChild(child, nowNs);
        if (!data.empty()) {
            onData(which[d], data, nowNs);
        }
    }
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

// ------------------------------------------------------------ reading frames

struct Frame {
    size_t offset;       // where its cursor placement starts in the game's output
    size_t span;         // bytes up to the next frame's cursor placement
    int64_t startNs;     // the read that brought its cursor placement
    int64_t endNs;       // the read that brought its last line end
    int64_t cpuNs;       // the game's CPU time when it was complete
    WriteCounts writes;  // the game's write counts when it was complete
    double stealMs;      // the host's steal so far when it was complete
    RaceState race;
    bool parsed;
    bool exact;           // exactly the frame text of the race it shows
    size_t expectedSpan;  // cursor placement + frame text with the terminal's CRs
    int pauseMs;          // the pause slept just before it was drawn
};

// The pause the game sleeps after the tick that led to a frame with this score.
int PauseForScore(int32_t score) {
    const int32_t passed = score / POINTS_PER_OBSTACLE;
    return std::max(MIN_DELAY_MS, START_DELAY_MS - DELAY_STEP_MS * passed);
}

std::string WithoutCarriageReturns(const std::string& text) {
    std::string plain;
    plain.reserve(text.size());
    for (char c : text) {
        if (c != '\r') {
            plain += c;
        }
    }
    return plain;
}

// Reads the race back from a frame's text.
bool ParseFrame(const std::string& text, RaceState& race) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.size() != static_cast<size_t>(FRAME_LINES)) {
        return false;
    }
    race = RaceState{};
    race.carColumn = -1;
    race.obstacleColumn = -1;
    race.obstacleRow = -1;
    for (int32_t row = 0; row < HEIGHT; ++row) {
        const std::string& line = lines[static_cast<size_t>(2 + row)];
        for (int32_t column = 0; column < WIDTH && static_cast<size_t>(column + 1) < line.size(); ++column) {
            const char cell = line[static_cast<size_t>(column + 1)];
            if (cell == 'A' && 2 + row == CAR_LINE) {
                race.carColumn = column;
            } else if (cell == 'X') {
                race.obstacleColumn = column;
                race.obstacleRow = row;
            }
        }
    }
    const std::string& scoreLine = lines[static_cast<size_t>(HEIGHT + 3)];
    if (race.carColumn < 0 || scoreLine.compare(0, sizeof SCORE_PREFIX - 1, SCORE_PREFIX) != 0) {
        return false;
    }
    race.score = static_cast<int32_t>(std::strtol(scoreLine.c_str() + sizeof SCORE_PREFIX - 1, nullptr, 10));
    race.tickDelayMs = PauseForScore(race.score);
    if (race.obstacleColumn < 0) {
        // Hidden under nothing: only when it is in the car's cell, which is a crash.
        race.obstacleColumn = race.carColumn;
        race.obstacleRow = CAR_ROW;
    }
    return true;
}

// ------------------------------------------------------------ playing the race

enum class Phase { Race, Crash, GameOver, Closed };

struct KeyPress {
    int64_t dueNs;        // when to type it
    int64_t sentNs;       // when it was typed, or -1
    size_t framesBefore;  // frames begun when it was typed
    int fromColumn;
    int direction;
    int pauseMs;
};

struct KeySample {
    int pauseMs;
    int ticks;  // frames begun after the key, up to the one showing the move
    double ms;  // from the key to that frame being complete
};

struct GamePlay {
    Child child;
    std::string output;
    size_t scanFrom;
    bool inFrame;
    int linesSeen;
    std::vector<Frame> frames;
    Phase phase;
    int goalScore;
    int wanderDirection;
    bool keyPending;
    KeyPress key;
    std::vector<KeySample> keys;
    int lostKeys;
    uint32_t randomState;
    int64_t gameOverNs;
    int64_t nextCloseKeyNs;
    int64_t crashPhaseNs;
};

uint32_t NextRandom(GamePlay& play) {
    play.randomState = play.randomState * 1664525u + 1013904223u;
    return play.randomState >> 8;
}

void PlanKey(GamePlay& play, const Frame& frame, int direction, int64_t nowNs) {
    // A person presses at any moment of a tick, not just after a frame: type
    // the key at a random point of the pause that follows.
    const int64_t windowNs = static_cast<int64_t>(frame.race.tickDelayMs) * NS_PER_MS * 9 / 10;
    play.key = KeyPress{};
    play.key.dueNs = nowNs + static_cast<int64_t>(NextRandom(play) % static_cast<uint32_t>(windowNs));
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
    Type(play.child, play.key.direction < 0 ? LEFT_ARROW : RIGHT_ARROW);
    play.key.sentNs = NowNs();
    play.key.framesBefore = play.frames.size();
}

// The driver's steering: keep off the obstacle's column until the goal
// score, moving one column at a time to and fro so that every tick level
// gets its share of key presses; then steer into the obstacle.
void Steer(GamePlay& play, const Frame& frame, int64_t nowNs) {
    const RaceState& race = frame.race;
    if (play.keyPending) {
        if (play.key.sentNs < 0) {
            return;
        }
        if (race.carColumn != play.key.fromColumn) {
            const size_t index = play.frames.size() - 1;
            play.keys.push_back(KeySample{play.key.pauseMs, static_cast<int>(index + 1 - play.key.framesBefore),
                                          Ms(frame.endNs - play.key.sentNs)});
            play.keyPending = false;
        } else if (play.frames.size() - play.key.framesBefore >= static_cast<size_t>(KEY_GIVE_UP_FRAMES)) {
            ++play.lostKeys;
            play.keyPending = false;
        } else {
            return;
        }
    }

    const bool ahead = race.obstacleRow < CAR_ROW;  // still to pass the car's row
    if (play.phase == Phase::Race && race.score >= play.goalScore) {
        play.phase = Phase::Crash;
        play.crashPhaseNs = nowNs;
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
    const int next = race.carColumn + play.wanderDirection;
    if (ahead && next == race.obstacleColumn) {
        return;  // wait for it to pass
    }
    PlanKey(play, frame, play.wanderDirection, nowNs);
}

void CompleteFrame(GamePlay& play, Frame& frame, size_t end, int64_t nowNs) {
    frame.endNs = nowNs;
    frame.cpuNs = ChildCpuNs(play.child);
    frame.writes = ReadWriteCounts(static_cast<int>(play.child.pid));
    frame.stealMs = StealMs();
    const std::string text = WithoutCarriageReturns(
        play.output.substr(frame.offset + CURSOR_HOME_LENGTH, end - frame.offset - CURSOR_HOME_LENGTH));
    frame.parsed = ParseFrame(text, frame.race);
    if (!frame.parsed) {
        return;
    }
    const std::string expected = FrameText(frame.race);
    frame.exact = expected == text;
    frame.expectedSpan = CURSOR_HOME_LENGTH + expected.size() + static_cast<size_t>(FRAME_LINES);
    frame.pauseMs = frame.race.tickDelayMs;
    if (play.phase == Phase::Race || play.phase == Phase::Crash) {
        Steer(play, frame, nowNs);
    }
}

// Follows the game's output: where each frame begins and ends.
void OnGameOutput(GamePlay& play, const std::string& data, int64_t nowNs) {
    play.output += data;
    for (;;) {
        if (!play.inFrame) {
            const size_t at = play.output.find(CURSOR_HOME, play.scanFrom);
            if (at == std::string::npos) {
                play.scanFrom = play.output.size() > CURSOR_HOME_LENGTH ? play.output.size() - CURSOR_HOME_LENGTH : 0;
                break;
            }
            if (!play.frames.empty()) {
                play.frames.back().span = at - play.frames.back().offset;
            }
            Frame frame{};
            frame.offset = at;
            frame.startNs = nowNs;
            frame.endNs = -1;
            play.frames.push_back(frame);
            play.inFrame = true;
            play.linesSeen = 0;
            play.scanFrom = at + CURSOR_HOME_LENGTH;
        }
        const size_t lineEnd = play.output.find('\n', play.scanFrom);
        if (lineEnd == std::string::npos) {
            play.scanFrom = play.output.size();
            break;
        }
        play.scanFrom = lineEnd + 1;
        if (++play.linesSeen == FRAME_LINES) {
            play.inFrame = false;
            CompleteFrame(play, play.frames.back(), lineEnd + 1, nowNs);
        }
    }
    if (play.phase != Phase::GameOver && play.phase != Phase::Closed &&
        play.output.find(GAME_OVER_PROMPT, play.frames.empty() ? 0 : play.frames.back().offset) != std::string::npos) {
        play.phase = Phase::GameOver;
        play.gameOverNs = nowNs;
        play.nextCloseKeyNs = nowNs + CLOSE_KEY_AFTER_MS * NS_PER_MS;
    }
}

// ------------------------------------------------------------ the sleeper and the peers

struct SleeperRun {
    Child child;
    std::vector<int64_t> wakeNs;  // one per read that brought exactly one marker
    std::vector<double> latenessMs;
    std::vector<int64_t> latenessAtNs;  // when each of those wake-ups was seen
    int merged;                         // reads that brought more than one marker
};

void OnSleeperOutput(SleeperRun& sleeper, const std::string& data, int64_t nowNs) {
    if (data.size() != 1) {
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
    Child child;
    int64_t nextKeyNs;
};

// ------------------------------------------------------------ output rows

struct Row {
    std::string subject;
    std::string figure;
    std::string value;
    std::string unit;
    std::string target;
    std::string meets;
};

std::string Number(double value, int decimals) {
    if (std::isnan(value)) {
        return "n/a";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

const char* Verdict(bool met) {
    return met ? "yes" : "NO";
}

// "n/a" where there was nothing to measure (a run cut short).
const char* VerdictAtMost(double value, double limit) {
    return std::isnan(value) ? "n/a" : Verdict(value <= limit);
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
    std::printf("%-*s  %-*s  %*s  %-*s  %-*s  %s\n", static_cast<int>(widths[0]), "subject",
                static_cast<int>(widths[1]), "figure", static_cast<int>(widths[2]), "value",
                static_cast<int>(widths[3]), "unit", static_cast<int>(widths[4]), "target", "meets");
    for (const Row& row : rows) {
        std::printf("%-*s  %-*s  %*s  %-*s  %-*s  %s\n", static_cast<int>(widths[0]), row.subject.c_str(),
                    static_cast<int>(widths[1]), row.figure.c_str(), static_cast<int>(widths[2]), row.value.c_str(),
                    static_cast<int>(widths[3]), row.unit.c_str(), static_cast<int>(widths[4]), row.target.c_str(),
                    row.meets.c_str());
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

double CpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// ------------------------------------------------------------ start-up

struct StartTimes {
    std::vector<double> gameFirstByteMs;
    std::vector<double> gameFirstFrameMs;
    std::vector<double> trivialFirstByteMs;
};

// Starts the game and the trivial program in turn, each time reading until
// the game's first frame is complete or the trivial program's first byte.
void MeasureStarts(const std::string& game, const std::string& sleeper, int count, StartTimes& times) {
    for (int run = 0; run < count; ++run) {
        Child trivial = Spawn("trivial", {sleeper, "1000"});
        std::vector<Child*> one{&trivial};
        const int64_t trivialDeadline = NowNs() + 2000 * NS_PER_MS;
        while (trivial.firstByteNs < 0 && trivial.open && NowNs() < trivialDeadline) {
            Pump(one, 100, [](size_t, const std::string&, int64_t) {});
        }
        if (trivial.firstByteNs >= 0) {
            times.trivialFirstByteMs.push_back(Ms(trivial.firstByteNs - trivial.spawnNs));
        }
        Stop(trivial, SIGKILL);
        Close(trivial);

        GamePlay play{};
        play.child = Spawn("game", {game});
        play.phase = Phase::Closed;  // read frames, do not steer
        std::vector<Child*> children{&play.child};
        const int64_t deadline = NowNs() + 2000 * NS_PER_MS;
        while ((play.frames.empty() || play.frames.front().endNs < 0) && play.child.open && NowNs() < deadline) {
            Pump(children, 100, [&play](size_t, const std::string& data, int64_t nowNs) {
                OnGameOutput(play, data, nowNs);
            });
        }
        if (!play.frames.empty() && play.frames.front().endNs >= 0) {
            times.gameFirstByteMs.push_back(Ms(play.child.firstByteNs - play.child.spawnNs));
            times.gameFirstFrameMs.push_back(Ms(play.frames.front().endNs - play.child.spawnNs));
        }
        Stop(play.child, SIGKILL);
        Close(play.child);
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

struct LevelFigures {
    std::vector<double> latenessMs;
    int64_t firstNs;  // when its first and last frames began
    int64_t lastNs;
    int64_t cpuNs;
    int64_t wallNs;
    std::vector<int> keyTicks;
    std::vector<double> keyMs;
};

// One line per frame, times in milliseconds from the game's start.
bool WriteTrace(const GamePlay& play, const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    std::fprintf(file,
                 "frame,start_ms,end_ms,pause_ms,lateness_ms,tick_cpu_us,tick_write_calls,tick_bytes,tick_steal_ms\n");
    for (size_t k = 1; k < play.frames.size(); ++k) {
        const Frame& frame = play.frames[k];
        const Frame& before = play.frames[k - 1];
        if (!frame.parsed || !before.parsed) {
            continue;
        }
        std::fprintf(file, "%zu,%.3f,%.3f,%d,%.3f,%.1f,%lld,%zu,%.0f\n", k, Ms(frame.startNs - play.child.spawnNs),
                     Ms(frame.endNs - play.child.spawnNs), frame.pauseMs,
                     Ms(frame.startNs - before.startNs) - frame.pauseMs,
                     static_cast<double>(frame.cpuNs - before.cpuNs) / 1e3,
                     static_cast<long long>(frame.writes.calls - before.writes.calls), before.span,
                     frame.stealMs - before.stealMs);
    }
    return std::fclose(file) == 0;
}

bool InBand(const PauseBand& band, int pauseMs) {
    return pauseMs >= band.lowest && pauseMs <= band.highest;
}

std::string PeerName(const PeerRun& peer) {
    const std::string program = SplitWords(peer.command).front();
    return program.substr(program.rfind('/') + 1);
}

void AddGameRows(const GamePlay& play, const SleeperRun& sleeper, const StartTimes& starts,
                 const std::vector<PeerRun>& peers, std::vector<Row>& rows) {
    const std::string game = "veldrin-racing";
    const double sleeperP99 = Percentile(sleeper.latenessMs, 99.0);  // over the whole race

    // Frame pace and CPU per pause level, from consecutive complete frames.
    std::vector<LevelFigures> levels(sizeof PAUSE_BANDS / sizeof PAUSE_BANDS[0]);
    std::vector<double> allLateness;
    size_t exactFrames = 0;
    size_t checkedFrames = 0;
    double spanSum = 0.0;
    double expectedSpanSum = 0.0;
    size_t spans = 0;
    for (size_t k = 0; k < play.frames.size(); ++k) {
        const Frame& frame = play.frames[k];
        if (!frame.parsed) {
            continue;
        }
        ++checkedFrames;
        exactFrames += frame.exact ? 1 : 0;
        if (k + 1 < play.frames.size() && play.frames[k + 1].parsed) {
            spanSum += static_cast<double>(frame.span);
            expectedSpanSum += static_cast<double>(frame.expectedSpan);
            ++spans;
        }
        if (k == 0 || !play.frames[k - 1].parsed) {
            continue;
        }
        const Frame& before = play.frames[k - 1];
        const double lateness = Ms(frame.startNs - before.startNs) - frame.pauseMs;
        allLateness.push_back(lateness);
        for (size_t level = 0; level < levels.size(); ++level) {
            if (InBand(PAUSE_BANDS[level], frame.pauseMs)) {
                if (levels[level].latenessMs.empty()) {
                    levels[level].firstNs = before.startNs;
                }
                levels[level].lastNs = frame.startNs;
                levels[level].latenessMs.push_back(lateness);
                if (frame.cpuNs >= 0 && before.cpuNs >= 0) {
                    levels[level].cpuNs += frame.cpuNs - before.cpuNs;
                    levels[level].wallNs += frame.endNs - before.endNs;
                }
            }
        }
    }
    for (const KeySample& key : play.keys) {
        for (size_t level = 0; level < levels.size(); ++level) {
            if (InBand(PAUSE_BANDS[level], key.pauseMs)) {
                levels[level].keyTicks.push_back(key.ticks);
                levels[level].keyMs.push_back(key.ms);
            }
        }
    }

    for (size_t level = 0; level < levels.size(); ++level) {
        const LevelFigures& figures = levels[level];
        const PauseBand& band = PAUSE_BANDS[level];
        const std::string at = band.lowest == band.highest
                                   ? " @" + std::to_string(band.level) + "ms"
                                   : " @" + std::to_string(band.lowest) + "-" + std::to_string(band.highest) + "ms";
        const double median = Median(figures.latenessMs);
        const double p99 = Percentile(figures.latenessMs, 99.0);
        rows.push_back(
            {game, "frame period - pause; median" + at, Number(median, 3), "ms", "<= 0.5", VerdictAtMost(median, 0.5)});
        // The sleeper's lateness over the same stretch of the run.
        std::vector<double> sleeperLateness;
        for (size_t i = 0; i < sleeper.latenessMs.size(); ++i) {
            if (sleeper.latenessAtNs[i] >= figures.firstNs && sleeper.latenessAtNs[i] <= figures.lastNs) {
                sleeperLateness.push_back(sleeper.latenessMs[i]);
            }
        }
        const double sleeperBandP99 = Percentile(sleeperLateness, 99.0);
        const bool p99Met = p99 <= 2.0 || p99 <= sleeperBandP99 + 0.5;
        rows.push_back({game, "frame period - pause; p99 of " + std::to_string(figures.latenessMs.size()) + at,
                        Number(p99, 3), "ms", "<= 2 or <= sleeper's + 0.5", std::isnan(p99) ? "n/a" : Verdict(p99Met)});
        rows.push_back({"sleeper (30 ms)",
                        "wake period - pause; p99 of " + std::to_string(sleeperLateness.size()) + " meanwhile" + at,
                        Number(sleeperBandP99, 3), "ms", "-", "-"});
        const double cpu = figures.wallNs > 0
                               ? 100.0 * static_cast<double>(figures.cpuNs) / static_cast<double>(figures.wallNs)
                               : std::nan("");
        std::string cpuTarget = "-";
        std::string cpuMet = "-";
        if (band.level == START_DELAY_MS) {
            cpuTarget = "<= 0.2";
            cpuMet = VerdictAtMost(cpu, 0.2);
        } else if (band.level == MIN_DELAY_MS) {
            cpuTarget = "<= 1";
            cpuMet = VerdictAtMost(cpu, 1.0);
        }
        rows.push_back({game, "CPU of one core" + at, Number(cpu, 3), "%", cpuTarget, cpuMet});
        if (!figures.keyTicks.empty()) {
            int oneTick = 0;
            int twoTicks = 0;
            int more = 0;
            for (int ticks : figures.keyTicks) {
                oneTick += ticks <= 1 ? 1 : 0;
                twoTicks += ticks == 2 ? 1 : 0;
                more += ticks > 2 ? 1 : 0;
            }
            const std::string spread =
                std::to_string(oneTick) + "/" + std::to_string(twoTicks) + "/" + std::to_string(more);
            rows.push_back({game, "key to moved frame; frames 1/2/more" + at, spread, "keys", "none more than 2",
                            Verdict(more == 0)});
            rows.push_back({game, "key to moved frame; median" + at, Number(Median(figures.keyMs), 1), "ms", "-", "-"});
        }
    }
    int keysOverTwo = 0;
    for (const KeySample& key : play.keys) {
        keysOverTwo += key.ticks > 2 ? 1 : 0;
    }
    rows.push_back({game, "key to moved frame; keys over 2 frames of " + std::to_string(play.keys.size()),
                    std::to_string(keysOverTwo), "keys", "0", Verdict(keysOverTwo == 0 && !play.keys.empty())});
    int32_t finalScore = 0;
    for (const Frame& frame : play.frames) {
        finalScore = frame.parsed ? std::max(finalScore, frame.race.score) : finalScore;
    }
    rows.push_back({game, "obstacles passed before the steered crash", std::to_string(finalScore / POINTS_PER_OBSTACLE),
                    "obstacles", ">= 80", Verdict(finalScore / POINTS_PER_OBSTACLE >= 80)});
    const double allMedian = Median(allLateness);
    rows.push_back({game, "frame period - pause; median of all " + std::to_string(allLateness.size()),
                    Number(allMedian, 3), "ms", "<= 0.5", VerdictAtMost(allMedian, 0.5)});
    rows.push_back(
        {game, "frame period - pause; p99 of all", Number(Percentile(allLateness, 99.0), 3), "ms", "-", "-"});
    if (play.lostKeys > 0) {
        rows.push_back({game, "keys typed that never moved the car", std::to_string(play.lostKeys), "keys", "0", "NO"});
    }

    // Output per frame: the terminal's count, and the game's own.
    const double bytesPerFrame = spans > 0 ? spanSum / static_cast<double>(spans) : std::nan("");
    const double expectedPerFrame = spans > 0 ? expectedSpanSum / static_cast<double>(spans) : std::nan("");
    rows.push_back({game, "bytes per frame seen by the terminal", Number(bytesPerFrame, 2), "bytes",
                    "<= " + Number(expectedPerFrame, 2) + " (text + cursor + CR per line)",
                    Verdict(bytesPerFrame <= expectedPerFrame + 1e-9)});
    rows.push_back({game, "frames that were exactly the frame text",
                    std::to_string(exactFrames) + "/" + std::to_string(checkedFrames), "frames", "all",
                    Verdict(exactFrames == checkedFrames && checkedFrames > 0)});
    // Between the ends of the first and last frames the game wrote only frames.
    const Frame* first = nullptr;
    const Frame* last = nullptr;
    for (const Frame& frame : play.frames) {
        if (frame.parsed && frame.writes.calls >= 0) {
            first = first == nullptr ? &frame : first;
            last = &frame;
        }
    }
    if (first != nullptr && last != first) {
        const double frames = static_cast<double>(last - first);
        const double calls = static_cast<double>(last->writes.calls - first->writes.calls) / frames;
        const double bytes = static_cast<double>(last->writes.bytes - first->writes.bytes) / frames;
        // What those same frames should have cost: their text and one cursor placement each.
        double expectedBytes = 0.0;
        for (const Frame* frame = first + 1; frame <= last; ++frame) {
            if (frame->parsed) {
                expectedBytes += static_cast<double>(frame->expectedSpan - FRAME_LINES);
            }
        }
        const double textBytes = expectedBytes / frames;
        rows.push_back({game, "write calls per frame (kernel count)", Number(calls, 2), "calls",
                        "<= " + std::to_string(FRAME_LINES + 1), Verdict(calls <= FRAME_LINES + 1 + 1e-9)});
        rows.push_back({game, "bytes written per frame (kernel count)", Number(bytes, 2), "bytes",
                        "<= " + Number(textBytes, 2) + " (text + cursor)", Verdict(bytes <= textBytes + 1e-9)});
    }

    // The whole run, from the child's resource usage.
    if (play.child.exited) {
        const double wall = static_cast<double>(play.child.endNs - play.child.spawnNs) / 1e9;
        const double cpuPercent = 100.0 * CpuSeconds(play.child.usage) / wall;
        rows.push_back(
            {game, "CPU of one core; whole run of " + Number(wall, 1) + " s", Number(cpuPercent, 3), "%", "-", "-"});
        const double rssKib = static_cast<double>(play.child.usage.ru_maxrss);
        rows.push_back({game, "peak resident memory", Number(rssKib, 0), "KiB", "<= 4096", Verdict(rssKib <= 4096)});
        // Beside it, the lightest peer's.
        const PeerRun* lightest = nullptr;
        for (const PeerRun& peer : peers) {
            const bool lighter = lightest == nullptr || peer.child.usage.ru_maxrss < lightest->child.usage.ru_maxrss;
            if (peer.child.exited && lighter) {
                lightest = &peer;
            }
        }
        if (lightest != nullptr) {
            rows.push_back({game, "peak resident memory of the lightest peer (" + PeerName(*lightest) + ")",
                            Number(static_cast<double>(lightest->child.usage.ru_maxrss), 0), "KiB", "-", "-"});
        }
        rows.push_back({game, "bytes per second to the terminal",
                        Number(static_cast<double>(play.child.bytes) / wall, 0), "bytes/s", "-", "-"});
        const bool clean = WIFEXITED(play.child.status) && WEXITSTATUS(play.child.status) == 0;
        rows.push_back({game, "exit status after the closing key", clean ? "0" : "abnormal", "-", "0", Verdict(clean)});
    }

    const double firstFrame = Median(starts.gameFirstFrameMs);
    rows.push_back({game, "start to first frame; median of " + std::to_string(starts.gameFirstFrameMs.size()),
                    Number(firstFrame, 2), "ms", "<= 10", VerdictAtMost(firstFrame, 10.0)});
    rows.push_back(
        {game, "start to first frame; slowest", Number(Percentile(starts.gameFirstFrameMs, 100.0), 2), "ms", "-", "-"});
    rows.push_back({game, "start to first byte; median", Number(Median(starts.gameFirstByteMs), 2), "ms", "-", "-"});
    rows.push_back({"trivial program",
                    "start to first byte; median of " + std::to_string(starts.trivialFirstByteMs.size()),
                    Number(Median(starts.trivialFirstByteMs), 2), "ms", "-", "-"});

    rows.push_back({"sleeper (30 ms)", "wake period - pause; median of " + std::to_string(sleeper.latenessMs.size()),
                    Number(Median(sleeper.latenessMs), 3), "ms", "-", "-"});
    rows.push_back({"sleeper (30 ms)", "wake period - pause; p99", Number(sleeperP99, 3), "ms", "-", "-"});
    if (sleeper.child.exited) {
        const double wall = static_cast<double>(sleeper.child.endNs - sleeper.child.spawnNs) / 1e9;
        rows.push_back({"sleeper (30 ms)", "CPU of one core", Number(100.0 * CpuSeconds(sleeper.child.usage) / wall, 3),
                        "%", "-", "-"});
        rows.push_back({"sleeper (30 ms)", "peak resident memory",
                        Number(static_cast<double>(sleeper.child.usage.ru_maxrss), 0), "KiB", "-", "-"});
    }
}

void AddPeerRows(const PeerRun& peer, std::vector<Row>& rows) {
    const std::string subject = PeerName(peer) + " (peer)";
    if (!peer.child.exited) {
        rows.push_back({subject, "did not run", "n/a", "-", "-", "-"});
        return;
    }
    const double wall = static_cast<double>(peer.child.endNs - peer.child.spawnNs) / 1e9;
    rows.push_back({subject, "CPU of one core; same " + Number(wall, 1) + " s",
                    Number(100.0 * CpuSeconds(peer.child.usage) / wall, 3), "%", "-", "-"});
    rows.push_back(
        {subject, "peak resident memory", Number(static_cast<double>(peer.child.usage.ru_maxrss), 0), "KiB", "-", "-"});
    rows.push_back({subject, "bytes per second to the terminal",
                    Number(static_cast<double>(peer.child.bytes) / wall, 0), "bytes/s", "-", "-"});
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

    std::fprintf(stderr, "driver: racing to %d points (about 165 s), with the sleeper and %zu peer(s) beside\n",
                 options.goalScore, options.peers.size());
    GamePlay play{};
    play.goalScore = options.goalScore;
    play.wanderDirection = 1;
    play.randomState = 7;
    play.phase = Phase::Race;
    SleeperRun sleeper{};
    std::vector<PeerRun> peers;
    for (const std::string& command : options.peers) {
        peers.push_back(PeerRun{command, {}, 0});
    }

    play.child = Spawn("game", {options.game});
    sleeper.child = Spawn("sleeper", {options.sleeper, std::to_string(SLEEPER_PAUSE_MS)});
    for (PeerRun& peer : peers) {
        peer.child = Spawn(peer.command, SplitWords(peer.command));
        peer.nextKeyNs = peer.child.spawnNs + PEER_KEY_EVERY_MS * NS_PER_MS;
    }

    std::vector<Child*> children{&play.child, &sleeper.child};
    for (PeerRun& peer : peers) {
        children.push_back(&peer.child);
    }
    const int64_t runStartNs = NowNs();
    const double stealBeforeMs = StealMs();
    int64_t nextReportNs = runStartNs + 10000 * NS_PER_MS;
    while (!Reap(play.child) && NowNs() - runStartNs < RUN_LIMIT_MS * NS_PER_MS) {
        int64_t nowNs = NowNs();
        // Sleep until the next thing the driver must do.
        int64_t wakeNs = nowNs + 50 * NS_PER_MS;
        if (play.keyPending && play.key.sentNs < 0) {
            wakeNs = std::min(wakeNs, play.key.dueNs);
        }
        for (const PeerRun& peer : peers) {
            wakeNs = std::min(wakeNs, peer.nextKeyNs);
        }
        const int timeoutMs = static_cast<int>(std::max<int64_t>(0, (wakeNs - nowNs + NS_PER_MS - 1) / NS_PER_MS));
        Pump(children, timeoutMs, [&](size_t index, const std::string& data, int64_t timeNs) {
            if (index == 0) {
                OnGameOutput(play, data, timeNs);
            } else if (index == 1) {
                OnSleeperOutput(sleeper, data, timeNs);
            }
        });
        nowNs = NowNs();
        SendDueKey(play, nowNs);
        for (PeerRun& peer : peers) {
            if (nowNs >= peer.nextKeyNs) {
                Type(peer.child, " ");
                peer.nextKeyNs = nowNs + PEER_KEY_EVERY_MS * NS_PER_MS;
            }
        }
        if (play.phase == Phase::Crash && sleeper.child.pid > 0 && !sleeper.child.exited) {
            Stop(sleeper.child, SIGTERM);
        }
        if (play.phase == Phase::GameOver && nowNs >= play.nextCloseKeyNs) {
            Type(play.child, " ");
            play.nextCloseKeyNs = nowNs + CLOSE_KEY_RETRY_MS * NS_PER_MS;
        }
        if (nowNs >= nextReportNs && !play.frames.empty()) {
            const Frame& frame = play.frames.back();
            std::fprintf(stderr, "driver: %3.0f s, score %d, pause %d ms\n", Ms(nowNs - runStartNs) / 1000.0,
                         frame.race.score, frame.race.tickDelayMs);
            nextReportNs = nowNs + 10000 * NS_PER_MS;
        }
    }
    if (!play.child.exited) {
        std::fprintf(stderr, "driver: the game did not end in time\n");
        Stop(play.child, SIGKILL);
    }
    // The peers ran over the same wall time as the game.
    for (PeerRun& peer : peers) {
        Stop(peer.child, SIGTERM);
    }
    Stop(sleeper.child, SIGTERM);
    Close(play.child);
    Close(sleeper.child);
    for (PeerRun& peer : peers) {
        Close(peer.child);
    }

    const double stealMs = StealMs() - stealBeforeMs;
    const double runMs = Ms(NowNs() - runStartNs);

    std::vector<Row> rows;
    AddGameRows(play, sleeper, starts, peers, rows);
    if (stealBeforeMs >= 0) {
        const double cpus = static_cast<double>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
        rows.push_back({"machine", "CPU time the host took away during the race (steal)",
                        Number(100.0 * stealMs / (runMs * cpus), 2), "% of all cores", "-", "-"});
    }
    for (const PeerRun& peer : peers) {
        AddPeerRows(peer, rows);
    }
    PrintTable(rows);
    if (!options.trace.empty() && !WriteTrace(play, options.trace)) {
        std::fprintf(stderr, "driver: cannot write %s\n", options.trace.c_str());
        return 1;
    }
    if (!options.csv.empty() && !WriteCsv(rows, options.csv)) {
        std::fprintf(stderr, "driver: cannot write %s\n", options.csv.c_str());
        return 1;
    }
    return 0;
}
