#include "console/terminal_ownership_posix.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "console/descriptors_posix.h"
#include "console/escape_sequences.h"
#include "console/key_tracker.h"
#include "console/monotonic_clock.h"
#include "console/signals_posix.h"
#include "console/terminal_settings.h"

namespace {

// ------------------------------------------------------------ constants

// Where the game has no writer of its own on the terminal (it could not be
// opened again), a write to the shared output may block: giving back waits
// this long for it at most.
const int SHARED_OUTPUT_BOUND_MS = 5000;
// While it waits for the terminal, giving back looks this often whether
// the output has been paused (Ctrl+S) since it started it again.
const int64_t OUTPUT_LOOK_NS = 100 * NS_PER_MS;
// A pseudo-terminal can say it takes more while it has less room than a
// write needs: the bytes are tried again after this nap.
const int64_t ROOM_NAP_NS = 10 * NS_PER_MS;
// Continued in the background where stop signals do not stop the game (an
// orphaned process group): how often to look whether it is the foreground.
const int64_t BACKGROUND_CHECK_MS = 100;
// A second ending signal this soon after the giving back began came with
// the first (a whole group killed, two sent together): the giving back
// goes on. Later, it is a player who wants out at once.
const int64_t SECOND_SIGNAL_GRACE_MS = 500;
// Where resizes are not signalled (or continues cannot wake a wait), the
// window is looked at this often.
const int64_t RESIZE_LOOK_NS = 100 * NS_PER_MS;
// Giving back waits this long after the last question for the answers
// still owed: a terminal a second behind answers well within it, and one
// that never answers holds the way out up no longer. A terminal that has
// already let a question go unanswered for longer is not waited for.
const int64_t ANSWER_BOUND_MS = 2000;

// ---------------------------------------------------------------- state

TerminalFacts facts{};

// The game's own writer on the terminal (OpenOwnWriter), or the standard
// output where there is none.
int writer = STDOUT_FILENO;
bool ownWriter = false;
// The game's own reader on the terminal, or standard input where there is
// none (the terminal has no name to open it by, or refuses it): either is
// read only when a wait says it holds something, and never waits then
// (GameMode).
int reader = STDIN_FILENO;

termios foundSettings{};  // what to give back
termios gameSettings{};   // what the game runs in

// Each part of the terminal the game can hold, in the order of taking.
enum Part { SETTINGS, FENCE, KEYBOARD_FLAGS, QUESTION, CURSOR, PART_COUNT };

// Read and changed by the signal handlers, and by the main flow only with
// the signals held.
struct Holding {
    volatile sig_atomic_t wanted;  // take it whenever in the foreground
    volatile sig_atomic_t taken;   // taken (in part, at least) and not given back
    volatile sig_atomic_t sent;    // bytes of the taking the terminal has been given
    // Taken again over a whole taking the terminal still has (after a
    // continue): nothing of the new one sent yet leaves nothing to finish.
    volatile sig_atomic_t retaking;
};

Holding holding[PART_COUNT]{};

// Continued (or just started): take the terminal again once in the
// foreground.
volatile sig_atomic_t takeAgain = 0;
volatile sig_atomic_t screenChanged = 0;  // resized or continued: draw again
volatile sig_atomic_t keysLost = 0;       // continued: releases may have been missed
volatile sig_atomic_t givingBack = 0;     // a giving back is under way
int64_t givingBackSinceMs = 0;            // set with every signal held
volatile sig_atomic_t deferredEnd = 0;    // an ending signal that came with it
winsize lastSize{};                       // where resizes are not signalled

// Written by the continue's handler, read by the waits for input: a continue
// that comes between the look at the screen and a wait ends it at once
// (both ends -1 where there is no pipe to be had).
int continueWake[2] = {-1, -1};

// Written by the continue's handler: how many continues came, and the
// settings the terminal had at the last one (what a stop left, which a
// taking of the settings stopped half way may have written over). Read by
// the main flow with continues held.
volatile sig_atomic_t continues = 0;
termios settingsAtContinue{};
volatile sig_atomic_t settingsAtContinueRead = 0;

// The game's questions and the terminal's answers, and when the last
// question went out: changed by the signal handlers, and by the main flow
// only with the signals held (it takes in what it read with them held).
Answers answers{};
int64_t lastAskedMs = 0;

// What the main flow read last, and whether it is still to be taken in.
unsigned char inputRead[INPUT_READ_SIZE];
volatile sig_atomic_t inputReadPending = 0;
int64_t oldestOwedAskedMs = 0;  // at the latest: when more than one is owed, the last one's time

// ------------------------------------------------------ the terminal's state

termios GameMode(termios settings, bool controllingTerminal) {
    // IEXTEN off too: where it is on, Ctrl+O would throw the frames away and
    // Ctrl+V would turn the next Ctrl+C into a byte.
    settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
    // NOFLSH: Ctrl+C, Ctrl+\ and Ctrl+Z would otherwise throw away all
    // output the terminal has not read yet, a keyboard-flag push among it,
    // whose pop would then go out alone.
    settings.c_lflag |= NOFLSH;
    if (!controllingTerminal) {
        // Ctrl+C would signal another session's job, or nobody: let it
        // reach the game.
        settings.c_lflag &= static_cast<tcflag_t>(~ISIG);
    }
    // A read returns at once with what is there, none at all included: the
    // game reads only what a wait said was there, but where it has no
    // reader of its own it reads the standard input it shares with the
    // shell, which it must not make non-blocking (the shell would find it
    // so), and another reader of the terminal may take the bytes between
    // the wait and the read.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    return settings;
}

// Async-signal-safe: true when another process group has the terminal the
// game uses (a terminal that is not ours to ask says nothing).
bool InBackground() {
    const pid_t group = getpgrp();
    for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
        if (fd == STDIN_FILENO ? !facts.inputIsTerminal : !facts.outputIsTerminal) {
            continue;
        }
        const pid_t foreground = tcgetpgrp(fd);
        if (foreground != -1 && foreground != group) {
            return true;
        }
    }
    return false;
}

