// The terminal's life, explored: the built game in a pseudo-terminal under a
// job-control parent (tests/job_shell.cpp), driven through a sequence of
// steps drawn from a seed, with invariants checked after every step and at
// the end rather than a script's expectations.
//
//   terminal_explorer --game PATH --shell PATH [--seed S | --seeds N |
//       --seed-list S,S,... | --steps "STEP STEP ..."] [--first S]
//       [--minutes M] [--shrink] [--verbose]
//
// --seed replays one seed; --seeds N runs seeds first..first+N-1 (--first,
// 1 by default); --minutes M runs seeds on from there until M minutes have
// passed; --steps replays a sequence as a failure prints it. A failure
// prints its seed and its steps; with --shrink, also the shortest sequence
// found by dropping steps while it still fails. The status is 1 when any
// run failed.
//
// The explorer is the terminal: it answers the questions the game asks (at
// the start, after each continue, after its pop) as a chosen kind of
// terminal, maybe late or never; it follows the keyboard-flag stack through
// the bytes it receives and sends arrows in the game's key form (with event
// types) only while it has received a push of them. It is
// also the shell, through job_shell: it takes the terminal back after a
// stop, sets its own modes, continues the game in the fore- or background.
//
// The invariants:
//   - every keyboard-flag pop follows a push the terminal received;
//   - nothing is written while the game is a background job (once ended
//     there, only the giving back: the pop and the cursor shown); the
//     terminal's own echo of what was typed while its
//     mode echoes (the explorer follows that mode) is not the game's;
//   - continued in the background, the game stops again within a bound;
//   - where the game knows the keys' form (the terminal reports releases
//     and has answered the game's last question), an arrow held with no
//     autorepeat moves the car a column at every frame drawn while it is
//     down, give or take one, as far as the wall lets it;
//   - waiting (output paused, a terminal that does not read, a window too
//     small, a stop), the game uses next to no CPU (Linux only);
//   - the ways out end the game, and Ctrl+Z stops it, within a bound once
//     the terminal reads (the giving back waits for a terminal that does
//     not), with the status that way out gives (a signal's, or 0 for a key
//     on the final screen);
//   - at the end: the settings the shell last left (those found, unless the
//     shell set its own mode while it held the terminal), the cursor shown,
//     no flag left pushed, focus reports on or off as the terminal had them
//     before the game (a seed may start it with them on), and no byte of
//     the game's key form or of an answer to its question left in the input
//     (but keys typed at the game that it never had the chance to read: a
//     stop it cannot see came first, and it did not have the terminal
//     again).

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "testing/frame_reader.h"
#include "testing/given_back.h"
#include "testing/process_usage.h"
#include "testing/pty_session.h"
#include "testing/terminal_text.h"

