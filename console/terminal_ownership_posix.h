#pragma once

// Who holds the terminal, for the POSIX console: what the game takes of it
// (its settings, the keyboard flags and the question that tells whether
// they hold, the cursor, the answers owed) and gives back, and job control. The rest of
// the console (console_posix.cpp) reads and writes bytes; it calls
// TakeTerminalIfContinued before it uses the terminal.
//
// What is taken stands in one table, each part next to how it is given
// back. Taking walks the table forwards, giving back walks it backwards,
// through one GiveBack(part), in the signal handlers and the main flow
// alike, and a part is given back only while it is held: every keyboard-flag
// push is popped exactly once, and nothing is given back twice.
//
// Where input and output are one terminal, the game pushes its keyboard
// flags (a terminal that does not know them ignores the push) and asks at
// once which flags are in force, closing the question with a device
// attributes request, which every terminal answers. It never waits for the
// answers: they are read with the keys, during the race (NoteAnswer). It
// asks again after every continue. Giving back, it reads every answer
// still owed, after a last question (the fence) where the terminal reports
// releases, so that nothing the terminal sent for the game is left for the
// shell; it waits for them at most a bound after the last question.
//
// The game takes the terminal only while it runs in the foreground, gives
// it back on every way out and every stop, and takes it again whenever it
// is continued in the foreground, by whatever route. Continued in the
// background, it stops its whole process group at once, in the handler of
// the continue, as the kernel stops a background job that touches its
// terminal: nothing it was writing goes on over the shell.
//
// Giving back waits for the terminal as long as it may still take what is
// given back (a terminal gone takes nothing, and is not waited for); a
// second ending signal meanwhile (Ctrl+C, SIGTERM, a hangup) ends the game
// at once. Taking never waits with the signals held: every signal acts at
// once, whatever the terminal's output state.

#include <cstddef>
#include <cstdint>

#include "console/descriptors_posix.h"
#include "console/key_tracker.h"

// What the standard descriptors are, found at the start (and looked at
// again at each taking: the controlling terminal may be lost).
struct TerminalFacts {
    bool inputIsTerminal;
    bool outputIsTerminal;
    // Control sequences may be written: the output is a terminal that can
    // place its cursor (not TERM=dumb).
    bool outputTakesControls;
    // The input is the controlling terminal of the game's session: the
    // signal keys raise signals for it (elsewhere they arrive as bytes).
    bool controllingTerminal;
    // Input and output are one terminal that takes control sequences: its
    // keyboard may be set up, and it may be asked things.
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
// foreground; each is taken at once. The keyboard flags only where input
// and output are one terminal; the cursor only where it can be hidden.
void TakeKeyboardFlags();
void TakeCursor();

// The descriptor to read the input from and wait on: where it is a
// terminal, one of the game's own where it can be opened, else standard
// input. Read it with ReadWaiting, only when a wait said it holds
// something (a handler may have read that meanwhile).
int InputFd();

// The one buffer the main flow reads the terminal's input into, cleared
// for each read (StartInputRead) until it is taken in (InputTakenIn, with
// the signals held): a giving back that comes in between takes the answers
// in it in itself, and InputTakenIn then says false (the read is no longer
// the main flow's to take in).
constexpr size_t INPUT_READ_SIZE = 4096;
unsigned char* StartInputRead();
bool InputTakenIn();

// In the main flow, with the signals held, taking in a read: an answer to
// the game's questions (a keyboard flags or device attributes reply),
// counted, and what it says of the keys that follow it.
KeysFollowing NoteAnswer(InputEvent reply);

// A continue has come, and the terminal is still to be taken again: keys
// read now may have been typed while the flags were given back.
bool RetakePending();

// Questions about what happened, each true once after the event, with no
// other effect.
// The screen must be drawn again: resized, or continued (console.h's
// ScreenChanged is answered here).
bool ScreenChanged();
// The same, without taking the answer: true until ScreenChanged is asked.
bool ScreenChangePending();
// Continued: key releases may have been missed meanwhile.
bool KeysMayBeLost();

// Waits up to timeoutNs nanoseconds (-1: no limit) until the input can be
// read (fd -1: no input, only the time), a resize or a continue (then
// Interrupted). A resize or continue not yet looked at ends it at once,
// even one that came between that look and the wait.
Readiness WaitForInput(int fd, int64_t timeoutNs);

// Gives back whatever the game holds of the terminal and wants nothing
// more of it. Idempotent.
void GiveTerminalBack();

// Ends the game as the signal would: the terminal given back, then the
// signal's default action (a Ctrl+C byte ends it as SIGINT does).
[[noreturn]] void EndAsBySignal(int signalNumber);
