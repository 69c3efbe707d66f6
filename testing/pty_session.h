#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include "console/monotonic_clock.h"

// ------------------------------------------------------------ the terminal's answers

// What kind of terminal the test plays: a plain terminal answers the device
// attributes request and says whether focus reports are on (DECRQM for mode
// 1004); one that speaks the keyboard protocol reports its flags too when
// asked, and follows what is pushed and popped, sending key releases while
// release events (flag 2) are pushed or, in a half-done terminal, never. A
// silent one answers nothing. Every kind follows the focus-report mode the
// game's bytes set.
enum class Terminal { Plain, ReportsReleases, FlagsWithoutReleases, Silent };

// The answer of every kind but the silent one to a device attributes request.
extern const char* const ATTRIBUTES_REPLY;

// Where the terminal is in the program's output, and the keyboard flags the
// program has pushed (what a terminal that honours them reports).
struct TerminalReplies {
    Terminal kind;
    size_t scanned;
    std::vector<uint32_t> pushedFlags;
    int attributesAnswered;
    bool focusReports;  // mode 1004, as found and then as the game set it
};

// The built game running in a pseudo-terminal, with the test as the
// terminal: it reads everything the game writes and types at it.
struct PtySession {
    pid_t pid;
    int master;   // the terminal's side: what the game writes, what we type
    int slave;    // kept open so the settings can be read after the game ends
    std::string output;
    bool running;
    termios initialSettings;  // the terminal's settings before the program ran
    int status;               // its wait status once it has ended
    rusage usage;             // and what it used, once it has ended
    // Once the start-up questions are answered, the terminal answers every
    // request in what it reads, as a real terminal does.
    bool answering;
    TerminalReplies replies;
    // Focus reports were on before the program ran (set before the
    // terminal starts answering): the terminal answers so when asked, and
    // they must be on again once it has given the terminal back.
    bool focusReportsFound;
};

// A new pseudo-terminal pair, of the given size (0 x 0: the system's
// default). False when none can be had.
bool OpenPtyPair(int& master, int& slave, int rows = 0, int columns = 0);

// In a child: the terminal becomes its standard input and output and the
// controlling terminal of a session of its own.
void TakeAsControllingTerminal(int slave);

// The game a test starts: the one built beside it (`built`), or the program
// the environment's VELDRIN_GAME names, so that the same tests play another
// build of it (a static one, or a script that runs one under an emulator).
std::string TestedGame(const std::string& built);

// Starts a program on a new pseudo-terminal of the given size, as the
// controlling terminal of its own session; `environment` entries
// ("NAME=value") are added to the caller's own, and a bare "NAME" removes
// that variable.
PtySession StartInPty(const std::vector<std::string>& command, int rows, int columns,
                      const std::vector<std::string>& environment = {});

// Reads from the terminal until `done(output)` holds or the time is up.
// Returns whether it held.
template <typename Done>
bool ReadUntil(PtySession& session, Done done, int timeoutMs);
bool ReadSome(PtySession& session, int timeoutMs);  // one wait and read

// One wait on several terminals at once, then one read from each that has
// output. Returns the indexes of those that brought bytes.
std::vector<size_t> ReadAny(const std::vector<PtySession*>& sessions, int timeoutMs);

void Type(PtySession& session, const std::string& bytes);
void Resize(PtySession& session, int rows, int columns);

// Waits for the game to end, reading its output meanwhile. Returns the wait
// status, or -1 when it did not end in time (it is then killed).
int WaitForExit(PtySession& session, int timeoutMs);

// Reads for the given time; true when the game is still running after it.
bool StillRunning(PtySession& session, int forMs);

// Without waiting: true once the program has ended (it is then reaped).
bool HasEnded(PtySession& session);

// Sends the signal and waits for the end as WaitForExit does.
int StopProgram(PtySession& session, int signalNumber, int timeoutMs);

// A second terminal for the game's output, with nothing of its own on it
// (a program that only waits), and the name to open it by ("" if none).
PtySession StartDisplay(std::string& name);

// Fills the terminal's output queue with up to `limit` bytes of another
// program's output (by default up to what it holds, as a terminal that has
// stopped reading leaves it), through a description of the terminal's own
// that does not block: the bytes it took, or 0 when the terminal could not
// be opened.
size_t FillOutputQueue(const PtySession& session, size_t limit = SIZE_MAX);

// Ends the game if it still runs, and closes the terminal.
void ClosePty(PtySession& session);

// "\n" -> "\r\n", as the terminal's output processing turns it.
std::string AsTerminalShowsIt(const std::string& text);


// The terminal's answers from the output's present end on, focus reports
// as the session found them.
TerminalReplies StartReplies(Terminal kind, const PtySession& session);

// Answers the requests that the output has brought since the last call
// (device attributes, keyboard flags, focus-report mode) in one write; a
// request cut off by the end of the output waits for the rest. Follows the
// flags pushed and popped and focus reports turned on and off meanwhile.
// Returns the number of requests answered.
int AnswerRequests(PtySession& session, TerminalReplies& replies);

// Plays a terminal of `kind` from now on, answering every request as it
// reads, and reads until the game has started (it has hidden the cursor).
// A terminal that reports releases then lets go of the Enter key that
// started the game, in the keyboard protocol's form, as a real one does
// once the game's flags are in force; unless `enterLetGo` is false: the
// Enter was let go before the flags were pushed (or no key started the
// game), and the game has had no key in their form yet. False when the
// game did not start in time.
bool AnswerStartup(PtySession& session, Terminal kind, int timeoutMs, bool enterLetGo = true);

template <typename Done>
bool ReadUntil(PtySession& session, Done done, int timeoutMs) {
    const int64_t deadline = MonotonicMs() + timeoutMs;
    while (!done(session.output)) {
        const int64_t left = deadline - MonotonicMs();
        if (left <= 0) {
            return false;
        }
        ReadSome(session, static_cast<int>(left));
    }
    return true;
}