namespace {

// ------------------------------------------------------------ bounds

// A stop, a continue or a command to the shell takes effect within this.
const int STATE_BOUND_MS = 2000;
// How late the terminal answers a question at most (the delays a run may
// draw).
const int LONGEST_ANSWER_DELAY_MS = 400;
// A stop or an end that gives the terminal back takes effect within this
// once the terminal reads: the giving back waits for the terminal as long
// as it may still take it (the manual says so), and for the answer to the
// question after the pop.
const int GIVE_BACK_STATE_BOUND_MS = STATE_BOUND_MS + LONGEST_ANSWER_DELAY_MS;
// Waiting, the game may use at most this share of a core (a spinning wait
// uses all of one).
const double WAITING_CPU_SHARE = 0.4;
// How long a hold must be for its CPU to be judged.
const int CPU_WINDOW_MS = 300;

// ------------------------------------------------------------ the steps

enum class Kind {
    Arrow,       // a: a tap of an arrow (either form the terminal speaks)
    HeldArrow,   // a press, repeats and, in the game's key form, its release
    Junk,        // bytes of no meaning, a few escape sequences among them
    LongSequence,  // an escape sequence longer than any key's
    Resize,      // a: rows, b: columns (0 x 0: the size unknown)
    CtrlZ,
    Take,        // the shell takes the terminal back
    Fg,
    Bg,
    KillStop,
    KillCont,
    CtrlS,
    CtrlQ,
    StopReading,  // a: ms the terminal reads nothing, its output full
    ReadAgain,
    Hold,        // a: ms with nothing done
    ShellMode,   // the shell's line editor sets its mode
    ShellRestore,  // and sets the terminal back as found
    // The ways out; the last step, always.
    EndCtrlC,
    EndTerm,
    EndHangup,
    EndKey,
};

struct Step {
    Kind kind;
    int a;
    int b;
};

const char* const NAMES[] = {"arrow", "held", "junk",  "long", "resize", "ctrl-z",   "take",      "fg",
                             "bg",    "stop", "cont",  "ctrl-s", "ctrl-q", "no-read", "read",     "hold",
                             "shell-mode", "shell-restore", "end-ctrl-c", "end-term", "end-hangup", "end-key"};

std::string StepText(const Step& step) {
    std::string text = NAMES[static_cast<int>(step.kind)];
    switch (step.kind) {
    case Kind::Arrow:
    case Kind::HeldArrow:
        text += step.a != 0 ? ":left" : ":right";
        break;
    case Kind::Resize:
        text += ":" + std::to_string(step.a) + "x" + std::to_string(step.b);
        break;
    case Kind::Junk:
    case Kind::StopReading:
    case Kind::Hold:
        text += ":" + std::to_string(step.a);
        break;
    default:
        break;
    }
    return text;
}

bool ParseStep(const std::string& text, Step& step) {
    const size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    const std::string argument = colon == std::string::npos ? "" : text.substr(colon + 1);
    for (int kind = 0; kind < static_cast<int>(sizeof NAMES / sizeof NAMES[0]); ++kind) {
        if (name == NAMES[kind]) {
            step = Step{static_cast<Kind>(kind), 0, 0};
            if (argument == "left") {
                step.a = 1;
            } else if (!argument.empty()) {
                step.a = std::atoi(argument.c_str());
                const size_t by = argument.find('x');
                step.b = by == std::string::npos ? 0 : std::atoi(argument.c_str() + by + 1);
            }
            return true;
        }
    }
    return false;
}

// How the terminal answers the start-up question.
struct Setup {
    Terminal terminal;
    int answerDelayMs;  // after the question reaches it; -1: never
    bool nonblocking;   // the terminal's description left non-blocking
    bool focusReportsOn;  // before the game
};

struct Plan {
    Setup setup;
    std::vector<Step> steps;
};

const Terminal TERMINALS[] = {Terminal::ReportsReleases, Terminal::ReportsReleases, Terminal::Plain,
                              Terminal::FlagsWithoutReleases, Terminal::Silent};
const char* const TERMINAL_NAMES[] = {"releases", "releases", "plain", "flags-without-releases", "silent"};
const int DELAYS[] = {0, 0, 0, 20, 120, 250, LONGEST_ANSWER_DELAY_MS};

std::string SetupText(const Setup& setup) {
    std::string text;
    for (size_t kind = 0; kind < sizeof TERMINALS / sizeof TERMINALS[0]; ++kind) {
        if (TERMINALS[kind] == setup.terminal) {
            text = TERMINAL_NAMES[kind];
            break;
        }
    }
    text += " answer-after:" + std::to_string(setup.answerDelayMs) + "ms";
    return text + (setup.nonblocking ? " nonblocking" : "") + (setup.focusReportsOn ? " focus-reports-on" : "");
}

std::string PlanText(const Plan& plan) {
    std::string text = "[" + SetupText(plan.setup) + "]";
    for (const Step& step : plan.steps) {
        text += " " + StepText(step);
    }
    return text;
}

// A small generator of our own, so that a seed draws the same steps on
// every platform.
struct Random {
    uint64_t state;
};

uint32_t Next(Random& random) {
    random.state = random.state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(random.state >> 33);
}

int Below(Random& random, int limit) {
    return static_cast<int>(Next(random) % static_cast<uint32_t>(limit));
}

Plan DrawPlan(uint64_t seed) {
    Random random{seed * 2654435761u + 1};
    Plan plan{};
    plan.setup.terminal = TERMINALS[Below(random, 5)];
    plan.setup.answerDelayMs = plan.setup.terminal == Terminal::Silent ? -1 : DELAYS[Below(random, 7)];
    plan.setup.nonblocking = Below(random, 4) == 0;
    // Weights: the steps of the terminal's life, the job's more often.
    struct Weighted {
        Kind kind;
        int weight;
    };
    const Weighted weights[] = {
        {Kind::Arrow, 6},      {Kind::HeldArrow, 4}, {Kind::Junk, 2},      {Kind::LongSequence, 1},
        {Kind::Resize, 4},     {Kind::CtrlZ, 5},     {Kind::Take, 4},      {Kind::Fg, 5},
        {Kind::Bg, 3},         {Kind::KillStop, 2},  {Kind::KillCont, 3},  {Kind::CtrlS, 3},
        {Kind::CtrlQ, 3},      {Kind::StopReading, 2}, {Kind::ReadAgain, 2}, {Kind::Hold, 5},
        {Kind::ShellMode, 2},  {Kind::ShellRestore, 1},
    };
    int total = 0;
    for (const Weighted& entry : weights) {
        total += entry.weight;
    }
    const int count = 6 + Below(random, 14);
    for (int index = 0; index < count; ++index) {
        int pick = Below(random, total);
        Kind kind = Kind::Hold;
        for (const Weighted& entry : weights) {
            if (pick < entry.weight) {
                kind = entry.kind;
                break;
            }
            pick -= entry.weight;
        }
        Step step{kind, 0, 0};
        switch (kind) {
        case Kind::Arrow:
        case Kind::HeldArrow:
            step.a = Below(random, 2);
            break;
        case Kind::Junk:
            step.a = 1 + Below(random, 400);
            break;
        case Kind::Resize: {
            const int sizes[][2] = {{30, 80}, {26, 46}, {20, 40}, {24, 80}, {0, 0}, {1, 1}, {40, 120}};
            const int which = Below(random, 7);
            step.a = sizes[which][0];
            step.b = sizes[which][1];
            break;
        }
        case Kind::StopReading:
            step.a = 100 + Below(random, 900);
            break;
        case Kind::Hold:
            step.a = 50 + Below(random, 600);
            break;
        default:
            break;
        }
        plan.steps.push_back(step);
    }
    const Kind ends[] = {Kind::EndCtrlC, Kind::EndTerm, Kind::EndHangup, Kind::EndKey};
    plan.steps.push_back(Step{ends[Below(random, 4)], 0, 0});
    // Drawn last, so that the steps a seed drew before stay as they were.
    plan.setup.focusReportsOn = Below(random, 4) == 0;
    return plan;
}

// ------------------------------------------------------------ one run

struct Run {
    PtySession session;
    int commandFd;
    int replyFd;
    pid_t game;
    Setup setup;

    // The terminal.
    TerminalReplies replies;
    int64_t answerDue;  // when the pending question is answered; -1: none
    FlagStack flags;
    bool reading;
    bool paused;  // Ctrl+S typed, no Ctrl+Q since
    // The job, as the shell sees it.
    bool gameHasTerminal;
    bool stopped;
    bool ended;
    std::string endState;
    size_t backgroundFrom;  // output written from here on came from the background
    // Where the output stood at the last continue: the game asks its
    // question again after it, and knows the keys' form once answered.
    size_t continuedAt;
    bool endingFromBackground;
    termios found;
    termios expectedEnd;
    bool keyOnFinalScreen;  // a key typed once the final screen showed
    // Answers the game cannot be asked to take in: its question reached a
    // terminal that was not reading (or had its output paused), or the
    // answer came while the game was stopped by a signal it cannot see.
    bool everHeldBack;
    bool unseenStop;
    bool answerExempt;
    // What the input held, unread, when a stop the game cannot see came:
    // keys typed at the game that it cannot take in until it has the
    // terminal again (nothing once it has).
    size_t unreadAtUnseenStop;
    // A signal key typed in a mode without NOFLSH (the shell's) while the
    // terminal had output it had not read: the kernel threw that output
    // away, whatever the game had given back in it. And whether the game
    // had been shown keys in its flags' form, after which it reads up to
    // an answer that follows its giving back before it gives the mode back
    // (so nothing of it is still unread by then).
    bool unreadOutputFlushed;
    bool sentKeysInFlagsForm;

