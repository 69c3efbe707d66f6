/*
 * These tests compare the game's screen texts with exact expected strings, and check how the
 * drawing functions send them to the console. The text functions are called directly, while
 * DrawFrame and ShowGameOver run against the recording console, whose call list shows where the
 * flushes fall. SplitLines is tested here and also serves the other tests, which use it to take a
 * text apart. Its results are views, so the text that was split must outlive them.
 */
#include <gtest/gtest.h>

#include "game/drawing.h"
#include "game/screens.h"
#include "tests/recording_console.h"
#include "game/text_lines.h"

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
    const std::string text = FrameText(RaceAt(14, 0, 18, 750, 30));
    const TextLines split = SplitLines(text);
    EXPECT_EQ(split.rest, "");
    const std::vector<std::string_view>& lines = split.closed;
    // Must stop the test on failure, since the indexing below is unchecked.
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[20], "#X             A#");
    EXPECT_EQ(lines[23], "Punkty: 750");
    // 15 columns and two walls make 17 characters; a car or obstacle that added a character
    // instead of replacing a space would show here.
    for (int row = 2; row < 22; ++row) {
        EXPECT_EQ(lines[row].size(), 17u) << "line " << row;
    }
}

TEST(FrameText, CarWinsWhenBothShareACell) {
    const RaceState race{5, 0, true, 5, 18, 180};
    const std::string text = FrameText(race);
    EXPECT_EQ(SplitLines(text).closed.at(20), "#     A         #");
}

TEST(GameOverText, IsExact) {
    EXPECT_EQ(GameOverText(0),
              "========================================\n"
              "               GAME OVER                \n"
              "========================================\n"
              "Rozbiles swoj samochod!\n"
              "Na torze veldrin zdobywasz: 0 punktow!\n"
              "\nNacisnij dowolny klawisz, aby zamknac...");
    // A score seven below the largest int32_t must still be printed with all its digits.
    EXPECT_NE(GameOverText(2147483640).find("zdobywasz: 2147483640 punktow!\n"), std::string::npos);
}

struct SplitCase {
    const char* name;
    std::string_view text;
    std::string_view lineEnd;
    std::vector<std::string_view> closed;
    std::string_view rest;
};

TEST(SplitLines, ClosedLinesAndWhatFollowsTheLastLineEnd) {
    const SplitCase cases[] = {
        {"Empty", "", "\n", {}, ""},
        {"NoLineEnd", "prompt", "\n", {}, "prompt"},
        {"EndsWithALineEnd", "a\nbc\n", "\n", {"a", "bc"}, ""},
        {"TextAfterTheLastLineEnd", "a\n\nprompt", "\n", {"a", ""}, "prompt"},
        {"TerminalLineEnds", "a\r\nb\r\nc", "\r\n", {"a", "b"}, "c"},
        {"ABareNewlineIsNoTerminalLineEnd", "a\nb\r\n\r", "\r\n", {"a\nb"}, "\r"},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TextLines lines = SplitLines(c.text, c.lineEnd);
        EXPECT_EQ(lines.closed, c.closed);
        EXPECT_EQ(lines.rest, c.rest);
    }
}

TEST(DrawFrame, FlushesAfterEveryLine) {
    // The record is shared by all tests in the process, so calls left by an earlier one would
    // otherwise be counted here.
    ResetRecording();
    DrawFrame(RaceAt(7, 3, 0));
    // What was written between one flush and the next: one line each time,
    // with its line end, and nothing after the last flush.
    std::vector<std::string> flushed(1);
    // Every flush opens a new piece, so the 25 lines must give 26 pieces, the last one empty. A
    // line may be written in several calls, as its parts are joined before the comparison.
    for (const std::string& call : Recording().calls) {
        if (call == "Flush") {
            flushed.emplace_back();
        } else {
            // Anything but a write or a flush fails here, so DrawFrame itself may not move the
            // cursor or clear the screen.
            ASSERT_EQ(call.rfind("Write ", 0), 0u) << call;
            flushed.back() += call.substr(6);
        }
    }
    const std::vector<std::string_view> lines = SplitLines(FIRST_FRAME).closed;
    ASSERT_EQ(flushed.size(), lines.size() + 1);
    for (size_t line = 0; line < lines.size(); ++line) {
        SCOPED_TRACE("line " + std::to_string(line));
        EXPECT_EQ(flushed[line], std::string(lines[line]) + "\n");
    }
    EXPECT_EQ(flushed.back(), "");
}

