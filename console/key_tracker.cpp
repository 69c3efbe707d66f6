#include "console/key_tracker.h"

namespace {

// Keyboard flag 2: key release events are reported.
const uint32_t REPORT_RELEASES_FLAG = 2;

}  // namespace

void Asked(Answers& answers, bool aboutFlags) {
    ++answers.asked;
    if (aboutFlags) {
        answers.flagsAnswer = answers.asked;
        answers.flagsReplied = false;
    }
}

bool AnswersOwed(const Answers& answers) {
    return answers.read < answers.asked;
}

KeysFollowing AnswerCame(Answers& answers, InputEvent reply) {
    if (reply.key == InputKey::KeyboardFlagsReply) {
        // The last flags question's answer comes just before the attributes
        // answer that closes it, every earlier answer read.
        if (answers.flagsReplied || answers.read + 1 != answers.flagsAnswer) {
            return KeysFollowing::Unchanged;
        }
        answers.flagsReplied = true;
        answers.form = (reply.flags & REPORT_RELEASES_FLAG) != 0 ? KeyForm::Releases : KeyForm::Plain;
        return answers.form == KeyForm::Releases ? KeysFollowing::WithReleases : KeysFollowing::Plain;
    }
    if (reply.key != InputKey::DeviceAttributesReply || !AnswersOwed(answers)) {
        return KeysFollowing::Unchanged;
    }
    ++answers.read;
    if (answers.read == answers.flagsAnswer && !answers.flagsReplied) {
        answers.form = KeyForm::Plain;  // the flags question went unanswered: unknown to the terminal
        return KeysFollowing::Plain;
    }
    return KeysFollowing::Unchanged;
}

void FollowKeyForm(KeyTracker& tracker, KeysFollowing keys) {
    if (keys == KeysFollowing::Unchanged) {
        return;
    }
    const bool exact = keys == KeysFollowing::WithReleases;
    if (exact && !tracker.exact) {
        ForgetHeldKeys(tracker);
    }
    tracker.exact = exact;
}

void ForgetHeldKeys(KeyTracker& tracker) {
    tracker.leftDown = false;
    tracker.rightDown = false;
}

void TrackKeyEvent(KeyTracker& tracker, InputEvent event) {
    if (event.key == InputKey::FocusOut) {
        ForgetHeldKeys(tracker);  // a release made in another window never reaches us
        return;
    }
    if (!tracker.exact && event.action != KeyAction::Press) {
        return;
    }
    const bool down = event.action != KeyAction::Release;
    const bool plainPress = down && !tracker.exact;
    switch (event.key) {
    case InputKey::Left:
        tracker.leftDown = down;
        tracker.leftSeen = tracker.leftSeen || plainPress;
        break;
    case InputKey::Right:
        tracker.rightDown = down;
        tracker.rightSeen = tracker.rightSeen || plainPress;
        break;
    default:
        break;
    }
}

SteeringInput SampleSteering(KeyTracker& tracker) {
    SteeringInput input{};
    if (tracker.exact) {
        // A press seen is one that came in the plain form, before the
        // terminal's answer in this same tick: it counts once.
        input.leftHeld = tracker.leftDown || tracker.leftSeen;
        input.rightHeld = tracker.rightDown || tracker.rightSeen;
    } else {
        input.leftHeld = tracker.leftSeen;
        input.rightHeld = tracker.rightSeen;
    }
    tracker.leftSeen = false;
    tracker.rightSeen = false;
    return input;
}
