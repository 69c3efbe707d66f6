#pragma once

#include <cstdint>

#include "game/screens.h"

// The waits around the race, the same on every platform.

// A window too small for a screen would garble it: says so and waits until
// the player makes it large enough (or leaves with Ctrl+C). Returns at once
// when the window is large enough or its size is unknown. What is typed
// meanwhile is dropped.
void WaitForRoom(ScreenSize needed);

// Waits for the key that closes the game-over screen, drawing the screen
// again whenever the window changed (and while the window is too small for
// it, the message that says so instead). Keys typed during
// the race, and the autorepeat of an arrow still held at the crash, must
// not dismiss it before anyone has read it: input is discarded for
// DISCARD_MIN_MS and on until DISCARD_QUIET_MS pass without any, from the
// screen's first drawing and again from each time it is drawn anew
// (resized, continued); after that, only a key going down anew ends the
// wait (not an autorepeat, not a release). True when a key ended it, false
// when the input did (it was closed, the terminal hung up).
bool WaitForNewKey(int32_t finalScore);

// The end of the game: the game-over screen once the window has room for
// it, and the wait for the key that closes it (WaitForNewKey).
bool ShowGameOverUntilKey(int32_t finalScore);

constexpr int32_t DISCARD_MIN_MS = 500;
// Longer than the usual autorepeat delay (660 ms is X's default).
constexpr int32_t DISCARD_QUIET_MS = 750;
// How often the window's size is looked at again while it is too small,
// when no resize is reported sooner.
constexpr int32_t SIZE_CHECK_MS = 100;
