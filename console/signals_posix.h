#pragma once

// Signals, for the POSIX console: which ones end the game, stop it or are
// left alone, installing the handlers (on a stack of their own), and
// holding signals off while the main flow changes what the handlers read.

#include <csignal>

// What the console does on each kind of signal. Every handler runs with
// every other signal held; the ending one may let further ending signals
// in while it waits for the terminal (EndingSignalsLetIn).
struct SignalHandlers {
    void (*onEnd)(int);       // a signal whose default action ends the process
    void (*onSuspend)(int);   // Ctrl+Z (SIGTSTP)
    void (*onContinue)(int);  // SIGCONT
    void (*onResize)(int);    // SIGWINCH
};

// Installs the handlers. A signal ignored by whoever started the game stays
// ignored, but for Ctrl+C and Ctrl+\ from a terminal that controls the game
// (`controllingTerminal`); the job-control ones only where there is a
// terminal (`jobControl`). Signals the game handles are let in even when
// the parent had blocked them, but for resizes: they arrive only in the
// waits for input (InputWaitMask).
void InstallSignalHandlers(const SignalHandlers& handlers, bool jobControl, bool controllingTerminal);

// The mask the main flow waits for input in: its own, with resizes and
// continues let in.
const sigset_t& InputWaitMask();

// The mask a giving back waits for the terminal in: every signal held but
// those that end the game, so that a second one ends it at once.
const sigset_t& EndingSignalsLetIn();

// Acts on a signal as if the game had no handler for it: ends or stops the
// process right here (and, for a stop, goes on once continued, the handler
// installed again).
void ActAsByDefault(int signalNumber);

// A continue pending while held is dropped (ignoring a pending signal
// discards it), and the handler put back.
void DropPendingContinue();

// True when a continue is pending (it came while held).
bool ContinuePending();

// Async-signal-safe: true when a signal that ends the game is pending (it
// came while held).
bool EndingSignalPending();

// Holds off every signal but the synchronous faults and the terminal's own
// stop signals (SIGTTOU, SIGTTIN) for as long as it lives, and puts the
// mask found back at its end, so that the handlers never see the main flow
// half way through a change. The main flow never blocks while it holds
// them: a wait for the terminal lets them in (LetIn).
struct HeldSignals {
    sigset_t previous;
    HeldSignals();
    ~HeldSignals();
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;
};

// Lets continues in for as long as it lives, within a HeldSignals, so
// that the continue's handler runs the moment the game goes on, even half
// way through a change it must know of; puts the mask found back at its
// end.
struct ContinuesLetIn {
    sigset_t previous;
    ContinuesLetIn();
    ~ContinuesLetIn();
    ContinuesLetIn(const ContinuesLetIn&) = delete;
    ContinuesLetIn& operator=(const ContinuesLetIn&) = delete;
};

// The mask found before the signals were held: what a wait within the
// hold lets in, so that every signal acts at once while it waits.
inline const sigset_t* LetIn(const HeldSignals& held) {
    return &held.previous;
}
