// The whole run: the game's CPU, peak memory and bytes per second from its
// resource usage when it ended, and the same of the programs beside it
// (the floor, the sleeper, each peer) over their runs.

#include <algorithm>

#include <sys/wait.h>
#include <unistd.h>

#include "bench/measures.h"
#include "bench/statistics.h"
#include "bench/targets.h"

// Nothing is added unless the game ran to its end: the usage, the run's length and the exit status
// below are all read on that condition. AddUsageRows differs in that it leaves a "did not run"
// row.
void AddRunRows(const GamePlay& play, const std::vector<PeerRun>& peers, std::vector<Row>& rows) {
    const Program& game = play.game.program;
    if (!RanToItsEnd(game)) {
        return;
    }
    const double wall = RunSeconds(game);
    rows.push_back(Figure(GAME_SUBJECT, "CPU of one core; " + Number(wall, 1) + " s",
                          Number(100.0 * CpuSeconds(game.session.usage) / wall, 3), "%"));
    // Linux gives ru_maxrss in KiB, so it needs no conversion.
    const double rssKib = static_cast<double>(game.session.usage.ru_maxrss);
    rows.push_back(Judged(GAME_SUBJECT, Goal::PeakMemory, "peak resident memory", Number(rssKib, 0), "KiB", rssKib));
    const PeerRun* lightest = nullptr;
    for (const PeerRun& peer : peers) {
        // The candidate is replaced only by a peer that also ran to its end, so a peer that failed
        // never becomes the figure to beat. On a tie the earlier peer stays.
        const bool lighter =
            lightest == nullptr || peer.program.session.usage.ru_maxrss < lightest->program.session.usage.ru_maxrss;
        if (RanToItsEnd(peer.program) && lighter) {
            lightest = &peer;
        }
    }
    // Without a peer that finished there is no row.
    if (lightest != nullptr) {
        rows.push_back(Figure(GAME_SUBJECT, "peak resident memory of the lightest peer (" + PeerName(*lightest) + ")",
                              Number(static_cast<double>(lightest->program.session.usage.ru_maxrss), 0), "KiB"));
    }
    rows.push_back(Figure(GAME_SUBJECT, "bytes per second to the terminal",
                          Number(static_cast<double>(game.session.output.size()) / wall, 0), "bytes/s"));
    const int status = game.session.status;
    // The exit code has a meaning only if the program exited by itself, so that is tested first.
    // An end by signal and a nonzero code are both judged as 1.
    const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    rows.push_back(Judged(GAME_SUBJECT, Goal::ExitStatus, "exit status after the closing key", clean ? "0" : "abnormal",
                          "-", clean ? 0.0 : 1.0));
}

void AddUsageRows(const std::string& subject, const Program& program, std::vector<Row>& rows) {
    if (!RanToItsEnd(program)) {
        rows.push_back(Figure(subject, "did not run", "n/a", "-"));
        return;
    }
    // Reached only for a finished run, so the rates below have a run length to divide by.
    const double wall = RunSeconds(program);
    const rusage& usage = program.session.usage;
    rows.push_back(Figure(subject, "CPU of one core; " + Number(wall, 1) + " s",
                          Number(100.0 * CpuSeconds(usage) / wall, 3), "%"));
    rows.push_back(Figure(subject, "peak resident memory", Number(static_cast<double>(usage.ru_maxrss), 0), "KiB"));
    rows.push_back(Figure(subject, "bytes per second to the terminal",
                          Number(static_cast<double>(program.session.output.size()) / wall, 0), "bytes/s"));
}

void AddStealRow(const Race& race, std::vector<Row>& rows) {
    // A negative figure adds no row.
    if (race.stealMs < 0) {
        return;
    }
    // sysconf returns -1 on failure, and the floor of 1 keeps the divisor positive. The share is
    // of all cores together: 400 ms taken during a race of 100 s on 4 cores is 0.1%.
    const double cpus = static_cast<double>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    rows.push_back(Figure("machine", "CPU time the host took away during the race (steal)",
                          Number(100.0 * race.stealMs / (race.runMs * cpus), 2), "% of all cores"));
}