// Async-signal-safe: the game's own mode is still in force, so nobody has
// set the terminal up since the game last did.
bool GameModeInForce() {
    termios now{};
    return holding[SETTINGS].taken && tcgetattr(STDIN_FILENO, &now) == 0 && SameSettings(now, gameSettings);
}

// Async-signal-safe: output stopped with Ctrl+S would hold the giving back
// up until Ctrl+Q: start it again. Turning flow control off restarts it
// (tcflow(TCOON) only undoes tcflow(TCOOFF) on some systems); the setting
// is put back at once.
void RestartOutput() {
    termios settings{};
    if (tcgetattr(STDOUT_FILENO, &settings) == 0 && (settings.c_iflag & IXON) != 0) {
        termios flowing = settings;
        flowing.c_iflag &= static_cast<tcflag_t>(~IXON);
        tcsetattr(STDOUT_FILENO, TCSANOW, &flowing);
        tcsetattr(STDOUT_FILENO, TCSANOW, &settings);
    }
    tcflow(STDOUT_FILENO, TCOON);
}

// Async-signal-safe: one answer to the game's questions, counted.
KeysFollowing TakeInAnswer(InputEvent reply) {
    const KeysFollowing keys = AnswerCame(answers, reply);
    oldestOwedAskedMs = lastAskedMs;
    return keys;
}

// Async-signal-safe: the answers among the terminal's bytes, taken in as
// they come, a sequence cut in two carried from one call to the next. The
// decoder (input_decoder.h) knows the same sequences, but makes its events
// in a vector, and a signal handler may not allocate.
struct AnswerScan {
    enum { GROUND, ESCAPE, CSI } mode;
    size_t length;     // parameter bytes so far
    bool reply;        // the first of them was '?'
    bool firstNumber;  // still in the first number after it
    uint32_t number;   // that number
};

