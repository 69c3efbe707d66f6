/*
 * Checks the race rules one tick at a time and over whole runs, with ScriptedRandom in place of
 * chance so that each obstacle column is known beforehand. The script is shared state: a test sets
 * it first, then starts or advances a race, which draws from it. Single ticks compare a complete
 * state before and after, while the longer runs count ticks, draws and points.
 */
#include <limits>

#include <gtest/gtest.h>

#include "game/race.h"
#include "tests/scripted_random.h"

namespace {

TEST(StartRace, TakesOneRandomColumnModuloWidth) {
    // The largest int32_t value: 2147483647 = 15 * 143165576 + 7, so the obstacle starts in column
    // 7, the car's own.
    SetRandomScript({2147483647});
    const RaceState race = StartRace(ScriptedRandom);
    EXPECT_EQ(race.carColumn, 7);
    EXPECT_EQ(race.score, 0);
    EXPECT_FALSE(race.crashed);
    EXPECT_EQ(race.obstacleColumn, 2147483647 % 15);
    EXPECT_EQ(race.obstacleRow, 0);
    EXPECT_EQ(race.tickDelayMs, 180);
    EXPECT_EQ(RandomDraws(), 1u);
}

struct TickCase {
    const char* name;
    RaceState before;
    SteeringInput input;
    RaceState after;
};

// Test names and failure messages show the case name, not its bytes.
void PrintTo(const TickCase& value, std::ostream* out) {
    *out << value.name;
}


const SteeringInput NONE{false, false};
const SteeringInput LEFT{true, false};
const SteeringInput RIGHT{false, true};
const SteeringInput BOTH{true, true};

class OneTick : public ::testing::TestWithParam<TickCase> {};

TEST_P(OneTick, MatchesRules) {
    // No case starts with its obstacle in column 3, so a draw made before the obstacle leaves the
    // track would show as a wrong column.
    SetRandomScript({33});  // 33 % 15 == 3
    RaceState race = GetParam().before;
    AdvanceRace(race, GetParam().input, ScriptedRandom);
    const RaceState& want = GetParam().after;
    EXPECT_EQ(race.carColumn, want.carColumn);
    EXPECT_EQ(race.score, want.score);
    EXPECT_EQ(race.crashed, want.crashed);
    EXPECT_EQ(race.obstacleColumn, want.obstacleColumn);
    EXPECT_EQ(race.obstacleRow, want.obstacleRow);
    EXPECT_EQ(race.tickDelayMs, want.tickDelayMs);
}

// Works on its own copy, so a case can wrap the state it expects without a separate variable.
RaceState Crashed(RaceState race) {
    race.crashed = true;
    return race;
}

// RaceAt takes car column, obstacle column and row, then score and pause. With both keys held,
// left acts before right: from column 0 left is blocked and right leads to 1, while from 14 the
// car goes to 13 and back. A crash needs equal columns after steering as the obstacle reaches row
// 18; at row 19 it has passed. A score that 10 more points would overflow stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Rules, OneTick,
    ::testing::Values(
        TickCase{"NoKeyStays", RaceAt(7, 0, 3), NONE, RaceAt(7, 0, 4)},
        TickCase{"LeftMoves", RaceAt(7, 0, 3), LEFT, RaceAt(6, 0, 4)},
        TickCase{"RightMoves", RaceAt(7, 0, 3), RIGHT, RaceAt(8, 0, 4)},
        TickCase{"LeftStopsAtWall", RaceAt(0, 5, 3), LEFT, RaceAt(0, 5, 4)},
        TickCase{"RightStopsAtWall", RaceAt(14, 5, 3), RIGHT, RaceAt(14, 5, 4)},
        TickCase{"BothInMiddleStay", RaceAt(7, 0, 3), BOTH, RaceAt(7, 0, 4)},
        TickCase{"BothAtLeftWallGoRight", RaceAt(0, 5, 3), BOTH, RaceAt(1, 5, 4)},
        TickCase{"BothAtRightWallStay", RaceAt(14, 5, 3), BOTH, RaceAt(14, 5, 4)},
        TickCase{"SteeringIntoObstacleCrashes", RaceAt(4, 5, 17), RIGHT, Crashed(RaceAt(5, 5, 18))},
        TickCase{"SteeringOutEscapes", RaceAt(5, 5, 17), LEFT, RaceAt(4, 5, 18)},
        TickCase{"StandingUnderObstacleCrashes", RaceAt(7, 7, 17), NONE, Crashed(RaceAt(7, 7, 18))},
        TickCase{"SideTouchIsHarmless", RaceAt(5, 6, 18), RIGHT, RaceAt(6, 6, 19)},
        TickCase{"RespawnScoresAndSpeedsUp", RaceAt(7, 9, 19, 40, 172), NONE, RaceAt(7, 3, 0, 50, 170)},
        TickCase{"PauseReachesFloor", RaceAt(7, 9, 19, 740, 32), NONE, RaceAt(7, 3, 0, 750, 30)},
        TickCase{"PauseStaysAtFloor", RaceAt(7, 9, 19, 750, 30), NONE, RaceAt(7, 3, 0, 760, 30)},
        TickCase{"ScoreStopsShortOfOverflow",
                 RaceAt(7, 9, 19, std::numeric_limits<int32_t>::max() - 7, 30), NONE,
                 RaceAt(7, 3, 0, std::numeric_limits<int32_t>::max() - 7, 30)}),
    [](const ::testing::TestParamInfo<TickCase>& info) { return std::string(info.param.name); });

