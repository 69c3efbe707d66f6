#pragma once

#include <cstdint>
#include <string>

#include "game/race.h"

// The exact text of the game's screens, every line ending in "\n". Pure:
// nothing here writes anywhere (drawing.h does).
std::string FrameText(const RaceState& race);
std::string GameOverText(int32_t score);

// The room a frame takes: its widest line, and its lines plus the one the
// cursor rests on after the last line end.
struct ScreenSize {
    int32_t columns;
    int32_t rows;
};
ScreenSize FrameNeeds();
// The same for the game-over screen with this score, and for any text.
ScreenSize GameOverNeeds(int32_t score);
ScreenSize TextNeeds(const std::string& text);

// What the game says while the window is smaller than `needed`, wrapped at
// spaces to fit `columns` (a word longer than that stands on a line of its
// own). No line end after the last line.
std::string TooSmallText(ScreenSize needed, int32_t columns, int32_t rows);

// Breaks text into lines of at most `width` characters at its spaces, never
// inside a word, joined by "\n".
std::string WrapWords(const std::string& text, int32_t width);
