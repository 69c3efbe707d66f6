#pragma once

#include <cstdint>

// When the race driver types a key: at a moment drawn uniformly over a
// window after a frame, as a person presses at any moment of a tick.
// `state` is the generator's state (splitmix64), any value to start with.
// Returns an offset in [0, windowNs); 0 when the window is empty.
int64_t DrawKeyOffsetNs(uint64_t& state, int64_t windowNs);