    // The terminal's echo of what was typed while its mode echoed: each
    // one still to come, and where the output holds those that came.
    std::vector<std::pair<std::string, size_t>> echoesDue;  // echo, typed when the output was this long
    std::vector<std::pair<size_t, size_t>> echoesSeen;      // [from, to) in the output

    std::vector<std::string> faults;
    std::string stepName;
};

void Fault(Run& run, const std::string& what) {
    run.faults.push_back("after " + run.stepName + ": " + what);
}

bool InBackground(const Run& run) {
    return run.backgroundFrom != std::string::npos;
}

// Bytes as a person reads them: ESC for the escape, at most `limit` of them.
std::string Shown(const std::string& bytes, size_t limit = 60) {
    std::string shown;
    for (char c : bytes.substr(0, limit)) {
        if (c == '\x1b') {
            shown += "ESC";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            shown += "^" + std::string(1, static_cast<char>(c + 0x40));
        } else if (static_cast<unsigned char>(c) >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
            shown += hex;
        } else {
            shown += c;
        }
    }
    return shown;
}

// What the terminal echoes of `bytes` typed in `settings`, as the line
// discipline does: nothing without ECHO; the flow-control keys taken by
// IXON not at all; a line end as CR LF; other control characters in caret
// form where ECHOCTL is set.
std::string EchoOf(const std::string& bytes, const termios& settings) {
    std::string echo;
    if ((settings.c_lflag & ECHO) == 0) {
        return echo;
    }
    for (char c : bytes) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((settings.c_iflag & IXON) != 0 && (byte == settings.c_cc[VSTART] || byte == settings.c_cc[VSTOP])) {
            continue;
        }
        if (c == '\r' && (settings.c_iflag & ICRNL) != 0) {
            c = '\n';
        }
        if (c == '\n') {
            echo += (settings.c_oflag & OPOST) != 0 && (settings.c_oflag & ONLCR) != 0 ? "\r\n" : "\n";
        } else if ((byte < 0x20 || byte == 0x7f) && c != '\t' && (settings.c_lflag & ECHOCTL) != 0) {
            echo += '^';
            echo += static_cast<char>(byte ^ 0x40);
        } else {
            echo += c;
        }
    }
    return echo;
}

// Output without the echoes of answers (^[[?...u, ^[[?...c, ^[[?...$y)
// in it; the game writes no ^[ of its own.
std::string WithoutEchoedAnswers(std::string text) {
    for (size_t at = text.find("^[[?"); at != std::string::npos; at = text.find("^[[?", at)) {
        size_t end = at + 4;
        while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == ';')) {
            ++end;
        }
        if (end + 1 < text.size() && text[end] == '$' && text[end + 1] == 'y') {
            text.erase(at, end + 2 - at);
        } else if (end < text.size() && (text[end] == 'u' || text[end] == 'c')) {
            text.erase(at, end + 1 - at);
        } else {
            at = end;
        }
    }
    return text;
}

// The give-back bytes alone, once ended from the background.
bool OnlyGivingBack(std::string text) {
    for (const std::string& part : {POP_FLAGS, SHOW, std::string("\r\n")}) {
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part)) {
            text.erase(at, part.size());
        }
    }
    return text.empty();
}

// Types at the terminal, noting what its mode will echo.
void TypeAt(Run& run, const std::string& bytes) {
    termios now{};
    if (!bytes.empty() && tcgetattr(run.session.slave, &now) == 0) {
        const std::string echo = EchoOf(bytes, now);
        if (!echo.empty()) {
            run.echoesDue.emplace_back(echo, run.session.output.size());
        }
        const bool signalKey = bytes.find_first_of(std::string("\x03\x1a\x1c", 3)) != std::string::npos;
        int unread = 0;
        ioctl(run.session.master, FIONREAD, &unread);
        if (signalKey && (now.c_lflag & ISIG) != 0 && (now.c_lflag & NOFLSH) == 0 && (unread > 0 || !run.reading)) {
            run.unreadOutputFlushed = true;
        }
    }
    int before = 0;
    ioctl(run.session.slave, FIONREAD, &before);
    Type(run.session, bytes);
    // The kernel takes typed bytes in a moment later, and echoes them by
    // the mode of that moment: where nobody reads them, wait until it has
    // them, so that a mode changed just after (a giving back) does not
    // echo what was typed before it.
    const bool unreadByAnyone = run.stopped || !run.gameHasTerminal;
    if (unreadByAnyone && (now.c_lflag & ICANON) == 0) {
        int expected = before;
        for (const char byte : bytes) {
            const bool signalKey = byte == now.c_cc[VINTR] || byte == now.c_cc[VQUIT] || byte == now.c_cc[VSUSP];
            expected += (now.c_lflag & ISIG) != 0 && signalKey ? 0 : 1;
        }
        const int64_t until = MonotonicMs() + 200;
        for (int taken = before; taken < expected && MonotonicMs() < until; usleep(1000)) {
            ioctl(run.session.slave, FIONREAD, &taken);
        }
    }
}

// Finds the echoes that have come, in the order they were typed (the
// terminal may hold one back until its next write, the game's included).
void FollowEchoes(Run& run) {
    const std::string& out = run.session.output;
    size_t from = run.echoesSeen.empty() ? 0 : run.echoesSeen.back().second;
    size_t due = 0;
    for (; due < run.echoesDue.size(); ++due) {
        const std::string& echo = run.echoesDue[due].first;
        const size_t at = out.find(echo, std::max(from, run.echoesDue[due].second));
        if (at == std::string::npos) {
            break;
        }
        run.echoesSeen.emplace_back(at, at + echo.size());
        from = at + echo.size();
    }
    run.echoesDue.erase(run.echoesDue.begin(), run.echoesDue.begin() + static_cast<std::ptrdiff_t>(due));
}

// The output from `from` on without the terminal's echoes in it.
std::string WithoutEchoes(const Run& run, size_t from) {
    std::string text;
    for (const std::pair<size_t, size_t>& echo : run.echoesSeen) {
        if (echo.second <= from) {
            continue;
        }
        if (echo.first > from) {
            text += run.session.output.substr(from, echo.first - from);
        }
        from = echo.second;
    }
    return text + run.session.output.substr(std::min(from, run.session.output.size()));
}