TEST(AdvanceRace, EachObstacleSpendsTwentyTicksOnTrack) {
    SetRandomScript({0, 1, 2});
    RaceState race = StartRace(ScriptedRandom);
    race.carColumn = 14;  // out of the way of columns 0..2
    for (int tick = 0; tick < 19; ++tick) {
        AdvanceRace(race, NONE, ScriptedRandom);
        EXPECT_EQ(race.obstacleRow, tick + 1);
        EXPECT_EQ(race.obstacleColumn, 0);
    }
    // The twentieth tick takes the obstacle off row 19: it scores 10 and makes the second draw,
    // the first being StartRace's.
    AdvanceRace(race, NONE, ScriptedRandom);
    EXPECT_EQ(race.obstacleRow, 0);
    EXPECT_EQ(race.obstacleColumn, 1);
    EXPECT_EQ(race.score, 10);
    EXPECT_EQ(RandomDraws(), 2u);
}

TEST(AdvanceRace, EarliestCrashComesInTickEighteen) {
    // Column 7 is where the car starts, so the first obstacle hits it without steering.
    SetRandomScript({7});
    RaceState race = StartRace(ScriptedRandom);
    for (int tick = 1; tick <= 17; ++tick) {
        AdvanceRace(race, NONE, ScriptedRandom);
        ASSERT_FALSE(race.crashed) << "tick " << tick;
    }
    AdvanceRace(race, NONE, ScriptedRandom);
    EXPECT_TRUE(race.crashed);
    EXPECT_EQ(race.obstacleRow, 18);
}

TEST(AdvanceRace, PauseFallsToFloorWithSeventyFifthObstacle) {
    SetRandomScript({0});
    RaceState race = StartRace(ScriptedRandom);
    race.carColumn = 14;
    int passed = 0;
    while (race.tickDelayMs > 30) {
        for (int tick = 0; tick < 20; ++tick) {
            AdvanceRace(race, NONE, ScriptedRandom);
        }
        ++passed;
        ASSERT_FALSE(race.crashed);
    }
    // Each obstacle takes 2 ms off the pause: (180 - 30) / 2 = 75, at 10 points each.
    EXPECT_EQ(passed, 75);
    EXPECT_EQ(race.score, 750);
}

}  // namespace
