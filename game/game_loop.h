#pragma once

#include "game/race.h"

// The whole game from start-up to exit: returns the process's exit status.
// The generator must already be seeded.
int RunGame(RandomSource random);