void ScanAnswers(AnswerScan& scan, const unsigned char* bytes, size_t length) {
    const uint32_t NUMBER_CAP = 100000;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char byte = bytes[i];
        if (byte == 0x1b) {
            scan.mode = AnswerScan::ESCAPE;
        } else if (scan.mode == AnswerScan::ESCAPE) {
            scan = AnswerScan{byte == '[' ? AnswerScan::CSI : AnswerScan::GROUND, 0, false, false, 0};
        } else if (scan.mode == AnswerScan::CSI) {
            if (byte >= 0x40 && byte <= 0x7e) {
                if (scan.reply && (byte == 'u' || byte == 'c')) {
                    const InputKey key = byte == 'u' ? InputKey::KeyboardFlagsReply : InputKey::DeviceAttributesReply;
                    TakeInAnswer(InputEvent{key, KeyAction::Press, scan.number});
                }
                scan.mode = AnswerScan::GROUND;
            } else if (byte < 0x20 || byte > 0x3f) {
                scan.mode = AnswerScan::GROUND;
            } else if (scan.length++ == 0) {
                scan.reply = byte == '?';
                scan.firstNumber = scan.reply;
            } else if (scan.firstNumber && byte >= '0' && byte <= '9') {
                scan.number = scan.number < NUMBER_CAP ? scan.number * 10 + (byte - '0') : scan.number;
            } else {
                scan.firstNumber = false;
            }
        }
    }
}

// ------------------------------------------------------ the table

struct PartRule {
    bool (*take)();
    bool (*giveBack)();
    // Taken again after every continue: taking it twice is harmless, and a
    // stop may have undone it (the shell sets its own mode).
    bool retakeOnContinue;
    // The bytes that take it, where it is taken by writing ("": otherwise).
    std::string_view takeBytes;
    // Called once the terminal has the whole of them (null: nothing to do).
    void (*sentWhole)();
};

const PartRule& RuleOf(Part part);

// Whether the terminal has the whole of the part's taking.
bool Whole(Part part) {
    const std::string_view bytes = RuleOf(part).takeBytes;
    return bytes.empty() ? holding[part].taken != 0 : static_cast<size_t>(holding[part].sent) >= bytes.size();
}

// In the main flow, taking: whether the terminal may be changed now. Not
// from the background (the walk is to go on once in the foreground again),
// nor with an ending signal waiting to act: the walk stops, and the signal
// acts the moment the signals are let in again. A stop the game never saw
// may fall in any taking; continued with an ending signal (a shell's kill
// of a stopped job), it is not stopped again, and ends.
bool MayTakeNow() {
    if (InBackground()) {
        takeAgain = 1;
        return false;
    }
    return !EndingSignalPending();
}

// ------------------------------------------------------ writing to the terminal

// Taking, in the main flow with the signals held: the rest of the part's
// bytes, as much as the terminal takes now; never waits. True when all of
// them went out. What went out is counted at once, so that a handler giving
// the part back knows what the terminal has of it.
bool SendNow(Part part) {
    const std::string_view bytes = RuleOf(part).takeBytes;
    const size_t sent = static_cast<size_t>(holding[part].sent);
    if (sent >= bytes.size() || !MayTakeNow()) {
        return true;
    }
    long written = 0;
    if (ownWriter) {
        written = WriteNow(writer, bytes.substr(sent));
    } else if (WaitWritable(writer, 0, nullptr) == Readiness::Ready) {
        written = WriteNow(writer, bytes.substr(sent));  // the shared output: may block
    }
    if (written > 0) {
        holding[part].sent = static_cast<sig_atomic_t>(sent + static_cast<size_t>(written));
        holding[part].taken = 1;
    }
    if (!Whole(part)) {
        return false;
    }
    holding[part].retaking = 0;
    if (RuleOf(part).sentWhole != nullptr) {
        RuleOf(part).sentWhole();
    }
    return true;
}