TEST(ShowGameOver, LeavesPromptUnflushed) {
    ResetRecording();
    ShowGameOver(30);
    const std::vector<std::string>& calls = Recording().calls;
    ASSERT_FALSE(calls.empty());
    // As the last call is this write, no flush followed it. The prompt also has to go out in a
    // write of its own, without the text before it.
    EXPECT_EQ(calls.back(), "Write Nacisnij dowolny klawisz, aby zamknac...");
    EXPECT_EQ(Recording().output, GameOverText(30));
}

// ------------------------------------------------------------ too small

TEST(FrameNeeds, IsTheWidestLineAndTheLinesWithTheCursorsRest) {
    const ScreenSize needed = FrameNeeds();
    EXPECT_EQ(needed.columns, 46);  // the controls line
    EXPECT_EQ(needed.rows, 26);     // 25 lines and the one below them
}

class TooSmallWrapping : public ::testing::TestWithParam<int32_t> {};

// The message wraps at spaces, and no line reaches the window's last column.
TEST_P(TooSmallWrapping, EveryLineLeavesTheLastColumnFreeAndEveryWordIsWhole) {
    const int32_t columns = GetParam();
    const std::string text = TooSmallText(ScreenSize{46, 26}, columns, 20);
    const std::string unwrapped = "Za male okno terminala: potrzeba 46x26, jest " + std::to_string(columns) +
                                  "x20. Powieksz je lub nacisnij Ctrl+C.";
    // No line end after the last line: it is what follows the last one.
    const TextLines split = SplitLines(text);
    std::vector<std::string_view> lines = split.closed;
    // If the text did end with a line end, this would be an empty line and fail below.
    lines.push_back(split.rest);
    std::string joined;
    for (size_t index = 0; index < lines.size(); ++index) {
        const std::string_view line = lines[index];
        SCOPED_TRACE("line " + std::to_string(index) + ": '" + std::string(line) + "'");
        // At 44 columns the words up to "jest" fill exactly 44 characters, so the first line has
        // to break before it, at 39.
        EXPECT_LT(static_cast<int32_t>(line.size()), columns);
        // front() and back() are undefined on an empty view, so the line is reported and skipped.
        if (line.empty()) {
            ADD_FAILURE() << "an empty line";
            continue;
        }
        EXPECT_NE(line.front(), ' ');
        EXPECT_NE(line.back(), ' ');
        // Joining with single spaces undoes the wrapping, so a word cut in two would come back
        // with a space inside it and differ from the unwrapped message.
        joined += (joined.empty() ? "" : " ") + std::string(line);
    }
    // The same words in the same order: no word was cut.
    EXPECT_EQ(joined, unwrapped);
}

// 39, 44, 51, 60 and 76 columns are the widths at which wrapping to the
// whole width would make a line exactly as wide as the window.
INSTANTIATE_TEST_SUITE_P(Widths, TooSmallWrapping, ::testing::Values(80, 76, 60, 51, 46, 44, 40, 39, 20),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             // Gives names such as 80Columns; GoogleTest requires them to be
                             // unique, so a width may be listed only once.
                             return std::to_string(info.param) + "Columns";
                         });

struct WrapCase {
    const char* name;
    const char* text;
    int32_t width;
    const char* wrapped;
};

// The width is a limit for breaking, not for words: "terminala:" has 10 characters and stays whole
// at width 5, so a caller can get a line wider than it asked for. "ab cd" has exactly 5 and stays
// on one line.
TEST(WrapWords, BreaksAtSpacesIntoLinesOfAtMostTheWidth) {
    const WrapCase cases[] = {
        {"FillsALineToExactlyTheWidth", "ab cd ef", 5, "ab cd\nef"},
        {"AWordWiderThanTheWidthStandsAlone", "ab terminala: cd", 5, "ab\nterminala:\ncd"},
        {"RunsOfSpacesAreOneAndEndsAreTrimmed", "  two  spaces ", 20, "two spaces"},
        {"EmptyTextIsNoLine", "", 10, ""},
        {"AWidthBelowOneIsOne", "a b", 0, "a\nb"},
    };
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WrapWords(c.text, c.width), c.wrapped);
    }
}

}  // namespace
