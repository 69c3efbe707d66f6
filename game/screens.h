#pragma once

#include <cstdint>
#include <string>

#include "game/race.h"

// The exact text of the two screens, every line ending in "\n".
std::string FrameText(const RaceState& race);
std::string GameOverText(int32_t score);

// Write a screen through the console, flushing after every line end.
// The game-over prompt is the one piece of text left unflushed.
void DrawFrame(const RaceState& race);
void ShowGameOver(int32_t score);
