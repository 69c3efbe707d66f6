#pragma once

// Who holds the terminal, for the POSIX console: its settings, the keyboard
// flags and the cursor taken and given back, the signal handlers, and job
// control. The rest of the console (console_posix.cpp) reads and writes
// bytes; it calls this before it uses the terminal.
//
// The game takes the terminal only while it runs in the foreground, gives
// it back on every way out and every stop, and takes it again whenever it
// is continued in the foreground, by whatever route. Continued in the
// background, it stops its whole process group as the kernel stops a
// background job that touches its terminal, and touches nothing. Giving
// back is idempotent: each part is given back only while it is held, so
// every keyboard-flag push is popped exactly once.

#include <csignal>

// At start: notes which standard descriptors are terminals, installs the
// signal handlers, waits (stopped) until the game is in the foreground and
// takes the terminal's settings.
void TakeOwnership(bool inputIsTerminal, bool outputIsTerminal);

// Once in the foreground after a continue, takes the terminal again. Call
// before every use of the terminal.
void TakeTerminalIfContinued();

// The keyboard flags that report key releases, pushed now and whenever the
// game is in the foreground again. True when they were written.
bool TakeKeyboardFlags();
// Pops them (if pushed) and no longer wants them.
void GiveKeyboardFlagsBack();
// Hides the cursor, now and whenever the game is in the foreground again.
void TakeCursor();

// True once after each resize or continue: the screen needs drawing again.
bool TakeScreenSpoiled();
// True once after each continue: key releases may have been missed.
bool TakeKeysLost();

// Holds off the signals whose handlers touch the terminal, so that the
// main flow never lets them see it half changed (or given back with an
// answer to a question still to come). Synchronous faults and the
// terminal's own stop signals stay as they are: should the game be sent to
// the background meanwhile, the kernel stops it at its first touch of the
// terminal.
sigset_t HoldSignals();
void ReleaseSignals(const sigset_t& previous);

// The signal mask for the main flow's waits for input: the mask in force,
// with resizes and continues let in. Outside such waits they are held, so
// none can slip in between a look at what they change and the wait.
sigset_t InputWaitMask();

// Gives back whatever the game holds of the terminal (its settings, the
// keyboard flags popped, the cursor shown, typed bytes dropped) and wants
// nothing more of it. Idempotent.
void ReleaseOwnership();

// Ends the game as the signal would: the terminal given back, then the
// signal's default action (a Ctrl+C byte ends it as SIGINT does).
[[noreturn]] void EndAsBySignal(int signalNumber);
