// Held keys and the key form, as the terminal's answers and keys come.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/key_tracker.h"

namespace {

// One thing that happens between two samples.
struct Step {
    enum What { Key, AskFlags, AskFence, Continue } what;
    InputEvent event;  // Key: a key or an answer
};

const Step LEFT{Step::Key, {InputKey::Left, KeyAction::Press, 0}};
const Step LEFT_REPEAT{Step::Key, {InputKey::Left, KeyAction::Repeat, 0}};
const Step LEFT_UP{Step::Key, {InputKey::Left, KeyAction::Release, 0}};
const Step RIGHT{Step::Key, {InputKey::Right, KeyAction::Press, 0}};
const Step RIGHT_UP{Step::Key, {InputKey::Right, KeyAction::Release, 0}};
const Step OTHER_UP{Step::Key, {InputKey::Other, KeyAction::Release, 0}};
const Step FOCUS_OUT{Step::Key, {InputKey::FocusOut, KeyAction::Press, 0}};
const Step FLAGS_RELEASES{Step::Key, {InputKey::KeyboardFlagsReply, KeyAction::Press, 2}};
const Step FLAGS_NONE{Step::Key, {InputKey::KeyboardFlagsReply, KeyAction::Press, 0}};
const Step ATTRIBUTES{Step::Key, {InputKey::DeviceAttributesReply, KeyAction::Press, 0}};
const Step ASK{Step::AskFlags, {}};
const Step FENCE{Step::AskFence, {}};
// Continued after a stop: the flags were given back meanwhile, and the
// question is asked again.
const Step CONTINUE{Step::Continue, {}};

struct TrackCase {
    const char* name;
    std::vector<std::vector<Step>> ticks;  // what happens before each sample
    std::string samples;                   // per sample: '-' none, 'L', 'R', 'B' both
    KeyForm form;                          // what the terminal is known to do at the end
};

class Tracking : public ::testing::TestWithParam<TrackCase> {};

TEST_P(Tracking, SamplesAsTheAnswersAllow) {
    KeyTracker tracker{};
    Answers answers{};
    std::string samples;
    for (const std::vector<Step>& tick : GetParam().ticks) {
        for (const Step& step : tick) {
            switch (step.what) {
            case Step::AskFlags:
                Asked(answers, true);
                break;
            case Step::AskFence:
                Asked(answers, false);
                break;
            case Step::Continue:
                ForgetHeldKeys(tracker);
                tracker.exact = false;
                Asked(answers, true);
                break;
            case Step::Key:
                if (step.event.key == InputKey::KeyboardFlagsReply ||
                    step.event.key == InputKey::DeviceAttributesReply) {
                    FollowKeyForm(tracker, AnswerCame(answers, step.event));
                } else {
                    TrackKeyEvent(tracker, step.event);
                }
                break;
            }
        }
        const SteeringInput input = SampleSteering(tracker);
        samples += input.leftHeld ? (input.rightHeld ? 'B' : 'L') : (input.rightHeld ? 'R' : '-');
    }
    EXPECT_EQ(samples, GetParam().samples);
    EXPECT_EQ(static_cast<int>(answers.form), static_cast<int>(GetParam().form));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Tracking,
    ::testing::Values(
        // A plain terminal: a press or autorepeat since the last sample
        // counts once (its autorepeat is the press again).
        TrackCase{"PlainTapMovesOnce", {{ASK, ATTRIBUTES, LEFT}, {}, {}}, "L--", KeyForm::Plain},
        TrackCase{"PlainAutorepeatKeepsMoving", {{ASK, ATTRIBUTES, LEFT}, {LEFT, LEFT}, {LEFT}, {}}, "LLL-",
                  KeyForm::Plain},
        TrackCase{"PlainBothArrows", {{ASK, ATTRIBUTES, LEFT, RIGHT}}, "B", KeyForm::Plain},
        // A terminal that knows the flags but does not report releases.
        TrackCase{"FlagsWithoutReleasesArePlain", {{ASK, FLAGS_NONE, ATTRIBUTES, LEFT}, {}}, "L-", KeyForm::Plain},
        // Known to report releases from the start: down from press to release.
        TrackCase{"HeldFromTheFirstKey", {{ASK, FLAGS_RELEASES, ATTRIBUTES, LEFT}, {}, {}, {LEFT_UP}, {}}, "LLL--",
                  KeyForm::Releases},
        TrackCase{"ExactTapBetweenSamplesIsNothing", {{ASK, FLAGS_RELEASES, ATTRIBUTES}, {LEFT, LEFT_UP}, {}}, "---",
                  KeyForm::Releases},
        TrackCase{"ExactBothHeld", {{ASK, FLAGS_RELEASES, ATTRIBUTES, LEFT}, {RIGHT}, {LEFT_UP}, {RIGHT_UP}}, "LBR-",
                  KeyForm::Releases},
        TrackCase{"ExactFocusLossReleases", {{ASK, FLAGS_RELEASES, LEFT, RIGHT}, {FOCUS_OUT}, {}}, "B--",
                  KeyForm::Releases},
        // Before the answer, keys are plain: a press counts once, and is
        // not held on after the answer (no release follows it).
        TrackCase{"PressBeforeTheAnswerCountsOnce", {{ASK, RIGHT, FLAGS_RELEASES, ATTRIBUTES}, {}, {}}, "R--",
                  KeyForm::Releases},
        TrackCase{"UnansweredTerminalIsPlain", {{ASK, LEFT}, {}, {LEFT_REPEAT, LEFT_UP}, {}}, "L---",
                  KeyForm::Unknown},
        // The form is kept over a continue, but the keys count as plain
        // until the terminal answers the question asked again.
        TrackCase{"ContinuedKeysPlainUntilAnswered",
                  {{ASK, FLAGS_RELEASES, ATTRIBUTES, LEFT}, {CONTINUE}, {RIGHT}, {}, {FLAGS_RELEASES, ATTRIBUTES, RIGHT},
                   {}, {RIGHT_UP}, {}},
                  "L-R-RR--", KeyForm::Releases},
        // Asked again before the first answer came: only the last
        // question's flags count, the first was asked under flags given
        // back since.
        TrackCase{"EarlierQuestionsAnswerDoesNotCount",
                  {{ASK, CONTINUE, FLAGS_RELEASES, ATTRIBUTES, LEFT}, {}, {FLAGS_RELEASES, ATTRIBUTES, LEFT}, {}},
                  "L-LL", KeyForm::Releases},
        // In a plain terminal, pasted text shaped like the protocol's
        // events or answers is no release, no repeat and no answer.
        TrackCase{"PasteInAPlainTerminal",
                  {{ASK, ATTRIBUTES}, {OTHER_UP, LEFT_REPEAT, LEFT_UP}, {FLAGS_RELEASES, ATTRIBUTES, LEFT}, {}},
                  "--L-", KeyForm::Plain},
        // A second answer to one question, and the fence's, change nothing.
        TrackCase{"ExtraAnswersChangeNothing",
                  {{ASK, FLAGS_RELEASES, ATTRIBUTES, ATTRIBUTES, LEFT}, {FENCE, ATTRIBUTES}, {LEFT_UP}},
                  "LL-", KeyForm::Releases}),
    [](const ::testing::TestParamInfo<TrackCase>& info) { return std::string(info.param.name); });

// Answers owed: every question's, however many come, never below none.
TEST(Answers, OwedUntilEachQuestionIsAnswered) {
    Answers answers{};
    EXPECT_FALSE(AnswersOwed(answers));
    Asked(answers, true);
    Asked(answers, false);
    const InputEvent attributes{InputKey::DeviceAttributesReply, KeyAction::Press, 0};
    AnswerCame(answers, attributes);
    EXPECT_TRUE(AnswersOwed(answers)) << "the fence's answer is still to come";
    AnswerCame(answers, attributes);
    EXPECT_FALSE(AnswersOwed(answers));
    AnswerCame(answers, attributes);  // a terminal that answers twice
    Asked(answers, false);
    EXPECT_TRUE(AnswersOwed(answers)) << "an extra answer stood in for one not asked yet";
}

}  // namespace
