#include <algorithm>

#include <gtest/gtest.h>

#include "game/game_loop.h"
#include "game/drawing.h"
#include "game/screens.h"
#include "tests/console_contract.h"
#include "tests/recording_console.h"
#include "tests/scripted_random.h"

namespace {

// The calls without the text: what the loop does, in order.
std::vector<std::string> Skeleton() {
    std::vector<std::string> skeleton;
    for (const std::string& call : Recording().calls) {
        if (call.rfind("Write ", 0) != 0 && call != "Flush" && call.rfind("AwaitInput ", 0) != 0) {
            skeleton.push_back(call);
        }
    }
    return skeleton;
}

// The first obstacle (column 0) passes the car, the second (column 7)
// falls onto it: 20 + 18 ticks, one point award, one shortened pause.
class LoopRun : public ::testing::Test {
protected:
    void SetUp() override {
        ResetRecording();
        // Tick 1 steers right, tick 2 back left: the car ends where it began.
        Recording().steering = {{false, true}, {true, false}};
        SetRandomScript({0, 7});
        // A key closes the game-over screen once it takes keys.
        Recording().inputs = {{600, ConsoleInput::KeyPress}};
        exitStatus = RunGame(ScriptedRandom);
    }
    int exitStatus = -1;
};

// The stand-in the loop's tests run on keeps the contract the real
// consoles keep (posix_console_test.cpp holds the POSIX backend to it).
TEST(ConsoleContract, RecordingConsoleKeepsIt) {
    ResetRecording();
    const auto changeScreen = [] {
        // Whichever wait comes next sees the change at once.
        Recording().pauseCuts.push_back(0);
        Recording().inputs.push_back({0, ConsoleInput::ScreenChanged});
    };
    EXPECT_EQ(ConsoleContractFaults(changeScreen, true), std::vector<std::string>{});
}

TEST_F(LoopRun, RunsTheTicksInOrderAndEndsWithStatusZero) {
    // A window of unknown size is taken to fit; the first frame starts on a
    // blank screen.
    std::vector<std::string> want = {"OpenConsole", "HideCursor", "ClearScreen"};
    for (int tick = 1; tick <= 38; ++tick) {
        want.push_back("GoToXY 0 0");
        want.push_back("ReadSteering");
        // The tick that moves the first obstacle off the track already
        // pauses for the shortened time, as does the crash tick.
        want.push_back(tick < 20 ? "Pause 180" : "Pause 178");
    }
    want.insert(want.end(), {"ClearScreen", "CloseConsole"});
    EXPECT_EQ(Skeleton(), want);
    EXPECT_EQ(exitStatus, 0);
}

TEST(Loop, InputEndedBeforeAKeyIsNotAKeyClosingTheScreen) {
    ResetRecording();
    SetRandomScript({7});
    Recording().inputs = {{900, ConsoleInput::Closed}};
    EXPECT_EQ(RunGame(ScriptedRandom), 1);
    EXPECT_EQ(Recording().calls.back(), "CloseConsole");
}

TEST_F(LoopRun, DrawsEachFrameBeforeSamplingKeys) {
    const std::vector<std::string>& calls = Recording().calls;
    // Between every GoToXY and the following ReadSteering stands one whole frame.
    std::string frames;
    int framesSeen = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i] != "GoToXY 0 0") {
            continue;
        }
        std::string frame;
        size_t j = i + 1;
        for (; j < calls.size() && calls[j] != "ReadSteering"; ++j) {
            if (calls[j].rfind("Write ", 0) == 0) {
                frame += calls[j].substr(6);
            }
        }
        ASSERT_LT(j, calls.size());
        if (framesSeen == 0) {
            EXPECT_EQ(frame, FrameText(RaceAt(7, 0, 0)));
        } else if (framesSeen == 1) {
            // The second frame shows the first tick's steering.
            EXPECT_EQ(frame, FrameText(RaceAt(8, 0, 1)));
        }
        frames = frame;
        ++framesSeen;
    }
    EXPECT_EQ(framesSeen, 38);
    // No frame after the crash: the last one shows the obstacle above the car.
    EXPECT_EQ(frames, FrameText(RaceAt(7, 7, 17, 10, 178)));
}

TEST_F(LoopRun, ShowsGameOverFlushedBeforeTheWait) {
    const std::vector<std::string>& calls = Recording().calls;
    const std::string& output = Recording().output;
    const std::string gameOver = GameOverText(10);
    ASSERT_GE(output.size(), gameOver.size());
    EXPECT_EQ(output.substr(output.size() - gameOver.size()), gameOver);

    size_t wait = 0;
    while (wait < calls.size() && calls[wait].rfind("AwaitInput ", 0) != 0) {
        ++wait;
    }
    ASSERT_GE(wait, 3u);
    EXPECT_EQ(calls[wait - 1], "Flush");
    EXPECT_EQ(calls[wait - 2], "Write Nacisnij dowolny klawisz, aby zamknac...");
}

