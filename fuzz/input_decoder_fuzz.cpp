// Fuzz target for the input decoder: any bytes, split at any point, must
// decode without fault to the same events as when read whole.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "console/input_decoder.h"
#include "console/key_tracker.h"

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool SameEvents(const std::vector<InputEvent>& a, const std::vector<InputEvent>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].key != b[i].key || a[i].action != b[i].action || a[i].flags != b[i].flags) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks where the second read begins.
    const size_t split = data[0] % size;
    const uint8_t* bytes = data + 1;
    const size_t length = size - 1;
    const size_t cut = split < length ? split : length;

    InputDecoder whole{};
    std::vector<InputEvent> wholeEvents;
    DecodeInput(whole, bytes, length, wholeEvents);

    InputDecoder pieces{};
    std::vector<InputEvent> pieceEvents;
    DecodeInput(pieces, bytes, cut, pieceEvents);
    DecodeInput(pieces, bytes + cut, length - cut, pieceEvents);

    Require(SameEvents(wholeEvents, pieceEvents));
    Require(SequencePending(whole) == SequencePending(pieces));

    FinishPendingInput(whole, wholeEvents);
    Require(!SequencePending(whole));
    // Never more events than bytes: every event consumes at least one.
    Require(wholeEvents.size() <= length);

    // Any input in any form: held keys follow the events, answers count
    // only as asked, and an exact sample reports the keys that are down.
    KeyTracker tracker{};
    Answers answers{};
    Asked(answers, (data[0] & 1) != 0);
    for (const InputEvent& event : wholeEvents) {
        if (event.key == InputKey::KeyboardFlagsReply || event.key == InputKey::DeviceAttributesReply) {
            FollowKeyForm(tracker, AnswerCame(answers, event));
        } else {
            TrackKeyEvent(tracker, event);
        }
    }
    Require(answers.read <= answers.asked);
    Require(!tracker.exact || answers.form == KeyForm::Releases);
    const bool leftDown = tracker.leftDown;
    const bool rightDown = tracker.rightDown;
    const bool seen = tracker.leftSeen || tracker.rightSeen;
    const SteeringInput input = SampleSteering(tracker);
    Require(!tracker.exact || seen || (input.leftHeld == leftDown && input.rightHeld == rightDown));
    return 0;
}
