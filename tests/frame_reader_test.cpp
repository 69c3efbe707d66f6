// The frame reader on the bytes a terminal receives from the game: the
// screens' own text with the cursor placements, clears and carriage returns
// around it, fed in as the reads of a terminal would bring it.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game/screens.h"
#include "testing/frame_reader.h"
#include "testing/pty_session.h"

namespace {


RaceState Race(int32_t car, int32_t obstacleColumn, int32_t obstacleRow, int32_t score) {
    return RaceAt(car, obstacleColumn, obstacleRow, score, PauseForScore(score));
}

std::string Shown(const RaceState& race) {
    return HOME + AsTerminalShowsIt(FrameText(race));
}

// The start of a race as the game writes it: its query, the hidden cursor,
// one clear, then frames.
const RaceState FIRST = Race(7, 3, 0, 0);
const RaceState SECOND = Race(6, 3, 1, 0);
const std::string START = PUSH_FLAGS + HIDE + CLEAR + Shown(FIRST) + Shown(SECOND);

void ExpectShows(const ShownFrame& frame, const RaceState& race) {
    EXPECT_TRUE(frame.complete);
    EXPECT_TRUE(frame.parsed);
    EXPECT_TRUE(frame.exact);
    EXPECT_FALSE(frame.broken);
    EXPECT_EQ(frame.race.carColumn, race.carColumn);
    EXPECT_EQ(frame.race.obstacleColumn, race.obstacleColumn);
    EXPECT_EQ(frame.race.obstacleRow, race.obstacleRow);
    EXPECT_EQ(frame.race.score, race.score);
    EXPECT_EQ(frame.race.tickDelayMs, race.tickDelayMs);
}

// ------------------------------------------------------------ reads

TEST(FrameReader, ReadsFramesAsOneReadOrAnyTwo) {
    for (size_t cut = 0; cut <= START.size(); ++cut) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        std::string output = START.substr(0, cut);
        FrameReader reader{};
        size_t completed = ReadFrames(reader, output);
        output += START.substr(cut);
        completed += ReadFrames(reader, output);
        EXPECT_EQ(completed, 2u);
        ASSERT_EQ(reader.frames.size(), 2u);
        EXPECT_EQ(reader.completeFrames, 2u);
        ExpectShows(reader.frames[0], FIRST);
        ExpectShows(reader.frames[1], SECOND);
        EXPECT_TRUE(reader.frames[0].afterClear);
        EXPECT_FALSE(reader.frames[1].afterClear);
        EXPECT_EQ(reader.frames[1].offset, reader.frames[0].end);
        EXPECT_EQ(reader.clears, 1);
        EXPECT_FALSE(reader.gameOver.shown);
    }
}

TEST(FrameReader, FrameByteByByteCompletesOnlyAtItsLastLineEnd) {
    const size_t firstEnd = (PUSH_FLAGS + HIDE + CLEAR + Shown(FIRST)).size();
    std::string output;
    FrameReader reader{};
    for (size_t at = 0; at < START.size(); ++at) {
        output += START[at];
        const size_t completed = ReadFrames(reader, output);
        const bool lastOfAFrame = at + 1 == firstEnd || at + 1 == START.size();
        EXPECT_EQ(completed, lastOfAFrame ? 1u : 0u) << "byte " << at;
    }
    EXPECT_EQ(reader.completeFrames, 2u);
}

// A resize in the middle of a frame: the part drawn is no frame, and the
// one drawn after the clear is read as usual.
TEST(FrameReader, FrameCutShortByAClearIsBrokenAndTheNextIsRead) {
    const std::string first = Shown(FIRST);
    const std::string output = CLEAR + first.substr(0, first.size() / 2) + CLEAR + Shown(SECOND);
    const FrameReader reader = ReadAllFrames(output);
    ASSERT_EQ(reader.frames.size(), 2u);
    EXPECT_TRUE(reader.frames[0].broken);
    EXPECT_FALSE(reader.frames[0].complete);
    EXPECT_FALSE(reader.frames[0].exact);
    ExpectShows(reader.frames[1], SECOND);
    EXPECT_TRUE(reader.frames[1].afterClear);
    EXPECT_EQ(reader.completeFrames, 1u);
    EXPECT_EQ(reader.clears, 2);
}

// ------------------------------------------------------------ what a frame shows

TEST(FrameReader, ObstacleUnderTheCarIsACrash) {
    const RaceState crash = Race(4, 4, CAR_ROW, 130);
    const FrameReader reader = ReadAllFrames(Shown(crash));
    ASSERT_EQ(reader.frames.size(), 1u);
    ExpectShows(reader.frames[0], crash);
    EXPECT_TRUE(reader.frames[0].race.crashed);
}

