#pragma once

// Held keys and the terminal's key form. Pure: no I/O, no clock, no
// globals, no allocation, so that a signal handler may call it and a test
// may play it alone.
//
// A terminal that reports key releases sends them only while the game's
// keyboard flags are pushed. The game asks, with the push, which flags are
// in force, and ends every question with a device attributes request,
// which every terminal answers, in order: the flags' answer tells the form
// of every key that follows it in the input, and an attributes answer with
// no flags' answer before it says the terminal knows no such flags. A key's
// shape alone never changes the form: a paste may hold any bytes.

#include <cstdint>

#include "console/input_decoder.h"
#include "console/steering_input.h"

// What the terminal is known to do with key releases.
enum class KeyForm : uint8_t {
    Unknown,   // not answered yet
    Plain,     // presses and autorepeats only
    Releases,  // reports releases while the game's flags are pushed
};

// The game's questions and the terminal's answers, counted in the order
// they go out and come in.
struct Answers {
    uint32_t asked;        // attributes requests the terminal has been sent whole
    uint32_t read;         // their answers read (never more than were asked)
    uint32_t flagsAnswer;  // which answer closes the last flags question (0: none asked)
    bool flagsReplied;     // that question's flags came
    KeyForm form;
};

// A question went out whole: the flags question with its attributes
// request (`aboutFlags`), or an attributes request alone.
void Asked(Answers& answers, bool aboutFlags);

// Answers are owed: asked and not read yet.
bool AnswersOwed(const Answers& answers);

// What an answer says of the keys that follow it in the input.
enum class KeysFollowing : uint8_t {
    Unchanged,     // nothing: not an answer to the game's last question
    Plain,         // presses and autorepeats, no releases
    WithReleases,  // each key from its press to its release
};

// Takes in one answer (a KeyboardFlagsReply or a DeviceAttributesReply
// event; anything else is Unchanged). Only the last flags question's answer
// counts: an earlier one was asked under flags given back since, and
// anything shaped like an answer with no question waiting (a paste, another
// program's answer, a second one) changes nothing.
KeysFollowing AnswerCame(Answers& answers, InputEvent reply);

// Which arrows count as held. In the exact form (keys come with their
// releases) each arrow is down from its press to its release; in the plain
// form only presses and autorepeats come, so an arrow counts as held for a
// sample when one arrived since the previous sample.
struct KeyTracker {
    bool exact;
    bool leftDown;
    bool rightDown;
    bool leftSeen;   // pressed in the plain form since the last sample
    bool rightSeen;
};

// The keys from here on come in the form given. Changed to exact, every
// arrow starts up: a press before was plain, and no release follows it.
void FollowKeyForm(KeyTracker& tracker, KeysFollowing keys);

// Every arrow up: its release may never come (focus lost, a stop).
void ForgetHeldKeys(KeyTracker& tracker);

// One key event. In the plain form a repeat or a release cannot come from
// the keyboard (pasted text, say) and moves nothing.
void TrackKeyEvent(KeyTracker& tracker, InputEvent event);

SteeringInput SampleSteering(KeyTracker& tracker);
