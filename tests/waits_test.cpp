// The waits around the race, on the recording console's clock: when the
// game-over screen's key counts, and the wait for a window with room.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/screens.h"
#include "game/waits.h"
#include "testing/terminal_text.h"
#include "tests/recording_console.h"

namespace {

// ------------------------------------------------------------ final key

struct KeyWaitCase {
    const char* name;
    int64_t lastInputBeforeMs;  // how long before the screen input last came
    std::vector<ScriptedInput> inputs;
    int64_t endsAtMs;           // after the screen appeared
    size_t inputsTaken;         // the one that ended the wait is the last
    bool byKey;                 // a key ended it, not the end of input
};

// Failure messages show the case's name, not its bytes.
void PrintTo(const KeyWaitCase& value, std::ostream* out) {
    *out << value.name;
}

class FinalKey : public ::testing::TestWithParam<KeyWaitCase> {};

TEST_P(FinalKey, EndsOnlyOnANewPressAfterTheDiscard) {
    const KeyWaitCase& c = GetParam();
    ResetRecording();
    const int64_t shown = Recording().clockMs;
    Recording().lastInputMs = shown - c.lastInputBeforeMs;
    Recording().inputs = c.inputs;
    EXPECT_EQ(WaitForNewKey(40), c.byKey);
    EXPECT_EQ(Recording().clockMs - shown, c.endsAtMs);
    EXPECT_EQ(Recording().inputsRead, c.inputsTaken);
    // Drawn again once for every change.
    size_t changes = 0;
    for (size_t input = 0; input < Recording().inputsRead; ++input) {
        changes += c.inputs[input].input == ConsoleInput::ScreenChanged ? 1 : 0;
    }
    EXPECT_EQ(CountOf(Recording().output, GameOverText(40)), changes);
}

using In = ConsoleInput;

INSTANTIATE_TEST_SUITE_P(
    Cases, FinalKey,
    ::testing::Values(
        KeyWaitCase{"QuietPlayerPressesAfterTheMinimum", 60000, {{600, In::KeyPress}}, 600, 1, true},
        KeyWaitCase{"PressDuringTheMinimumIsDiscarded",
                    60000,
                    {{200, In::KeyPress}, {800, In::KeyPress}},
                    1000, 2, true},
        // A plain terminal: the arrow pressed 100 ms before the crash
        // repeats from 660 ms after it went down, as presses.
        KeyWaitCase{"AutorepeatOfAKeyHeldAtTheCrashIsDiscarded",
                    100,
                    {{560, In::KeyPress}, {33, In::KeyPress}, {33, In::KeyPress}, {1000, In::KeyPress}},
                    1626, 4, true},
        KeyWaitCase{"ReleasesAndRepeatsNeverEndIt",
                    60000,
                    {{700, In::Activity}, {100, In::Activity}, {2000, In::KeyPress}},
                    2800, 3, true},
        // Once over, the discard stays over: a key let go, then one pressed.
        KeyWaitCase{"InputAfterTheDiscardDoesNotStartItAgain",
                    60000,
                    {{1000, In::Activity}, {100, In::KeyPress}},
                    1100, 2, true},
        KeyWaitCase{"EndOfInputEndsItAtOnce", 60000, {{100, In::Closed}}, 100, 1, false},
        KeyWaitCase{"EndOfInputAfterTheDiscard", 60000, {{3000, In::Closed}}, 3000, 1, false},
        // Continued long after the screen appeared: the Enter that ran
        // `fg` comes just after (a terminal that reports releases sends
        // its release as a plain Enter) and is discarded as at the start.
        KeyWaitCase{"PressJustAfterAContinueIsDiscarded",
                    60000,
                    {{5000, In::ScreenChanged}, {50, In::KeyPress}, {800, In::KeyPress}},
                    5850, 3, true},
        // ...and the input must be quiet again for DISCARD_QUIET_MS.
        KeyWaitCase{"AfterAContinueTheInputMustBeQuietAgain",
                    60000,
                    {{5000, In::ScreenChanged}, {400, In::Activity}, {300, In::Activity}, {700, In::KeyPress},
                     {760, In::KeyPress}},
                    7160, 5, true},
        // A change while still discarding starts the discard over.
        KeyWaitCase{"AChangeDuringTheDiscardStartsItOver",
                    60000,
                    {{300, In::ScreenChanged}, {400, In::KeyPress}, {800, In::KeyPress}},
                    1500, 3, true},
        KeyWaitCase{"EndOfInputAfterAContinue",
                    60000,
                    {{5000, In::ScreenChanged}, {100, In::Closed}},
                    5100, 2, false}),
    [](const ::testing::TestParamInfo<KeyWaitCase>& info) { return std::string(info.param.name); });

TEST(FinalKeyWait, DrawsTheScreenAgainAfterAChange) {
    ResetRecording();
    Recording().lastInputMs = -60000;
    Recording().inputs = {{100, In::ScreenChanged}, {1000, In::ScreenChanged}, {600, In::KeyPress}};
    EXPECT_TRUE(WaitForNewKey(40));
    EXPECT_EQ(CountOf(Recording().output, GameOverText(40)), 2u);
    EXPECT_EQ(Recording().inputsRead, 3u);
    EXPECT_EQ(Recording().calls.back(), "AwaitInput -1 KeyPress");
}

// ------------------------------------------------------------ window size

TEST(WaitForRoom, ReturnsAtOnceWhenItFitsOrTheSizeIsUnknown) {
    for (const auto& sizes : std::vector<std::vector<std::pair<int32_t, int32_t>>>{{}, {{46, 26}}, {{200, 60}}}) {
        SCOPED_TRACE(sizes.empty() ? std::string("unknown")
                                   : std::to_string(sizes[0].first) + "x" + std::to_string(sizes[0].second));
        ResetRecording();
        Recording().windowSizes = sizes;
        WaitForRoom(FrameNeeds());
        EXPECT_EQ(Recording().output, "");
        EXPECT_EQ(Recording().inputsRead, 0u);
    }
}

TEST(WaitForRoom, SaysSoUntilTheWindowGrowsAndAgainForEachNewSize) {
    ResetRecording();
    // Two looks at 45x26 (one column short), then 80x25 (one row short),
    // the same after a resume, then room.
    Recording().windowSizes = {{45, 26}, {45, 26}, {80, 25}, {80, 25}, {80, 30}};
    Recording().inputs = {{100, In::KeyPress}, {30, In::ScreenChanged}, {30, In::ScreenChanged}, {30, In::ScreenChanged}};
    WaitForRoom(FrameNeeds());
    const std::string& out = Recording().output;
    const ScreenSize needed{46, 26};
    EXPECT_EQ(CountOf(out, TooSmallText(needed, 45, 26)), 1u) << out;
    EXPECT_EQ(CountOf(out, TooSmallText(needed, 80, 25)), 2u) << out;
    EXPECT_EQ(CountOf(out, "Za male okno"), 3u) << out;
    EXPECT_EQ(Recording().windowSizesRead, 5u);
}

}  // namespace