// Reads what the terminal has (when it reads at all), answers the question
// when its answer is due, follows the flags, and checks what came from the
// background.
void Service(Run& run, int timeoutMs) {
    if (run.reading) {
        ReadSome(run.session, timeoutMs);
    } else if (timeoutMs > 0) {
        usleep(static_cast<useconds_t>(timeoutMs) * 1000);
    }
    const std::string& out = run.session.output;
    if (run.answerDue < 0 && run.setup.answerDelayMs >= 0 &&
        (out.find("\x1b[c", run.replies.scanned) != std::string::npos ||
         out.find("\x1b[?u", run.replies.scanned) != std::string::npos)) {
        run.answerDue = MonotonicMs() + run.setup.answerDelayMs;
        run.answerExempt = run.answerExempt || run.everHeldBack;
    }
    if (run.answerDue >= 0 && MonotonicMs() >= run.answerDue) {
        // Due while the game cannot read it: stopped by a signal it never
        // saw, or in the background (after Ctrl+Z the game has read its
        // answers before it stopped, within their bound).
        run.answerExempt = run.answerExempt || (run.stopped && run.unseenStop) || InBackground(run);
        AnswerRequests(run.session, run.replies);
        run.answerDue = -1;
    }
    const int lowest = run.flags.lowest;
    FollowFlags(run.flags, out);
    if (run.flags.lowest < 0 && lowest >= 0) {
        Fault(run, "a keyboard-flag pop with nothing pushed, at byte " + std::to_string(run.flags.firstUnderflow));
    }
    FollowEchoes(run);
    if (InBackground(run) && out.size() > run.backgroundFrom) {
        // An answer that reached the shell's mode is echoed, as late as
        // the terminal's next read or write: the terminal's doing, as is
        // the echo of what the explorer typed there.
        const std::string written = WithoutEchoedAnswers(WithoutEchoes(run, run.backgroundFrom));
        if (!written.empty() && (!run.endingFromBackground || !OnlyGivingBack(written))) {
            Fault(run, "written while a background job: " + Shown(written));
            run.backgroundFrom = std::string::npos;  // said once
        }
    }
}

void ServeFor(Run& run, int ms) {
    const int64_t until = MonotonicMs() + ms;
    for (int64_t left = ms; left > 0; left = until - MonotonicMs()) {
        Service(run, static_cast<int>(std::min<int64_t>(left, 20)));
    }
}

// Serves as the terminal does (answers come when they are due) until the
// output holds `text` or the time is up.
bool ServeUntilShown(Run& run, const std::string& text, int ms) {
    const int64_t until = MonotonicMs() + ms;
    while (!Contains(run.session.output, text)) {
        const int64_t left = until - MonotonicMs();
        if (left <= 0) {
            return false;
        }
        Service(run, static_cast<int>(std::min<int64_t>(left, 20)));
    }
    return true;
}

// Reads until the terminal has been quiet a moment.
void Drain(Run& run) {
    run.reading = true;
    size_t before;
    do {
        before = run.session.output.size();
        ServeFor(run, 80);
    } while (run.session.output.size() != before);
}

void Note(Run& run, const std::string& state) {
    if (state.rfind("stopped", 0) == 0) {
        run.stopped = true;
    } else if (state == "continued") {
        run.stopped = false;
        run.unseenStop = false;
    } else if (state.rfind("exited", 0) == 0 || state.rfind("signaled", 0) == 0) {
        run.ended = true;
        run.endState = state;
    }
}

// A command to job_shell; the terminal is served meanwhile.
std::string Command(Run& run, const std::string& command) {
    const std::string line = command + "\n";
    if (write(run.commandFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        return "write failed";
    }
    std::string reply;
    const int64_t deadline = MonotonicMs() + STATE_BOUND_MS;
    while (MonotonicMs() < deadline) {
        pollfd descriptor{run.replyFd, POLLIN, 0};
        if (poll(&descriptor, 1, 5) <= 0) {
            Service(run, 0);
            continue;
        }
        char byte = 0;
        if (read(run.replyFd, &byte, 1) != 1) {
            return "job shell gone";
        }
        if (byte == '\n') {
            return reply;
        }
        reply += byte;
    }
    return "no answer to " + command;
}

// Takes in every change of the job's state since the last look.
void Observe(Run& run) {
    for (std::string state = Command(run, "poll"); state != "none" && !run.ended;
         state = Command(run, "poll")) {
        if (state.rfind("error", 0) == 0 || state.rfind("no answer", 0) == 0 || state == "job shell gone") {
            Fault(run, "the job shell says: " + state);
            run.ended = true;
            return;
        }
        Note(run, state);
    }
}

// Waits until the job is stopped (or ended); false when it was not in time.
bool AwaitStop(Run& run) {
    const int64_t deadline = MonotonicMs() + GIVE_BACK_STATE_BOUND_MS;
    for (Observe(run); !run.stopped && !run.ended; Observe(run)) {
        if (MonotonicMs() > deadline) {
            return false;
        }
        ServeFor(run, 10);
    }
    return true;
}

bool AwaitEnd(Run& run, int boundMs) {
    const int64_t deadline = MonotonicMs() + boundMs;
    for (Observe(run); !run.ended; Observe(run)) {
        if (MonotonicMs() > deadline) {
            return false;
        }
        ServeFor(run, 10);
    }
    return true;
}

// Where the game is, for a fault's message: its state and what it waits in.
std::string WhereItIs(pid_t pid) {
#if defined(__linux__)
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
    std::string waits;
    std::getline(wchan, waits);
    return close == std::string::npos ? "gone" : "state " + text.substr(close + 2, 1) + " in " + waits;
#else
    (void)pid;
    return "";
#endif
}

// Holds for `ms`, and judges the game's CPU over it.
void Hold(Run& run, int ms) {
    const double before = CpuSeconds(run.game);
    const int64_t started = MonotonicMs();
    ServeFor(run, ms);
    const double after = CpuSeconds(run.game);
    const int64_t elapsed = MonotonicMs() - started;
    if (before >= 0 && after >= 0 && elapsed >= CPU_WINDOW_MS && !run.ended) {
        const double share = (after - before) * 1000.0 / static_cast<double>(elapsed);
        if (share > WAITING_CPU_SHARE) {
            Fault(run, "the game used " + std::to_string(static_cast<int>(share * 100)) + "% of a core for " +
                           std::to_string(elapsed) + " ms");
        }
    }
}

void FillTerminal(Run& run) {
    char name[128] = {};
    if (ttyname_r(run.session.slave, name, sizeof name) != 0) {
        return;
    }
    const int fd = open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return;
    }
    const std::string filler(4096, '.');
    while (write(fd, filler.data(), filler.size()) > 0) {
    }
    close(fd);
}