TEST(Loop, ClearsOnceAfterTheScreenChangedAndNeverElse) {
    ResetRecording();
    SetRandomScript({0, 7});
    // ScreenChanged is asked once before each frame: the third says yes.
    Recording().screenChanges = {false, false, true};
    RunGame(ScriptedRandom);
    const std::vector<std::string> skeleton = Skeleton();
    ASSERT_GE(skeleton.size(), 13u);
    const std::vector<std::string> head(skeleton.begin(), skeleton.begin() + 13);
    const std::vector<std::string> want = {
        "OpenConsole", "HideCursor", "ClearScreen",
        "GoToXY 0 0", "ReadSteering", "Pause 180",
        "GoToXY 0 0", "ReadSteering", "Pause 180",
        "ClearScreen", "GoToXY 0 0", "ReadSteering", "Pause 180"};
    EXPECT_EQ(head, want);
    size_t clears = 0;
    for (const std::string& call : skeleton) {
        clears += call == "ClearScreen" ? 1 : 0;
    }
    EXPECT_EQ(clears, 3u);  // before the race, after the change, before game over
}

TEST(Loop, WaitsForRoomBeforeTheBlankScreenOfTheFirstFrame) {
    ResetRecording();
    SetRandomScript({7});
    Recording().windowSizes = {{80, 25}, {80, 30}};
    Recording().inputs = {{40, ConsoleInput::ScreenChanged}};
    RunGame(ScriptedRandom);
    const std::vector<std::string>& calls = Recording().calls;
    const auto firstFrame = std::find(calls.begin(), calls.end(), "GoToXY 0 0");
    ASSERT_NE(firstFrame, calls.end());
    // The message, then the wait that saw the window grow, then one clear.
    const std::string before = [&] {
        std::string text;
        for (auto call = calls.begin(); call != firstFrame; ++call) {
            text += *call + "|";
        }
        return text;
    }();
    EXPECT_NE(before.find("Write Za male okno terminala"), std::string::npos) << before;
    EXPECT_NE(before.find("AwaitInput 100 Changed|ClearScreen|"), std::string::npos) << before;
}

// ------------------------------------------------ the window shrinks mid-race

using Size = std::pair<int32_t, int32_t>;

// The frames drawn, in order: the text written between each cursor
// placement and the steering sample after it.
std::vector<std::string> FramesDrawn() {
    std::vector<std::string> frames;
    bool inFrame = false;
    for (const std::string& call : Recording().calls) {
        if (call == "GoToXY 0 0") {
            frames.emplace_back();
            inFrame = true;
        } else if (call == "ReadSteering") {
            inFrame = false;
        } else if (inFrame && call.rfind("Write ", 0) == 0) {
            frames.back() += call.substr(6);
        }
    }
    return frames;
}

// The race of LoopRun (38 ticks), with the window's sizes as WindowSize
// reports them call by call, the screen changed just before the third
// frame if `changed`, and `inputs` before the key that closes the
// game-over screen.
int RunShrinkableRace(const std::vector<Size>& windowSizes, bool changed, std::vector<ScriptedInput> inputs) {
    ResetRecording();
    SetRandomScript({0, 7});
    Recording().steering = {{false, true}, {true, false}};
    Recording().windowSizes = windowSizes;
    Recording().screenChanges = {false, false, changed};
    inputs.push_back({600, ConsoleInput::KeyPress});
    Recording().inputs = inputs;
    return RunGame(ScriptedRandom);
}

struct ShrinkCase {
    const char* name;
    // At the start, then at each look once the screen changed.
    std::vector<Size> windowSizes;
    std::vector<ScriptedInput> inputs;  // during the wait for room
    std::vector<Size> told;             // the sizes the message names, in order
};

void PrintTo(const ShrinkCase& value, std::ostream* out) {
    *out << value.name;
}

class WindowChangesMidRace : public ::testing::TestWithParam<ShrinkCase> {};

