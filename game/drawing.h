#pragma once

#include <cstdint>

#include "game/race.h"
#include "game/screens.h"

// The only code that writes a screen: the text of screens.h, through the
// console, flushed after every line end. Text after the last line end (the
// game-over prompt, the too-small message's last line) stays buffered.
void DrawFrame(const RaceState& race);
void ShowGameOver(int32_t score);
void ShowTooSmall(ScreenSize needed, int32_t columns, int32_t rows);
