#include <algorithm>

#include <gtest/gtest.h>

#include "game/game_loop.h"
#include "game/drawing.h"
#include "game/screens.h"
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
            EXPECT_EQ(frame, FrameText(RaceState{7, 0, false, 0, 0, 180}));
        } else if (framesSeen == 1) {
            // The second frame shows the first tick's steering.
            EXPECT_EQ(frame, FrameText(RaceState{8, 0, false, 0, 1, 180}));
        }
        frames = frame;
        ++framesSeen;
    }
    EXPECT_EQ(framesSeen, 38);
    // No frame after the crash: the last one shows the obstacle above the car.
    EXPECT_EQ(frames, FrameText(RaceState{7, 10, false, 7, 17, 178}));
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
    Recording().inputs = {{40, ConsoleInput::Changed}};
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

}  // namespace