// Made too small during the race, the window gets the message the start
// gives, and the race waits frozen: no tick, no frame, until there is room;
// then one clear, and the race goes on from the very frame it stood at.
TEST_P(WindowChangesMidRace, TheRaceWaitsFrozenUntilThereIsRoom) {
    const ShrinkCase& c = GetParam();
    ASSERT_EQ(RunShrinkableRace({}, false, {}), EXIT_KEY_PRESSED);
    const std::vector<std::string> undisturbedFrames = FramesDrawn();
    std::vector<std::string> skeleton = Skeleton();

    ASSERT_EQ(RunShrinkableRace(c.windowSizes, true, c.inputs), EXIT_KEY_PRESSED);
    EXPECT_EQ(FramesDrawn(), undisturbedFrames) << "not the same race, frame for frame";
    // Before the third frame: a clear for each message, then the one
    // clear before the frame. Nothing else: no tick passed meanwhile.
    const size_t thirdFrame = 3 + 2 * 3;
    ASSERT_EQ(skeleton.at(thirdFrame), "GoToXY 0 0");
    skeleton.insert(skeleton.begin() + thirdFrame, c.told.size() + 1, "ClearScreen");
    EXPECT_EQ(Skeleton(), skeleton);

    // What was written meanwhile: the messages, each for the size it names.
    std::string told;
    for (const Size& size : c.told) {
        told += TooSmallText(FrameNeeds(), size.first, size.second);
    }
    std::string written;
    size_t pauses = 0;
    for (const std::string& call : Recording().calls) {
        pauses += call.rfind("Pause ", 0) == 0 ? 1 : 0;
        if (pauses == 2 && call == "GoToXY 0 0") {
            break;
        }
        if (pauses == 2 && call.rfind("Write ", 0) == 0) {
            written += call.substr(6);
        }
    }
    EXPECT_EQ(written, told);
}

// A change of the screen in the middle of a pause is acted on when it
// comes: the message at once when the window is too small, then the race
// as it stands drawn on a blank screen, and the pause goes on for what was
// left of it; the race itself is the same, frame for frame.
TEST(Loop, ChangeDuringThePauseIsActedOnAtOnce) {
    ASSERT_EQ(RunShrinkableRace({}, false, {}), EXIT_KEY_PRESSED);
    std::vector<std::string> frames = FramesDrawn();

    ResetRecording();
    SetRandomScript({0, 7});
    Recording().steering = {{false, true}, {true, false}};
    Recording().windowSizes = {{80, 30}, {40, 30}, {80, 30}};
    Recording().pauseCuts = {180, 60};  // the second pause, 60 ms in
    Recording().inputs = {{50, ConsoleInput::ScreenChanged}, {600, ConsoleInput::KeyPress}};
    ASSERT_EQ(RunGame(ScriptedRandom), EXIT_KEY_PRESSED);

    const std::vector<std::string>& calls = Recording().calls;
    const auto cut = std::find(std::find(calls.begin(), calls.end(), "Pause 180") + 1, calls.end(), "Pause 180");
    ASSERT_NE(cut, calls.end());
    std::string after;
    for (auto call = cut + 1; call != calls.end() && call->rfind("Pause ", 0) != 0; ++call) {
        after += call->rfind("Write ", 0) == 0 ? "Write|" : *call + "|";
    }
    EXPECT_EQ(after.find("ClearScreen|Write|"), 0u) << "no message at once: " << after;
    EXPECT_NE(after.find("AwaitInput 100 Changed|ClearScreen|GoToXY 0 0|"), std::string::npos) << after;
    const auto rest = std::find_if(cut + 1, calls.end(), [](const std::string& call) { return call.rfind("Pause ", 0) == 0; });
    ASSERT_NE(rest, calls.end());
    EXPECT_EQ(*rest, "Pause 120");
    frames.insert(frames.begin() + 2, frames.at(2));  // the race as it stood, drawn at once
    EXPECT_EQ(FramesDrawn(), frames);
}

using In = ConsoleInput;

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowChangesMidRace,
    ::testing::Values(
        ShrinkCase{"TooNarrowThenRoom", {{80, 30}, {40, 30}, {80, 30}}, {{50, In::ScreenChanged}}, {{40, 30}}},
        // Told again for each new size; a key typed meanwhile is no reason
        // to go on (a look after it finds the window as it was).
        ShrinkCase{"TooShortThenTooNarrowThenJustRoom",
                   {{80, 30}, {80, 25}, {45, 30}, {45, 30}, {46, 26}},
                   {{50, In::ScreenChanged}, {20, In::KeyPress}, {30, In::ScreenChanged}},
                   {{80, 25}, {45, 30}}},
        // A look that finds the same size says nothing again.
        ShrinkCase{"SameSizeAtTheNextLookIsNotToldAgain",
                   {{80, 30}, {30, 10}, {30, 10}, {46, 26}},
                   {{100, In::None}, {20, In::ScreenChanged}},
                   {{30, 10}}},
        ShrinkCase{"ResizedWithRoomToSpare", {{80, 30}, {120, 40}}, {}, {}}),
    [](const ::testing::TestParamInfo<ShrinkCase>& info) { return std::string(info.param.name); });

}  // namespace