bool Running(const Run& run) {
    return !run.ended && !run.stopped;
}

bool FinalScreenShown(const Run& run) {
    return Contains(run.session.output, PROMPT);
}

// Types keys, in the game's key form only while the terminal has received
// a push of the flags and the game runs in the foreground.
// Typed at the shell, they are echoed where its mode echoes: not the
// game's writing, so the player types at the shell only where it does not.
void TypeKeys(Run& run, const std::string& legacy, const std::string& gameForm) {
    termios now{};
    if (InBackground(run) && (tcgetattr(run.session.slave, &now) != 0 || (now.c_lflag & ECHO) != 0)) {
        return;
    }
    const bool gameKeys = run.setup.terminal == Terminal::ReportsReleases && run.flags.depth > 0 &&
                          run.gameHasTerminal && Running(run);
    TypeAt(run, gameKeys ? gameForm : legacy);
    run.sentKeysInFlagsForm = run.sentKeysInFlagsForm || (gameKeys && gameForm.find(':') != std::string::npos);
    if (run.gameHasTerminal && FinalScreenShown(run)) {
        run.keyOnFinalScreen = true;
    }
}

// The game knows the keys' form: the terminal reports releases, has the
// flags pushed, and its answer to the game's last question, asked after
// the last continue, has gone out (the keys typed from now on come after
// it). Only then, and while the race is drawn as it goes (the terminal
// reads, its output flows), is a held arrow's every tick judged.
bool KeyFormKnown(const Run& run) {
    const std::string& out = run.session.output;
    const size_t lastQuestion = out.rfind(KEYBOARD_QUESTION);
    return run.setup.terminal == Terminal::ReportsReleases && run.flags.depth > 0 && run.gameHasTerminal &&
           Running(run) && !InBackground(run) && run.reading && !run.paused && run.answerDue < 0 &&
           lastQuestion != std::string::npos && lastQuestion >= run.continuedAt &&
           run.replies.scanned >= lastQuestion + KEYBOARD_QUESTION.size() && !FinalScreenShown(run);
}

// Complete frames drawn in the output from `from` on.
size_t FramesSince(const Run& run, size_t from) {
    return ReadAllFrames(run.session.output.substr(from)).completeFrames;
}

// Holds an arrow for three frames (at most 450 ms where none come), then
// lets it go just after its first autorepeat. Where the game knows the
// keys' form, the car moves a column at every tick it was down: as many
// as the frames drawn while it was held, give or take the tick it was
// pressed and let go in, as far as the wall lets it.
void HoldArrow(Run& run, const std::string& arrow) {
    // Frames that waited in the terminal's output (it had stopped reading)
    // were drawn before the press: they are read first.
    int queued = 0;
    for (int64_t until = MonotonicMs() + 500;
         ioctl(run.session.slave, TIOCOUTQ, &queued) == 0 && queued > 0 && run.reading && MonotonicMs() < until;) {
        Service(run, 10);
    }
    const bool judged = KeyFormKnown(run) && queued == 0;
    const size_t pressedAt = run.session.output.size();
    const auto serveUntilFrames = [&](size_t frames) {
        for (int64_t until = MonotonicMs() + 450; FramesSince(run, pressedAt) < frames && MonotonicMs() < until;) {
            Service(run, 20);
        }
    };
    TypeKeys(run, "\x1b[" + arrow, "\x1b[" + arrow);
    serveUntilFrames(3);
    const size_t releasedAt = run.session.output.size();
    const size_t held = FramesSince(run, pressedAt);
    TypeKeys(run, "\x1b[" + arrow, "\x1b[1;1:2" + arrow);
    TypeKeys(run, "", "\x1b[1;1:3" + arrow);
    if (!judged || held < 2) {
        return;
    }
    for (int64_t until = MonotonicMs() + 900; FramesSince(run, releasedAt) < 2 && MonotonicMs() < until;) {
        Service(run, 20);
    }
    const FrameReader shownBefore = ReadAllFrames(run.session.output.substr(0, pressedAt));
    const FrameReader shownAfter = ReadAllFrames(run.session.output);
    const ShownFrame* before = LastCompleteFrame(shownBefore);
    const ShownFrame* after = LastCompleteFrame(shownAfter);
    if (!KeyFormKnown(run) || FramesSince(run, releasedAt) < 2 || before == nullptr || after == nullptr ||
        !before->parsed || !after->parsed) {
        return;  // the race ended, or the screen went elsewhere meanwhile
    }
    const bool toLeft = arrow == "D";
    const int from = before->race.carColumn;
    const int moved = toLeft ? from - after->race.carColumn : after->race.carColumn - from;
    const int room = toLeft ? from : WIDTH - 1 - from;
    const int least = std::min(static_cast<int>(held) - 1, room);
    const int most = std::min(static_cast<int>(held) + 1, room);
    if (moved < least || moved > most) {
        Fault(run, "an arrow held for " + std::to_string(held) + " frames moved the car " + std::to_string(moved) +
                       " columns from column " + std::to_string(from));
    }
}

std::string Junk(Random& random, int length, bool sequences) {
    const char* const parts[] = {"\x1b[<0;10;5M", "\x1b[200~", "\x1b[201~", "\x1b[15~", "\x1bOP", "\x1b[I"};
    std::string junk;
    while (static_cast<int>(junk.size()) < length) {
        if (sequences && Below(random, 16) == 0) {
            junk += parts[Below(random, 6)];
            continue;
        }
        const char byte = static_cast<char>(0x20 + Below(random, 0x5f));
        junk += byte;
    }
    return junk;
}