TEST(FrameReader, PauseFollowsTheGameRules) {
    struct Case {
        int32_t score;
        int32_t pauseMs;
    };
    const Case cases[] = {{0, START_DELAY_MS},
                          {10, START_DELAY_MS - DELAY_STEP_MS},
                          {420, START_DELAY_MS - 42 * DELAY_STEP_MS},
                          {740, MIN_DELAY_MS + DELAY_STEP_MS},
                          {750, MIN_DELAY_MS},
                          {760, MIN_DELAY_MS},
                          {2147483640, MIN_DELAY_MS}};
    for (const Case& c : cases) {
        EXPECT_EQ(PauseForScore(c.score), c.pauseMs) << "score " << c.score;
        const FrameReader reader = ReadAllFrames(Shown(Race(7, 2, 5, c.score)));
        ASSERT_EQ(reader.completeFrames, 1u);
        EXPECT_EQ(reader.frames[0].race.tickDelayMs, c.pauseMs) << "score " << c.score;
    }
}

// Every kind of damage a frame can take in transit is told apart from
// the frame the game drew.
TEST(FrameReader, DamagedFramesAreRejected) {
    const RaceState race = Race(7, 3, 5, 40);
    const std::string good = Shown(race);
    const size_t carAt = good.find('A', good.find('#'));  // past the title
    const size_t obstacleAt = good.find('X');
    const size_t scoreAt = good.find("40\r\n");
    struct Case {
        const char* name;
        std::string bytes;
        bool parsed;  // still reads as a frame, but not the game's text
    };
    std::string noReturn = good;
    noReturn.erase(good.find("\r\n", obstacleAt), 1);  // as many line ends, one without its return
    const std::vector<Case> cases = {
        {"stray glyph", std::string(good).replace(obstacleAt, 1, "Y"), false},
        {"second car", std::string(good).replace(carAt - 2, 1, "A"), false},
        {"second obstacle", std::string(good).replace(obstacleAt + 2, 1, "X"), false},
        {"car off its row", std::string(good).replace(carAt, 1, " ").replace(obstacleAt + 1, 1, "A"), false},
        {"score not a number", std::string(good).replace(scoreAt, 1, "x"), false},
        {"line missing its return", noReturn, false},
        {"wall broken", std::string(good).replace(good.find("##"), 1, "="), true},
        {"title changed", std::string(good).replace(HOME.size(), 3, "---"), true},
        {"row one wider", std::string(good).replace(obstacleAt, 1, "X "), false},
    };
    for (const Case& c : cases) {
        const FrameReader reader = ReadAllFrames(c.bytes);
        ASSERT_EQ(reader.completeFrames, 1u) << c.name;
        EXPECT_EQ(reader.frames[0].parsed, c.parsed) << c.name;
        EXPECT_FALSE(reader.frames[0].exact) << c.name;
    }
    const FrameReader untouched = ReadAllFrames(good);
    ASSERT_EQ(untouched.completeFrames, 1u);
    EXPECT_TRUE(untouched.frames[0].exact);
}

// ------------------------------------------------------------ the game-over screen

TEST(FrameReader, GameOverScreenAndItsScoreWhenWhole) {
    const std::string screen = CLEAR + AsTerminalShowsIt(GameOverText(1230));
    const std::string before = START;
    // Drawn again after a resize: the first is the one read.
    const std::string output = before + screen + screen;
    FrameReader reader{};
    for (size_t length = before.size(); length <= output.size(); ++length) {
        ReadFrames(reader, output.substr(0, length));
        EXPECT_EQ(reader.gameOver.shown, length >= before.size() + screen.size()) << "after " << length << " bytes";
    }
    EXPECT_EQ(reader.gameOver.score, 1230);
    EXPECT_EQ(reader.gameOver.offset, before.size());
    EXPECT_EQ(reader.completeFrames, 2u);
    EXPECT_EQ(reader.clears, 3);
}

TEST(FrameReader, DamagedGameOverScreenIsNotTaken) {
    const std::string screen = AsTerminalShowsIt(GameOverText(50));
    const std::vector<std::string> damaged = {
        CLEAR + std::string(screen).replace(screen.find("50"), 2, "5O"),
        CLEAR + screen.substr(0, screen.size() - 1) + "!",
        CLEAR + std::string(screen).erase(screen.find('\r'), 1),
        screen,  // no clear before it
    };
    for (const std::string& bytes : damaged) {
        EXPECT_FALSE(ReadAllFrames(bytes).gameOver.shown) << bytes;
    }
    EXPECT_TRUE(ReadAllFrames(CLEAR + screen).gameOver.shown);
}

}  // namespace
