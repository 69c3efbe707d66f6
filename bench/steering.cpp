// The driver's steering: keep off the obstacle's column until the goal
// score, moving one column at a time to and fro so that every pause level
// gets its share of key presses; then steer into the obstacle.

#include <cstdlib>

#include "bench/driver_loop.h"
#include "bench/measures.h"

namespace {

// The car wanders between these columns while the race goes on.
const int WANDER_LEFT = 3;
const int WANDER_RIGHT = WIDTH - 4;

}  // namespace

void Steer(GamePlay& play, size_t index, int64_t nowNs) {
    if (!KeySettled(play, index)) {
        return;
    }
    const ShownFrame& frame = play.game.reader.frames[index];
    const RaceState& race = frame.race;
    const bool ahead = race.obstacleRow < CAR_ROW;  // still to pass the car's row
    if (play.phase == Phase::Race && race.score >= play.goalScore) {
        play.phase = Phase::Crash;
    }
    if (play.phase == Phase::Crash) {
        // Steer into the obstacle while there is time enough to reach it.
        const int distance = race.obstacleColumn - race.carColumn;
        if (distance != 0 && ahead && std::abs(distance) * 2 + 2 < CAR_ROW - race.obstacleRow) {
            PlanKey(play, frame, distance < 0 ? -1 : 1, nowNs);
        }
        return;
    }
    if (ahead && race.obstacleColumn == race.carColumn) {
        // Must leave this column: go the way the car was going, unless at a wall.
        int direction = play.wanderDirection;
        if (race.carColumn + direction < 0 || race.carColumn + direction >= WIDTH) {
            direction = -direction;
        }
        PlanKey(play, frame, direction, nowNs);
        return;
    }
    if (race.carColumn + play.wanderDirection < WANDER_LEFT || race.carColumn + play.wanderDirection > WANDER_RIGHT) {
        play.wanderDirection = -play.wanderDirection;
    }
    if (ahead && race.carColumn + play.wanderDirection == race.obstacleColumn) {
        return;  // wait for it to pass
    }
    PlanKey(play, frame, play.wanderDirection, nowNs);
}