termios ShellMode(const termios& found) {
    termios settings = found;
    settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    return settings;
}

// One step of the game's life before its way out.
void Act(Run& run, const Step& step, Random& random) {
    const std::string left = step.a != 0 ? "D" : "C";
    switch (step.kind) {
    case Kind::Arrow:
        TypeKeys(run, Below(random, 2) == 0 ? "\x1b[" + left : "\x1bO" + left, "\x1b[" + left + "\x1b[1;1:3" + left);
        break;
    case Kind::HeldArrow:
        HoldArrow(run, left);
        break;
    case Kind::Junk:
    {
        const std::string junk = Junk(random, step.a, run.gameHasTerminal && Running(run));
        TypeKeys(run, junk, junk);
        break;
    }
    case Kind::LongSequence:
        if (run.gameHasTerminal && Running(run)) {
            TypeAt(run, "\x1b[" + std::string(40, '1') + ";" + std::string(30, '9') + "D");
        }
        break;
    case Kind::Resize:
        Resize(run.session, step.a, step.b);
        break;
    case Kind::CtrlZ:
        if (run.gameHasTerminal && Running(run)) {
            TypeAt(run, "\x1a");
            if (!run.reading) {
                // The giving back waits for a terminal that does not read:
                // this one catches up a moment later.
                ServeFor(run, 300);
                run.reading = true;
            }
            if (!AwaitStop(run)) {
                Fault(run, "Ctrl+Z did not stop the game (" + WhereItIs(run.game) + ")");
            }
        }
        break;
    case Kind::KillStop:
        if (Running(run)) {
            Command(run, "kill " + std::to_string(SIGSTOP));
            run.unseenStop = true;
            if (!AwaitStop(run)) {
                Fault(run, "SIGSTOP did not stop the game (" + WhereItIs(run.game) + ")");
            } else if (run.gameHasTerminal) {
                // The kernel moves typed bytes into the input a moment
                // after they were typed (later on a loaded machine): what
                // was typed before the stop counts once it has settled.
                int unread = 0;
                ioctl(run.session.slave, FIONREAD, &unread);
                for (int64_t settled = MonotonicMs() + 50, until = MonotonicMs() + 500;
                     MonotonicMs() < settled && MonotonicMs() < until;) {
                    usleep(5 * 1000);
                    int now = 0;
                    ioctl(run.session.slave, FIONREAD, &now);
                    if (now != unread) {
                        unread = now;
                        settled = MonotonicMs() + 50;
                    }
                }
                run.unreadAtUnseenStop = static_cast<size_t>(std::max(unread, 0));
            }
        }
        break;
    case Kind::Take:
        if (run.stopped && run.gameHasTerminal && !run.ended) {
            if (run.paused) {
                TypeAt(run, "\x11");  // the player lets the output flow to see the shell
                run.paused = false;
            }
            Drain(run);
            Command(run, "take");
            run.gameHasTerminal = false;
            run.backgroundFrom = run.session.output.size();
        }
        break;
    case Kind::Fg:
        if (!run.ended && (run.stopped || !run.gameHasTerminal)) {
            Drain(run);
            run.continuedAt = run.session.output.size();
            run.backgroundFrom = std::string::npos;
            Command(run, "fg");
            run.gameHasTerminal = true;
            run.stopped = false;
            run.unreadAtUnseenStop = 0;
        }
        break;
    case Kind::Bg:
    case Kind::KillCont:
        if (run.ended || (step.kind == Kind::Bg && (run.gameHasTerminal || !run.stopped))) {
            break;
        }
        run.continuedAt = run.session.output.size();
        Command(run, step.kind == Kind::Bg ? "bg" : "kill " + std::to_string(SIGCONT));
        if (!run.gameHasTerminal) {
            run.stopped = false;
            ServeFor(run, 20);
            if (!AwaitStop(run)) {
                Fault(run, "continued in the background, the game did not stop (" + WhereItIs(run.game) + ")");
            }
        } else {
            run.stopped = false;
        }
        break;
    case Kind::CtrlS:
        TypeAt(run, "\x13");
        run.paused = true;
        run.everHeldBack = true;
        break;
    case Kind::CtrlQ:
        TypeAt(run, "\x11");
        run.paused = false;
        break;
    case Kind::StopReading:
        if (run.reading && run.gameHasTerminal && Running(run)) {
            FillTerminal(run);
            run.reading = false;
            run.everHeldBack = true;
            Hold(run, step.a);
        }
        break;
    case Kind::ReadAgain:
        run.reading = true;
        break;
    case Kind::Hold:
        Hold(run, step.a);
        break;
    case Kind::ShellMode:
    case Kind::ShellRestore:
        if (!run.gameHasTerminal && !run.ended) {
            const bool editing = step.kind == Kind::ShellMode;
            Command(run, editing ? "editing" : "restore");
            run.expectedEnd = editing ? ShellMode(run.found) : run.found;
        }
        break;
    case Kind::EndCtrlC:
    case Kind::EndTerm:
    case Kind::EndHangup:
    case Kind::EndKey:
        break;
    }
    Observe(run);
}

