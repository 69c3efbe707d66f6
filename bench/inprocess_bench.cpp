// In-process benchmarks of the game's own work per tick: the rules, the
// frame's text, the frame written through the real standard-output path
// into a pseudo-terminal, and the input decoder.
//
//   veldrin-benchmarks [--benchmark_* options]

#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "bench/table.h"
#include "bench/targets.h"
#include "bench/write_counts.h"
#include "console/console.h"
#include "console/input_decoder.h"
#include "game/race.h"
#include "game/drawing.h"
#include "game/screens.h"
#include "testing/frame_reader.h"
#include "testing/pty_session.h"

namespace {

// ------------------------------------------------------------ helpers


// A fixed, cheap generator so that every run plays the same obstacles.
uint32_t randomState = 12345;

int ScriptedRandom() {
    randomState = randomState * 1103515245u + 12345u;
    return static_cast<int>((randomState >> 16) & 0x7fff);
}

// A race in the middle of play: obstacle half way down, a score of three digits.
RaceState MidRace() {
    randomState = 12345;
    RaceState race = StartRace(ScriptedRandom);
    race.score = 420;
    race.obstacleRow = HEIGHT / 2;
    race.obstacleColumn = 3;
    return race;
}

// -------------------------------------------------------- the rules

void BM_AdvanceRace(benchmark::State& state) {
    RaceState race = MidRace();
    uint32_t tick = 0;
    for (auto _ : state) {
        // Steer left, none, right, none, so the car wanders but stays near the middle.
        const SteeringInput input{(tick & 3) == 0, (tick & 3) == 2};
        AdvanceRace(race, input, ScriptedRandom);
        if (race.crashed) {
            race = MidRace();
        }
        benchmark::DoNotOptimize(race);
        ++tick;
    }
}
BENCHMARK(BM_AdvanceRace);

// --------------------------------------------------- a frame in memory

void BM_FrameText(benchmark::State& state) {
    const RaceState race = MidRace();
    for (auto _ : state) {
        std::string text = FrameText(race);
        benchmark::DoNotOptimize(text.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FrameText);

// ---------------------------------- a frame through standard output

// The terminal's side of the pseudo-terminal: reads everything and answers a device-attributes query at once, as a plain terminal does.
struct Drain {
    int master;
    std::atomic<bool> stop;
};

void RunDrain(Drain* drain) {
    const char QUERY[] = "\x1b[c";
    const char REPLY[] = "\x1b[?62;22c";
    std::string tail;
    char buffer[8192];
    while (!drain->stop.load()) {
        pollfd descriptor{drain->master, POLLIN, 0};
        if (poll(&descriptor, 1, 20) <= 0) {
            continue;
        }
        const ssize_t count = read(drain->master, buffer, sizeof buffer);
        if (count <= 0) {
            if (count < 0 && errno == EINTR) {
                continue;
            }
            break;
        }
        tail.append(buffer, static_cast<size_t>(count));
        if (tail.find(QUERY) != std::string::npos) {
            const ssize_t written = write(drain->master, REPLY, sizeof REPLY - 1);
            (void)written;
            tail.clear();
        }
        if (tail.size() > 8) {
            tail.erase(0, tail.size() - 8);
        }
    }
}

// Runs draw() once per iteration with standard input and output on a fresh
// 80x30 pseudo-terminal whose other side a thread drains, the console opened
// on it as the game has it (both ends a terminal, so the cursor placement
// is written too), and counts what the kernel saw written.
template <typename Draw>
void DrawIntoPty(benchmark::State& state, size_t frameTextBytes, Draw draw) {
    int master = -1;
    int slave = -1;
    if (!OpenPtyPair(master, slave, 30, 80)) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    std::fflush(stdout);
    const int savedInput = dup(STDIN_FILENO);
    const int savedOutput = dup(STDOUT_FILENO);
    Drain drain{master, {false}};
    std::thread reader(RunDrain, &drain);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    OpenConsole();

    const WriteCounts before = ReadWriteCounts(0);
    for (auto _ : state) {
        draw();
    }
    const WriteCounts after = ReadWriteCounts(0);
    CloseConsole();

    dup2(savedOutput, STDOUT_FILENO);
    if (savedInput >= 0) {
        dup2(savedInput, STDIN_FILENO);
        close(savedInput);
    } else {
        close(STDIN_FILENO);
    }
    close(savedOutput);
    drain.stop = true;
    reader.join();
    close(slave);
    close(master);

    const double frames = static_cast<double>(state.iterations());
    if (before.calls >= 0 && after.calls >= 0) {
        state.counters["writes_per_frame"] = static_cast<double>(after.calls - before.calls) / frames;
        state.counters["bytes_written_per_frame"] = static_cast<double>(after.bytes - before.bytes) / frames;
    }
    state.counters["frame_text_bytes"] = static_cast<double>(frameTextBytes);
}

// The game's own path: cursor placement, then 25 lines each flushed.
void BM_DrawFrameToPty(benchmark::State& state) {
    const RaceState race = MidRace();
    DrawIntoPty(state, FrameText(race).size(), [&race] {
        GoToXY(0, 0);
        DrawFrame(race);
    });
}
BENCHMARK(BM_DrawFrameToPty)->UseRealTime();

// For comparison: the same bytes in a single write call.
void BM_FrameInOneWriteToPty(benchmark::State& state) {
    const RaceState race = MidRace();
    const std::string text = FrameText(race);
    const std::string frame = HOME + text;
    DrawIntoPty(state, text.size(), [&frame] {
        const ssize_t written = write(STDOUT_FILENO, frame.data(), frame.size());
        benchmark::DoNotOptimize(written);
    });
}
BENCHMARK(BM_FrameInOneWriteToPty)->UseRealTime();

// ------------------------------------------------ decoding input

// A megabyte of what a terminal may send: plain keys, both arrow forms,
// keys with press/repeat/release fields, focus reports, query replies,
// mouse reports and bytes of other scripts.
std::vector<unsigned char> MixedInput(size_t length) {
    const char* const PIECES[] = {
        "a",           "\x1b[D",        "\x1b[C",      "\x1bOD",    "\x1bOC",    " ",
        "\x1b[1;1:1D", "\x1b[1;1:2C",   "\x1b[1;1:3D", "\x1b[I",    "\x1b[O",    "\x1b[?62;22c",
        "\x1b[?0u",    "\x1b[<0;10;5M", "\xc5\x82",    "\x1b[200~", "\x1b[201~", "\x1b",
        "q",           "\x1b[15~",
    };
    const size_t PIECE_COUNT = sizeof PIECES / sizeof PIECES[0];
    std::vector<unsigned char> bytes;
    bytes.reserve(length + 16);
    uint32_t seed = 2024;
    while (bytes.size() < length) {
        seed = seed * 1664525u + 1013904223u;
        const char* piece = PIECES[(seed >> 8) % PIECE_COUNT];
        bytes.insert(bytes.end(), piece, piece + std::strlen(piece));
    }
    bytes.resize(length);
    return bytes;
}

void BM_DecodeMegabyte(benchmark::State& state) {
    const size_t MEGABYTE = 1 << 20;
    const size_t CHUNK = 4096;  // what the game reads at a time
    const std::vector<unsigned char> input = MixedInput(MEGABYTE);
    std::vector<InputEvent> events;
    events.reserve(CHUNK);
    size_t eventCount = 0;
    for (auto _ : state) {
        InputDecoder decoder{};
        eventCount = 0;
        for (size_t offset = 0; offset < input.size(); offset += CHUNK) {
            events.clear();
            DecodeInput(decoder, input.data() + offset, CHUNK, events);
            eventCount += events.size();
        }
        benchmark::DoNotOptimize(eventCount);
    }
}
BENCHMARK(BM_DecodeMegabyte)->Unit(benchmark::kMillisecond);

// Makes sure 0, 1 and 2 are open, so that no pseudo-terminal of ours is
// handed one of them (a CI run may start us with standard input closed).
void OpenStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0) {
            const int opened = open("/dev/null", O_RDWR);
            if (opened >= 0 && opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
    }
}

// ------------------------------------------------ rows for bench/run-all

const char SUBJECT[] = "veldrin-racing (in-process)";

std::vector<Row> rows;

double Counter(const benchmark::BenchmarkReporter::Run& run, const char* name) {
    const auto found = run.counters.find(name);
    return found == run.counters.end() ? -1.0 : static_cast<double>(found->second.value);
}

// Turns one finished benchmark into the figures of the table.
void CollectFigures(const benchmark::BenchmarkReporter::Run& run) {
    if (run.run_type != benchmark::BenchmarkReporter::Run::RT_Iteration || run.error_occurred) {
        return;
    }
    const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    // The benchmark's own thread only: the draining terminal is not counted.
    const double cpuSeconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    const std::string name = run.benchmark_name();
    if (name.rfind("BM_AdvanceRace", 0) == 0) {
        rows.push_back(Figure(SUBJECT, "one tick of the rules", Number(seconds * 1e9, 1), "ns"));
    } else if (name.rfind("BM_FrameText", 0) == 0) {
        rows.push_back(Figure(SUBJECT, "one frame drawn into memory", Number(seconds * 1e9, 0), "ns"));
    } else if (name.rfind("BM_DrawFrameToPty", 0) == 0) {
        rows.push_back(
            Figure(SUBJECT, "one frame through standard output into a pty", Number(seconds * 1e6, 1), "us"));
        rows.push_back(
            Figure(SUBJECT, "one frame into a pty: CPU of the drawing thread", Number(cpuSeconds * 1e6, 1), "us"));
        const double calls = Counter(run, "writes_per_frame");
        const double written = Counter(run, "bytes_written_per_frame");
        const double text = Counter(run, "frame_text_bytes");
        const double cursor = static_cast<double>(HOME.size());
        if (calls >= 0) {
            rows.push_back(Judged(SUBJECT, Goal::WriteCallsPerFrame, "write calls per frame into a pty",
                                  Number(calls, 2), "calls", calls));
            rows.push_back(Judged(SUBJECT, Goal::BytesWrittenPerFrame, "bytes written per frame into a pty",
                                  Number(written, 2), "bytes", written, text + cursor));
        }
    } else if (name.rfind("BM_FrameInOneWriteToPty", 0) == 0) {
        rows.push_back(
            Figure(SUBJECT, "the same frame in one write call (comparison)", Number(seconds * 1e6, 1), "us"));
        rows.push_back(
            Figure(SUBJECT, "the same in one write call: CPU of the thread", Number(cpuSeconds * 1e6, 1), "us"));
    } else if (name.rfind("BM_DecodeMegabyte", 0) == 0) {
        rows.push_back(Figure(SUBJECT, "one megabyte of mixed input decoded", Number(seconds * 1e3, 2), "ms"));
    }
}

// The usual console output, with every run also kept as figures.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            CollectFigures(run);
        }
        benchmark::ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

// Besides the usual options: --figures=FILE writes the figures as CSV rows.
int main(int argc, char** argv) {
    OpenStandardDescriptors();
    const std::string FIGURES_OPTION = "--figures=";
    std::string figuresPath;
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind(FIGURES_OPTION, 0) == 0) {
            figuresPath = argument.substr(FIGURES_OPTION.size());
        } else {
            arguments.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) {
        return 1;
    }
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (!figuresPath.empty() && !WriteCsv(rows, figuresPath)) {
        std::fprintf(stderr, "cannot write %s\n", figuresPath.c_str());
        return 1;
    }
    return 0;
}
