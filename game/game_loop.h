#pragma once

#include "game/race.h"

// The exit statuses: a key closed the game-over screen, or the input ended
// first (closed, or the terminal hung up) so that no key could.
constexpr int EXIT_KEY_PRESSED = 0;
constexpr int EXIT_INPUT_ENDED = 1;

// The whole game from start-up to exit: returns the process's exit status.
// The generator must already be seeded.
int RunGame(RandomSource random);
