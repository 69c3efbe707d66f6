#pragma once

// The arrow keys as sampled once per tick: true when that key counts as down.
struct SteeringInput {
    bool leftHeld;
    bool rightHeld;
};
