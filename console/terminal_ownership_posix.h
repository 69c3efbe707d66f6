#pragma once

// Who holds the terminal, for the POSIX console: what the game takes of it
// (its settings, answers to questions it asked, the keyboard flags, focus
// reports, the cursor) and gives back, the signal handlers, and job
// control. The rest of the console (console_posix.cpp) reads and writes
// bytes; it calls TakeTerminalIfContinued before it uses the terminal.
//
// What is taken stands in one table, each part next to how it is given
// back. Taking walks the table forwards, giving back walks it backwards,
// in the signal handlers and the main flow alike, and a part is given back
// only while it is held: every keyboard-flag push is popped exactly once,
// and nothing is given back twice.
//
// The game takes the terminal only while it runs in the foreground, gives
// it back on every way out and every stop, and takes it again whenever it
// is continued in the foreground, by whatever route. Continued in the
// background, it stops its whole process group at once, in the handler of
// the continue, as the kernel stops a background job that touches its
// terminal: nothing it was writing goes on over the shell.

#include <csignal>
#include <cstdint>

#include "console/console.h"

// What the standard descriptors are, found once at the start.
struct TerminalFacts {
    bool inputIsTerminal;
    bool outputIsTerminal;
    // Control sequences may be written: the output is a terminal that can
    // place its cursor (not TERM=dumb).
    bool outputTakesControls;
    // The input is the controlling terminal of the game's session: the
    // signal keys raise signals for it (elsewhere they arrive as bytes).
    bool controllingTerminal;
    // Input and output are one terminal: it may be asked things.
    bool oneTerminal;
    // A resize of the output's window is signalled to the game (the
    // output is its controlling terminal); otherwise it must be looked for.
    bool resizeSignalled;
};

// At start: finds the facts, installs the signal handlers, waits (stopped)
// until the game is in the foreground and takes the terminal's settings.
void TakeOwnership();
const TerminalFacts& Facts();

// Once in the foreground after a continue, takes the terminal again. Call
// before every use of the terminal.
void TakeTerminalIfContinued();

// What the game wants of the terminal from now on, whenever it runs in the
// foreground; each is taken at once. TakeKeyboardFlags is true when the
// flags were pushed. Focus reports are turned on with the flags unless the
// terminal had them on already.
bool TakeKeyboardFlags(bool focusReportsFound);
void GiveKeyboardFlagsBack();
void TakeCursor();

// A question written to the terminal, whose answer ends with a device
// attributes reply: until that reply has been read (or the bound for late
// answers has passed), giving back first reads it, so that it never
// reaches the shell. False when the question could not be written.
bool AskTerminal(const char* question, size_t length);
// The main flow read a device attributes reply.
void AnswerArrived();

// Questions about what happened, each true once after the event. The
// screen must be drawn again (resized, or continued): console.h's
// ScreenChanged is answered here.
// Continued: key releases may have been missed meanwhile.
bool KeysMayBeLost();

// Holds off the signals whose handlers touch the terminal, so that the
// main flow never lets them see it half changed. Synchronous faults and
// the terminal's own stop signals (SIGTTOU, SIGTTIN) stay as they are:
// sent to the background meanwhile, the game stops at its first touch of
// the terminal.
sigset_t HoldSignals();
void ReleaseSignals(const sigset_t& previous);

// Waits up to timeoutNs nanoseconds (-1: no limit) until the input can be
// read (fd -1: no input, only the time), a resize or a continue. Where
// `screenEndsIt`, a resize or continue not yet looked at (ScreenChanged,
// TakeTerminalIfContinued) ends it at once, even one that came between
// that look and the wait.
enum class WaitEnd { Readable, TimedOut, Signal, Failed };
WaitEnd WaitForInput(int fd, int64_t timeoutNs, bool screenEndsIt);

// Gives back whatever the game holds of the terminal and wants nothing
// more of it. Idempotent.
void ReleaseOwnership();

// Ends the game as the signal would: the terminal given back, then the
// signal's default action (a Ctrl+C byte ends it as SIGINT does).
[[noreturn]] void EndAsBySignal(int signalNumber);