// The way out, the wait for the end and the status it must bring.
void End(Run& run, Kind way) {
    if (way == Kind::EndKey && (!run.gameHasTerminal || run.stopped)) {
        way = Kind::EndTerm;
    }
    if (way == Kind::EndKey) {
        run.reading = true;
        if (run.paused) {
            TypeAt(run, "\x11");
            run.paused = false;
        }
        // The race ends at the first obstacle the car meets: keep out of
        // nothing and wait for the final screen. A window made too small
        // for it shows what to do instead (no key closes that): the player
        // makes it big enough first.
        Resize(run.session, 30, 80);
        if (!ServeUntilShown(run, PROMPT, 8000)) {
            way = Kind::EndCtrlC;
        } else {
            // Past the moments in which keys are thrown away, counted from
            // the last time the screen was drawn (a continue or a resize
            // seen late draws it again, and starts them anew).
            for (size_t shown = 0, tries = 0; tries < 5 && CountOf(run.session.output, PROMPT) != shown; ++tries) {
                shown = CountOf(run.session.output, PROMPT);
                Hold(run, 900);
            }
            TypeAt(run, "x");
            run.keyOnFinalScreen = true;
        }
    }
    if (way == Kind::EndCtrlC && (!run.gameHasTerminal || run.stopped)) {
        way = Kind::EndTerm;
    }
    int signalNumber = 0;
    if (way == Kind::EndCtrlC) {
        signalNumber = SIGINT;
        TypeAt(run, "\x03");
    } else if (way == Kind::EndTerm || way == Kind::EndHangup) {
        signalNumber = way == Kind::EndTerm ? SIGTERM : SIGHUP;
        run.endingFromBackground = InBackground(run);
        // As a shell's kill does for a stopped job: a continue after it. A
        // job continued in the background stops at its first touch of the
        // terminal, so it counts as stopped too.
        Command(run, run.stopped || InBackground(run) ? "pair " + std::to_string(signalNumber) + " " + std::to_string(SIGCONT)
                                 : "kill " + std::to_string(signalNumber));
    }
    if (!run.reading) {
        ServeFor(run, 300);  // a terminal that reads again a moment later
        run.reading = true;
    }
    if (!AwaitEnd(run, GIVE_BACK_STATE_BOUND_MS)) {
        Fault(run, "the game did not end within " + std::to_string(GIVE_BACK_STATE_BOUND_MS) + " ms (" +
                       WhereItIs(run.game) + ")");
        return;
    }
    const std::string expected =
        signalNumber != 0 ? "signaled " + std::to_string(signalNumber) : std::string("exited 0");
    const bool closedByKey = run.endState == "exited 0" && run.keyOnFinalScreen;
    if (run.endState != expected && !closedByKey) {
        Fault(run, "ended " + run.endState + ", not " + expected);
    }
}

// What is left in the input for the shell: read as its line editor would.
std::string LeftInInput(const Run& run) {
    termios now{};
    tcgetattr(run.session.slave, &now);
    termios raw = now;
    raw.c_lflag &= static_cast<tcflag_t>(~ICANON);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(run.session.slave, TCSANOW, &raw);
    std::string left;
    char buffer[4096];
    for (ssize_t count = read(run.session.slave, buffer, sizeof buffer); count > 0;
         count = read(run.session.slave, buffer, sizeof buffer)) {
        left.append(buffer, static_cast<size_t>(count));
    }
    tcsetattr(run.session.slave, TCSANOW, &now);
    return left;
}

// Where the input holds a sequence of the game's key form (one with an
// event type) or an answer to its question; npos where it holds none.
size_t GameBytesIn(const std::string& input, bool answersExempt) {
    for (size_t at = input.find("\x1b["); at != std::string::npos; at = input.find("\x1b[", at + 1)) {
        if (!answersExempt && at + 2 < input.size() && input[at + 2] == '?') {
            return at;
        }
        for (size_t end = at + 2; end < input.size(); ++end) {
            const char c = input[end];
            if (c == ':') {
                return at;
            }
            if (c < 0x30 || c > 0x3f) {
                break;
            }
        }
    }
    return std::string::npos;
}

void FinalChecks(Run& run) {
    if (run.paused) {
        TypeAt(run, "\x11");  // the player at the prompt lets the output flow
    }
    Drain(run);
    if (run.answerDue >= 0) {
        ServeFor(run, static_cast<int>(std::max<int64_t>(run.answerDue - MonotonicMs(), 0)) + 50);
    }
    termios now{};
    tcgetattr(run.session.slave, &now);
    for (const std::string& fault :
         GiveBackFaults(run.session.output, now, run.expectedEnd, run.session.focusReportsFound)) {
        // Thrown away by the kernel, unread, with another program's
        // output: a giving back the terminal was never sure to read.
        const bool flushedAway = run.unreadOutputFlushed && !run.sentKeysInFlagsForm &&
                                 (fault.find("push(es) left") != std::string::npos || fault == "cursor left hidden");
        if (fault.rfind("a keyboard-flag pop", 0) != 0 && !flushedAway) {  // a pop is said when it came
            run.faults.push_back("at the end: " + fault);
        }
    }
    // Keys the game never had the chance to take in are the player's.
    const std::string input = LeftInInput(run);
    const std::string left = input.substr(std::min(run.unreadAtUnseenStop, input.size()));
    const size_t found = GameBytesIn(left, run.answerExempt);
    if (found != std::string::npos) {
        run.faults.push_back("at the end: the game's bytes left for the shell: " + Shown(left.substr(found)));
    }
}

// Plays one plan; returns its faults (none: it passed).
std::vector<std::string> Play(const std::string& gamePath, const std::string& shellPath, const Plan& plan,
                              uint64_t seed, bool verbose) {
    Run run{};
    run.setup = plan.setup;
    run.answerDue = -1;
    run.reading = true;
    run.gameHasTerminal = true;
    run.backgroundFrom = std::string::npos;
    run.commandFd = run.replyFd = -1;

    int commands[2];
    int replies[2];
    if (pipe(commands) != 0 || pipe(replies) != 0) {
        return {"no pipes"};
    }
    // Our ends only ours: job_shell must see its commands end with us.
    fcntl(commands[1], F_SETFD, FD_CLOEXEC);
    fcntl(replies[0], F_SETFD, FD_CLOEXEC);
    std::vector<std::string> command = {shellPath, std::to_string(commands[0]), std::to_string(replies[1])};
    if (plan.setup.nonblocking) {
        command.push_back("--nonblocking");
    }
    command.push_back("--");
    command.push_back(gamePath);
    run.session = StartInPty(command, 30, 80);
    close(commands[0]);
    close(replies[1]);
    run.commandFd = commands[1];
    run.replyFd = replies[0];
    run.session.focusReportsFound = plan.setup.focusReportsOn;
    run.found = run.session.initialSettings;
    run.expectedEnd = run.found;
    run.replies = StartReplies(plan.setup.terminal, run.session);
    run.game = static_cast<pid_t>(std::atoi(Command(run, "pid").c_str()));
    // The first step once the game runs as the terminal's foreground job.
    if (!ReadUntil(run.session, [](const std::string& out) { return !out.empty(); }, STATE_BOUND_MS)) {
        run.faults.push_back("the game wrote nothing");
    }

    Random random{seed ^ 0x9e3779b97f4a7c15ull};
    for (const Step& step : plan.steps) {
        if (run.ended) {
            break;
        }
        run.stepName = StepText(step);
        if (verbose) {
            std::fprintf(stderr, "  %s\n", run.stepName.c_str());
        }
        if (static_cast<int>(step.kind) >= static_cast<int>(Kind::EndCtrlC)) {
            End(run, step.kind);
        } else {
            Act(run, step, random);
        }
    }
    // Before its way out, only a key on the final screen may end it.
    const bool endedEarly = run.ended && run.stepName.rfind("end-", 0) != 0;
    if (endedEarly && !(run.endState == "exited 0" && run.keyOnFinalScreen)) {
        Fault(run, "the game ended by itself: " + run.endState);
    }
    if (run.ended) {
        FinalChecks(run);
    }
    close(run.commandFd);
    close(run.replyFd);
    ClosePty(run.session);
    return run.faults;
}