// Giving back: waits as long as the terminal may still take the bytes, with
// the ending signals let in; false when it can take nothing more.
// Output paused with Ctrl+S while it waits (the key came with the signal,
// or after it) is started again at every look.
bool SendAll(std::string_view bytes) {
    const int64_t sharedDue = ownWriter ? -1 : MonotonicMs() + SHARED_OUTPUT_BOUND_MS;
    while (!bytes.empty()) {
        const Readiness ready = WaitWritable(writer, OUTPUT_LOOK_NS, &EndingSignalsLetIn());
        if (ready == Readiness::Failed) {
            return false;
        }
        if (ready == Readiness::TimedOut) {
            if (sharedDue >= 0 && MonotonicMs() >= sharedDue) {
                return false;
            }
            RestartOutput();
            continue;
        }
        const long written = ready == Readiness::Ready ? WriteNow(writer, bytes) : 0;
        if (written < 0) {
            return false;
        }
        if (ready == Readiness::Ready && written == 0) {
            WaitReadable(-1, ROOM_NAP_NS, &EndingSignalsLetIn());
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// Giving back a part taken by writing: a taking the terminal has only in
// part is finished first, so that what undoes it undoes a whole one.
bool SendUndo(Part part, std::string_view undo) {
    const std::string_view take = RuleOf(part).takeBytes;
    const size_t sent = static_cast<size_t>(holding[part].sent);
    const bool whole = sent >= take.size() || (sent == 0 && holding[part].retaking);
    if (!whole && !SendAll(take.substr(sent))) {
        return false;
    }
    holding[part].sent = static_cast<sig_atomic_t>(take.size());
    holding[part].retaking = 0;
    if (!whole && RuleOf(part).sentWhole != nullptr) {
        RuleOf(part).sentWhole();
    }
    if (!SendAll(undo)) {
        return false;
    }
    holding[part].sent = 0;
    return true;
}

// ------------------------------------------------------ each part, taken and given back
// A take runs in the main flow with the signals held, in the foreground,
// and never waits: true when the part is taken whole, false when the
// terminal takes no more for now (the rest is sent when it does). A giving
// back is async-signal-safe: true when the part is given back (or no longer
// the game's to give back), false when it is still owed.

// The settings found now are the ones to give back, unless they are still
// the game's own (a stop the game never saw left them so). A stop it never
// saw (SIGSTOP) can also fall between the look at them and their change,
// and the shell set its own mode meanwhile: the change has just written
// over that mode, which the continue's handler (let in while the game
// takes) read first.
bool SetGameMode() {
    sig_atomic_t seen = continues;
    termios now{};
    if (tcgetattr(STDIN_FILENO, &now) != 0) {
        return true;  // nothing to take
    }
    for (;;) {
        if (!holding[SETTINGS].taken || !SameSettings(now, gameSettings)) {
            foundSettings = now;
        }
        gameSettings = GameMode(foundSettings, facts.controllingTerminal);
        if (!MayTakeNow()) {
            return true;
        }
        if (tcsetattr(STDIN_FILENO, TCSANOW, &gameSettings) == 0) {
            holding[SETTINGS].taken = 1;
        }
        HeldSignals held;  // continues too, while their reading is copied
        if (continues == seen || !settingsAtContinueRead) {
            return true;
        }
        seen = continues;
        now = settingsAtContinue;
    }
}

// Given back only while the game's own mode is still in force: a mode set
// since (the shell's line editor, the player's stty while the game was
// stopped by a signal it never saw) is not ours to undo. That holds for a
// mode set while a stop fell between the look and the change, too: the
// continue's handler read it, and it is put back. Keys typed for the game
// are not left for the shell either way, while the input is ours.
bool RestoreFoundMode() {
    ContinuesLetIn continuesLetIn;
    const sig_atomic_t seen = continues;
    if (GameModeInForce()) {
        tcsetattr(STDIN_FILENO, TCSANOW, &foundSettings);
        HeldSignals held;  // continues too, while their reading is used
        if (continues != seen && settingsAtContinueRead && !SameSettings(settingsAtContinue, gameSettings)) {
            tcsetattr(STDIN_FILENO, TCSANOW, &settingsAtContinue);
        }
    }
    if (!InBackground()) {
        tcflush(STDIN_FILENO, TCIFLUSH);
    }
    return true;
}

// Taken with the keyboard flags: from then on the terminal may send keys in
// the game's form, and answers to its questions.
bool ExpectAnswers() {
    holding[FENCE].taken = 1;
    return true;
}

// Async-signal-safe: a question has gone out whole.
void QuestionAsked(bool aboutFlags) {
    lastAskedMs = MonotonicMs();
    if (!AnswersOwed(answers)) {
        oldestOwedAskedMs = lastAskedMs;
    }
    Asked(answers, aboutFlags);
}

void KeyboardQuestionAsked() {
    QuestionAsked(true);
}

// Given back after the pop: every answer owed is read, with whatever came
// before it, while the game's settings still hold. A terminal that reports
// releases is asked once more (found so meanwhile, too): its answer marks
// the end of what it sent before the pop, keys in the game's form among it.
// Read only in the foreground, where the input is ours; waited for until
// ANSWER_BOUND_MS after the last question (not at all where the terminal
// has let one go unanswered for longer), a second ending signal cutting it
// short.
bool ReadAnswers() {
    AnswerScan scan{};
    if (inputReadPending) {
        // Read by the main flow, not yet taken in: its answers count here
        // (the rest of the buffer is zeros, which hold none).
        ScanAnswers(scan, inputRead, sizeof inputRead);
        inputReadPending = 0;
        scan = AnswerScan{};
    }
    bool fenced = false;
    unsigned char bytes[256];
    const bool answering = !AnswersOwed(answers) || MonotonicMs() - oldestOwedAskedMs <= ANSWER_BOUND_MS;
    while (answering && facts.inputIsTerminal && !InBackground()) {
        if (!fenced && answers.form == KeyForm::Releases) {
            fenced = true;
            if (!SendAll(ATTRIBUTES_REQUEST)) {
                break;
            }
            QuestionAsked(false);
        }
        const int64_t left = lastAskedMs + ANSWER_BOUND_MS - MonotonicMs();
        if (!AnswersOwed(answers) || left <= 0) {
            break;
        }
        const int64_t waitNs = std::min(OUTPUT_LOOK_NS, left * NS_PER_MS);
        const Readiness ready = WaitReadable(reader, waitNs, &EndingSignalsLetIn());
        if (ready == Readiness::TimedOut) {
            RestartOutput();  // the question may wait behind a Ctrl+S
            continue;
        }
        if (ready == Readiness::Interrupted) {
            continue;
        }
        const long count = ready == Readiness::Ready ? ReadWaiting(reader, bytes, sizeof bytes) : 0;
        if (count < 0) {
            continue;  // nothing after all
        }
        if (count == 0) {
            break;
        }
        ScanAnswers(scan, bytes, static_cast<size_t>(count));
    }
    return true;
}

bool PushKeyboardFlags() {
    return SendNow(KEYBOARD_FLAGS);
}

bool PopKeyboardFlags() {
    return SendUndo(KEYBOARD_FLAGS, POP_KEYBOARD_FLAGS);
}

bool AskAboutFlags() {
    return SendNow(QUESTION);
}

// A question goes out whole: one cut short would leave the terminal inside
// a sequence. Its answer is read with the fence's.
bool FinishQuestion() {
    return SendUndo(QUESTION, "");
}

bool HideTheCursor() {
    return SendNow(CURSOR);
}

bool ShowTheCursor() {
    return SendUndo(CURSOR, SHOW_CURSOR);
}

// In the order of taking; given back in the opposite order. The question
// follows the push, so its answer tells the flags the push left in force;
// it is asked again after every continue (asked twice, it is answered
// twice). The answers are read while the game's settings still hold,
// after the pop.
const PartRule PARTS[PART_COUNT] = {
    /* SETTINGS */ {SetGameMode, RestoreFoundMode, true, "", nullptr},
    /* FENCE */ {ExpectAnswers, ReadAnswers, false, "", nullptr},
    /* KEYBOARD_FLAGS */ {PushKeyboardFlags, PopKeyboardFlags, false, PUSH_KEYBOARD_FLAGS, nullptr},
    /* QUESTION */ {AskAboutFlags, FinishQuestion, true, KEYBOARD_QUESTION, KeyboardQuestionAsked},
    /* CURSOR */ {HideTheCursor, ShowTheCursor, true, HIDE_CURSOR, nullptr},
};

const PartRule& RuleOf(Part part) {
    return PARTS[part];
}

// Async-signal-safe: gives one part back if taken. Bytes the terminal can
// no longer take leave it taken: still owed, to the next giving back.
void GiveBack(Part part) {
    if (holding[part].taken && PARTS[part].giveBack()) {
        holding[part].taken = 0;
    }
}

// In the main flow, with the signals held: takes every part wanted and not
// taken whole; just continued, also those a stop may have undone. False
// when the terminal takes no more for now: the walk is to go on once it
// does. Nothing is taken from the background: continues are let in, so
// that a stop the game never saw, falling between the look at who has the
// terminal and the taking, then `bg`, stops the game again at once (the
// continue's handler), before its taking goes out.
bool TakeWanted(bool afterContinue) {
    ContinuesLetIn continuesLetIn;
    for (int index = 0; index < PART_COUNT; ++index) {
        const Part part = static_cast<Part>(index);
        const PartRule& rule = PARTS[part];
        if (!holding[part].wanted) {
            continue;
        }
        const bool again = afterContinue && rule.retakeOnContinue;
        if (Whole(part) && !again) {
            continue;
        }
        if (!MayTakeNow()) {
            return true;
        }
        if (again && !rule.takeBytes.empty() && Whole(part)) {
            holding[part].retaking = 1;  // sent again, whole
            holding[part].sent = 0;
        }
        if (!rule.take()) {
            return false;
        }
    }
    return true;
}

// Async-signal-safe and idempotent: gives back every part taken, last taken
// first. The keyboard flags and the cursor are given back even from the
// background, or the shell would read every key in the game's form;
// terminals keep one flag stack per screen, so a push of another
// program's on top since cannot be told apart.
void GiveBackAll() {
    givingBackSinceMs = MonotonicMs();
    givingBack = 1;
    if (holding[KEYBOARD_FLAGS].taken || holding[QUESTION].taken || holding[CURSOR].taken) {
        RestartOutput();
    }
    for (int part = PART_COUNT - 1; part >= 0; --part) {
        GiveBack(static_cast<Part>(part));
    }
    givingBack = 0;
}

// An ending signal that came with the one being acted on (or with the end
// of the game) ends the game once the terminal is given back.
void EndIfDeferred() {
    if (deferredEnd) {
        ActAsByDefault(deferredEnd);
        _exit(128 + deferredEnd);
    }
}

// ------------------------------------------------------ signal handlers
// Only async-signal-safe calls in here. Each runs with every other signal
// held, on a stack of its own.

// Gives the terminal back, then ends the process by the same signal so
// that the parent sees the usual status. A second ending signal while the
// first still gives back (the terminal slow to take it) ends it at once.
void OnEndingSignal(int signalNumber) {
    if (givingBack) {
        if (MonotonicMs() - givingBackSinceMs < SECOND_SIGNAL_GRACE_MS) {
            deferredEnd = signalNumber;
            return;
        }
    } else {
        GiveBackAll();
    }
    ActAsByDefault(signalNumber);
    _exit(128 + signalNumber);  // only if the signal could not end it
}

// Ctrl+Z: give the terminal back and stop. Whoever continues the game, the
// main flow takes the terminal again once it is in the foreground. A
// continue that came while the terminal was being given back (a wrapper
// stopped at once, and was sent on with `bg`) stands for the stop that has
// not happened yet: the game goes on as continued.
void OnSuspend(int signalNumber) {
    const int savedErrno = errno;
    GiveBackAll();
    EndIfDeferred();
    takeAgain = 1;
    screenChanged = 1;
    if (!ContinuePending()) {
        ActAsByDefault(signalNumber);  // stops here until continued
    }
    errno = savedErrno;
}

// Continued, by fg, bg, kill -CONT, after a stop the game never saw
// (SIGSTOP, a debugger) as much as after its own. In the background it
// stops again at once, its whole process group as the kernel stops a job
// (the stop signal is held here and acts as this handler returns), before
// the main flow can write another byte over the shell's screen.
void OnContinue(int) {
    const int savedErrno = errno;
    takeAgain = 1;
    screenChanged = 1;
    if (continueWake[1] >= 0) {
        const ssize_t woken = write(continueWake[1], "c", 1);
        (void)woken;  // full: a wake is waiting already
    }
    if (InBackground() && !EndingSignalPending()) {
        kill(0, SIGTTOU);
    }
    settingsAtContinueRead = tcgetattr(STDIN_FILENO, &settingsAtContinue) == 0;
    ++continues;
    errno = savedErrno;
}

void OnResize(int) {
    screenChanged = 1;
}

// ------------------------------------------------------ the facts

bool DumbTerminal() {
    const char* term = std::getenv("TERM");
    return term != nullptr && std::strcmp(term, "dumb") == 0;
}

bool SameTerminal() {
    struct stat input{};
    struct stat output{};
    return facts.inputIsTerminal && facts.outputIsTerminal && fstat(STDIN_FILENO, &input) == 0 &&
           fstat(STDOUT_FILENO, &output) == 0 && input.st_rdev == output.st_rdev;
}

// Whether the descriptor is the controlling terminal of the game's session:
// only that one tells its foreground process group (any other fails with
// ENOTTY). Asked this way rather than by its session (tcgetsid), which
// qemu-user gets wrong.
bool Controlling(int fd) {
    return tcgetpgrp(fd) != -1;
}

void FindFacts() {
    facts.inputIsTerminal = isatty(STDIN_FILENO) == 1;
    facts.outputIsTerminal = isatty(STDOUT_FILENO) == 1;
    facts.outputTakesControls = facts.outputIsTerminal && !DumbTerminal();
    facts.controllingTerminal = facts.inputIsTerminal && Controlling(STDIN_FILENO);
    facts.oneTerminal = SameTerminal() && facts.outputTakesControls;
    // Only the foreground of the terminal resized hears of it, and only a
    // controlling terminal has a foreground the game can be in.
    facts.resizeSignalled = facts.outputIsTerminal && Controlling(STDOUT_FILENO);
}

// A terminal the game's session no longer controls (the shell that owned it
// is gone) makes no signals for it: Ctrl+C comes as a byte from then on,
// and resizes must be looked for.
void LookForLostControl() {
    facts.controllingTerminal = facts.controllingTerminal && Controlling(STDIN_FILENO);
    facts.resizeSignalled = facts.resizeSignalled && Controlling(STDOUT_FILENO);
}

// ------------------------------------------------------ job control

// Waits until the game is in the foreground, stopped as the kernel stops a
// background job that wants its terminal: the whole process group, so that
// a wrapper between the game and the shell stops too and the shell sees
// the job stopped. Nothing of the terminal is touched meanwhile.
void WaitForForeground() {
    while (InBackground()) {
        kill(0, SIGTTOU);
        if (InBackground()) {
            // Stop signals do not stop an orphaned process group.
            const timespec moment = TimespecOfNs(BACKGROUND_CHECK_MS * NS_PER_MS);
            nanosleep(&moment, nullptr);
        }
    }
}

// Where resizes are not signalled: the window's size, to tell a resize by.
winsize WindowNow() {
    winsize size{};
    if (facts.outputIsTerminal) {
        ioctl(STDOUT_FILENO, TIOCGWINSZ, &size);
    }
    return size;
}

bool ResizedUnsignalled() {
    if (facts.resizeSignalled || !facts.outputIsTerminal) {
        return false;
    }
    const winsize size = WindowNow();
    return size.ws_col != lastSize.ws_col || size.ws_row != lastSize.ws_row;
}

}  // namespace

// ------------------------------------------------------------- interface

void TakeOwnership() {
    FindFacts();
    lastSize = WindowNow();
    if (facts.outputTakesControls) {
        const int own = OpenOwnDescriptor(STDOUT_FILENO, O_WRONLY);
        ownWriter = own >= 0;
        writer = ownWriter ? own : STDOUT_FILENO;
    }
    if (facts.inputIsTerminal) {
        const int own = OpenOwnDescriptor(STDIN_FILENO, O_RDONLY);
        reader = own >= 0 ? own : STDIN_FILENO;
    }
    const bool jobControl = facts.inputIsTerminal || facts.outputIsTerminal;
    if (jobControl) {
        OpenWakePipe(continueWake);
    }
    InstallSignalHandlers(SignalHandlers{OnEndingSignal, OnSuspend, OnContinue, OnResize}, jobControl,
                          facts.controllingTerminal);
    holding[SETTINGS].wanted = facts.inputIsTerminal ? 1 : 0;
    // Started in the background, the game waits to be brought forward
    // before it takes anything.
    takeAgain = 1;
    TakeTerminalIfContinued();
    screenChanged = 0;
    keysLost = 0;
}

const TerminalFacts& Facts() {
    return facts;
}

int InputFd() {
    return reader;
}

namespace {

// A take the terminal did not take whole: waits until it may take more,
// with every signal let in.
void WaitForRoom(const HeldSignals& held) {
    if (WaitWritable(writer, -1, LetIn(held)) == Readiness::Ready) {
        WaitReadable(-1, ROOM_NAP_NS, LetIn(held));
    }
}

}  // namespace

void TakeTerminalIfContinued() {
    while (takeAgain) {
        WaitForForeground();
        HeldSignals held;
        if (InBackground()) {
            continue;  // sent back meanwhile
        }
        takeAgain = 0;
        DropPendingContinue();
        LookForLostControl();
        if (!TakeWanted(true)) {
            // The terminal takes no more for now: waited for with every
            // signal let in, then the walk goes on from where it stopped.
            takeAgain = 1;
            WaitForRoom(held);
        } else if (!takeAgain) {
            keysLost = 1;
        }
    }
}

namespace {

// Wants the parts from `first` to `last` from now on, and takes them at
// once: in the foreground, and as fast as the terminal takes them, with
// every signal let in while it does not.
void TakeNow(Part first, Part last) {
    for (;;) {
        TakeTerminalIfContinued();
        HeldSignals held;
        for (int part = first; part <= last; ++part) {
            holding[part].wanted = 1;
        }
        if (takeAgain) {
            continue;
        }
        if (TakeWanted(false)) {
            return;
        }
        WaitForRoom(held);
    }
}

}  // namespace

void TakeKeyboardFlags() {
    if (facts.oneTerminal) {
        TakeNow(FENCE, QUESTION);
    }
}

void TakeCursor() {
    if (facts.outputTakesControls) {
        TakeNow(CURSOR, CURSOR);
    }
}

unsigned char* StartInputRead() {
    std::memset(inputRead, 0, sizeof inputRead);
    inputReadPending = 1;
    return inputRead;
}

bool InputTakenIn() {
    const bool pending = inputReadPending != 0;
    inputReadPending = 0;
    return pending;
}

KeysFollowing NoteAnswer(InputEvent reply) {
    return TakeInAnswer(reply);
}

bool RetakePending() {
    return takeAgain != 0;
}

bool ScreenChangePending() {
    return screenChanged || ResizedUnsignalled();
}

bool ScreenChanged() {
    if (ResizedUnsignalled()) {
        lastSize = WindowNow();
        screenChanged = 1;
    }
    if (!screenChanged) {
        return false;
    }
    screenChanged = 0;
    return true;
}

bool KeysMayBeLost() {
    if (!keysLost) {
        return false;
    }
    keysLost = 0;
    return true;
}

Readiness WaitForInput(int fd, int64_t timeoutNs) {
    // Where resizes are not signalled, the window is looked at now and then;
    // where continues cannot wake the wait, it looks for them as often.
    const bool looking = (!facts.resizeSignalled && facts.outputIsTerminal) || continueWake[0] < 0;
    const int64_t deadline = timeoutNs < 0 ? -1 : MonotonicNs() + timeoutNs;
    for (;;) {
        if (ScreenChangePending() || takeAgain) {
            return Readiness::Interrupted;
        }
        const int64_t left = deadline < 0 ? -1 : std::max<int64_t>(deadline - MonotonicNs(), 0);
        const bool look = looking && (left < 0 || left > RESIZE_LOOK_NS);
        const Readiness ready = WaitReadableOrWoken(fd, continueWake[0], look ? RESIZE_LOOK_NS : left, &InputWaitMask());
        if (ready != Readiness::TimedOut || !look) {
            return ready;
        }
    }
}

void GiveTerminalBack() {
    HeldSignals held;
    for (Holding& part : holding) {
        part.wanted = 0;
    }
    GiveBackAll();
    EndIfDeferred();
}

void EndAsBySignal(int signalNumber) {
    HeldSignals held;
    GiveBackAll();
    ActAsByDefault(signalNumber);
    _exit(128 + signalNumber);  // only if the signal could not end it
}
