/*
 * Keeps the race's rules as changes to a RaceState alone, with chance coming in only through the
 * generator passed. StartRace makes the state that AdvanceRace then changes tick by tick.
 */
#include "game/race.h"

#include <limits>

namespace {

int32_t RandomColumn(RandomSource random) {
    return random() % WIDTH;
}

}  // namespace

RaceState StartRace(RandomSource random) {
    return RaceAt(CAR_START_COLUMN, RandomColumn(random), OBSTACLE_START_ROW);
}

void AdvanceRace(RaceState& race, SteeringInput input, RandomSource random) {
    if (input.leftHeld && race.carColumn > 0) {
        race.carColumn -= 1;
    }
    if (input.rightHeld && race.carColumn < WIDTH - 1) {
        race.carColumn += 1;
    }

    race.obstacleRow += 1;

    // Tested after both moves, so steering in this same tick can still avoid the crash or cause
    // it.
    if (race.obstacleRow == CAR_ROW && race.obstacleColumn == race.carColumn) {
        race.crashed = true;
    }

    if (race.obstacleRow > HEIGHT - 1) {
        race.obstacleRow = OBSTACLE_START_ROW;
        race.obstacleColumn = RandomColumn(random);
        // The score stops short of overflowing rather than wrapping negative.
        if (race.score <= std::numeric_limits<int32_t>::max() - POINTS_PER_OBSTACLE) {
            race.score += POINTS_PER_OBSTACLE;
        }
        // From 180 in steps of 2 the pause meets 30 exactly, after 75 obstacles, and stays there.
        if (race.tickDelayMs > MIN_DELAY_MS) {
            race.tickDelayMs -= DELAY_STEP_MS;
        }
    }
}