// Drops steps (the way out stays) while the plan still fails.
Plan Shrink(const std::string& gamePath, const std::string& shellPath, Plan plan, uint64_t seed) {
    for (size_t index = plan.steps.size() - 1; index-- > 0;) {
        Plan shorter = plan;
        shorter.steps.erase(shorter.steps.begin() + static_cast<std::ptrdiff_t>(index));
        if (!Play(gamePath, shellPath, shorter, seed, false).empty()) {
            plan = std::move(shorter);
            std::fprintf(stderr, "  still fails: %s\n", PlanText(plan).c_str());
        }
    }
    return plan;
}

bool RunOne(const std::string& gamePath, const std::string& shellPath, const Plan& plan, uint64_t seed,
            bool shrink, bool verbose) {
    const std::vector<std::string> faults = Play(gamePath, shellPath, plan, seed, verbose);
    if (faults.empty()) {
        if (verbose) {
            std::fprintf(stderr, "seed %llu passed: %s\n", static_cast<unsigned long long>(seed),
                         PlanText(plan).c_str());
        }
        return true;
    }
    std::fprintf(stderr, "FAILED seed %llu: %s\n", static_cast<unsigned long long>(seed), PlanText(plan).c_str());
    for (const std::string& fault : faults) {
        std::fprintf(stderr, "  %s\n", fault.c_str());
    }
    if (shrink) {
        const Plan shorter = Shrink(gamePath, shellPath, plan, seed);
        std::fprintf(stderr, "  shortest: %s\n", PlanText(shorter).c_str());
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::string gamePath;
    std::string shellPath;
    std::vector<uint64_t> seeds;
    uint64_t first = 1;
    long count = 0;
    double minutes = 0;
    bool shrink = false;
    bool verbose = false;
    std::string steps;
    for (int index = 1; index < argc; ++index) {
        const std::string option = argv[index];
        const char* value = index + 1 < argc ? argv[index + 1] : "";
        if (option == "--game") {
            gamePath = value;
        } else if (option == "--shell") {
            shellPath = value;
        } else if (option == "--seed") {
            seeds.push_back(std::strtoull(value, nullptr, 10));
        } else if (option == "--seed-list") {
            for (const char* at = value; *at != '\0';) {
                char* end = nullptr;
                seeds.push_back(std::strtoull(at, &end, 10));
                at = *end == ',' ? end + 1 : end;
                if (end == at && *at != '\0') {
                    break;
                }
            }
        } else if (option == "--seeds") {
            count = std::atol(value);
        } else if (option == "--first") {
            first = std::strtoull(value, nullptr, 10);
        } else if (option == "--minutes") {
            minutes = std::atof(value);
        } else if (option == "--steps") {
            steps = value;
        } else if (option == "--shrink") {
            shrink = true;
            continue;
        } else if (option == "--verbose") {
            verbose = true;
            continue;
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
        ++index;
    }
    if (gamePath.empty() || shellPath.empty()) {
        std::fprintf(stderr, "usage: terminal_explorer --game PATH --shell PATH [--seed S | --seeds N | "
                             "--seed-list S,S | --minutes M | --steps \"...\"] [--first S] [--shrink] [--verbose]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    // What the game inherits: a signal ignored here (say under nohup) would
    // stay ignored in it, and its way out would not end it.
    for (int signalNumber : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        signal(signalNumber, SIG_DFL);
    }

    if (!steps.empty()) {
        // "[setup] step step ...": the setup is drawn from the seed given
        // (or 1), the steps as written.
        Plan plan = DrawPlan(seeds.empty() ? 1 : seeds.front());
        plan.steps.clear();
        std::istringstream words(steps.substr(steps.find(']') == std::string::npos ? 0 : steps.find(']') + 1));
        for (std::string word; words >> word;) {
            Step step{};
            if (!ParseStep(word, step)) {
                std::fprintf(stderr, "unknown step %s\n", word.c_str());
                return 2;
            }
            plan.steps.push_back(step);
        }
        return RunOne(gamePath, shellPath, plan, seeds.empty() ? 1 : seeds.front(), shrink, verbose) ? 0 : 1;
    }
    for (long index = 0; index < count; ++index) {
        seeds.push_back(first + static_cast<uint64_t>(index));
    }
    const int64_t started = MonotonicMs();
    int failed = 0;
    long runs = 0;
    for (size_t index = 0;; ++index) {
        uint64_t seed = 0;
        if (index < seeds.size()) {
            seed = seeds[index];
        } else if (minutes > 0 && MonotonicMs() - started < static_cast<int64_t>(minutes * 60000)) {
            seed = first + static_cast<uint64_t>(count) + (index - seeds.size());
        } else {
            break;
        }
        failed += RunOne(gamePath, shellPath, DrawPlan(seed), seed, shrink, verbose) ? 0 : 1;
        ++runs;
    }
    std::fprintf(stderr, "%ld runs, %d failed, in %lld s\n", runs, failed,
                 static_cast<long long>((MonotonicMs() - started) / 1000));
    return failed == 0 ? 0 : 1;
}
