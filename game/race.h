#pragma once

#include <cstdint>

#include "console/steering_input.h"

// The track: columns 0..WIDTH-1 from the left, rows 0..HEIGHT-1 from the top.
constexpr int32_t WIDTH = 15;
constexpr int32_t HEIGHT = 20;

constexpr int32_t CAR_ROW = HEIGHT - 2;
constexpr int32_t CAR_START_COLUMN = 7;
constexpr int32_t OBSTACLE_START_ROW = 0;
constexpr int32_t POINTS_PER_OBSTACLE = 10;
constexpr int32_t START_DELAY_MS = 180;
constexpr int32_t DELAY_STEP_MS = 2;
constexpr int32_t MIN_DELAY_MS = 30;

struct RaceState {
    int32_t carColumn;
    int32_t score;
    bool crashed;
    int32_t obstacleColumn;
    int32_t obstacleRow;
    int32_t tickDelayMs;
};

// A race that has not crashed, its fields set by name: the car's column,
// the obstacle's column and row, the score and the pause.
inline RaceState RaceAt(int32_t carColumn, int32_t obstacleColumn, int32_t obstacleRow, int32_t score = 0,
                        int32_t tickDelayMs = START_DELAY_MS) {
    RaceState race{};
    race.carColumn = carColumn;
    race.score = score;
    race.crashed = false;
    race.obstacleColumn = obstacleColumn;
    race.obstacleRow = obstacleRow;
    race.tickDelayMs = tickDelayMs;
    return race;
}

// Where new obstacle columns come from: a generator returning non-negative
// values, the C runtime's rand in the game and a fixed script in tests.
using RandomSource = int (*)();

RaceState StartRace(RandomSource random);

// One tick: steer, let the obstacle fall a row, test for the crash and,
// once the obstacle has left the track, put a new one at the top.
void AdvanceRace(RaceState& race, SteeringInput input, RandomSource random);
