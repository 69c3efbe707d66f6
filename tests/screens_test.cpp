#include <gtest/gtest.h>

#include "game/drawing.h"
#include "game/screens.h"
#include "tests/recording_console.h"
#include "tests/text_lines.h"

namespace {

const char* const FIRST_FRAME =
    "=== VELDRIN RACING ===\n"
    "#################\n"
    "#   X           #\n"
    "#               #\n"
    "#               #\n"
    "#               #\n"
    "#               #\n"
    "#               #\n"
    "#               #\n"
    "#               #\n"
    "#               #\n"
    "#               #\n"
    "#               #\n"
    "#               #\n"
    "#               #\n"
    "#               #\n"
    "#               #\n"
    "#               #\n"
    "#               #\n"
    "#               #\n"
    "#       A       #\n"
    "#               #\n"
    "#################\n"
    "Punkty: 0\n"
    "Sterowanie: STRZALKA W LEWO / STRZALKA W PRAWO\n";

TEST(FrameText, FirstFrameIsExact) {
    const RaceState race{7, 0, false, 3, 0, 180};
    EXPECT_EQ(FrameText(race), FIRST_FRAME);
}

TEST(FrameText, ObstacleBesideCarAndScoreShowBoth) {
    const RaceState race{14, 750, false, 0, 18, 30};
    const std::vector<std::string> lines = Lines(FrameText(race));
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[20], "#X             A#");
    EXPECT_EQ(lines[23], "Punkty: 750");
    for (int row = 2; row < 22; ++row) {
        EXPECT_EQ(lines[row].size(), 17u) << "line " << row;
    }
}

TEST(FrameText, CarWinsWhenBothShareACell) {
    const RaceState race{5, 0, true, 5, 18, 180};
    EXPECT_EQ(Lines(FrameText(race))[20], "#     A         #");
}

TEST(GameOverText, IsExact) {
    EXPECT_EQ(GameOverText(0),
              "========================================\n"
              "               GAME OVER                \n"
              "========================================\n"
              "Rozbiles swoj samochod!\n"
              "Na torze veldrin zdobywasz: 0 punktow!\n"
              "\nNacisnij dowolny klawisz, aby zamknac...");
    EXPECT_NE(GameOverText(2147483640).find("zdobywasz: 2147483640 punktow!\n"), std::string::npos);
}

TEST(DrawFrame, FlushesAfterEveryLine) {
    ResetRecording();
    DrawFrame(RaceState{7, 0, false, 3, 0, 180});
    const std::vector<std::string>& calls = Recording().calls;
    ASSERT_EQ(calls.size(), 50u);
    const std::vector<std::string> lines = Lines(FIRST_FRAME);
    for (size_t line = 0; line < 25; ++line) {
        EXPECT_EQ(calls[2 * line], "Write " + lines[line] + "\n");
        EXPECT_EQ(calls[2 * line + 1], "Flush");
    }
}

TEST(ShowGameOver, LeavesPromptUnflushed) {
    ResetRecording();
    ShowGameOver(30);
    const std::vector<std::string>& calls = Recording().calls;
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "Write Nacisnij dowolny klawisz, aby zamknac...");
    EXPECT_EQ(Recording().output, GameOverText(30));
}

}  // namespace
