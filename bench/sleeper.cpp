// The measuring stick for the race driver: a program that does nothing but
// sleep the game's shortest pause, writing one byte each time it wakes. How
// late its bytes arrive is what the machine and the pseudo-terminal add to
// any sleep, so the game's own lateness is judged beside it. Its first byte
// is written at once, which also makes it the "trivial program" whose time
// to first output the driver measures.
//
//   veldrin-sleeper [pause-ms]     (30 when not given)

#include <cstdlib>

#include "bench/plain_output.h"

namespace {

const long DEFAULT_PAUSE_MS = 30;
const char MARKER = '.';

void WriteMarker() {
    WriteOut(&MARKER, 1);
}

}  // namespace

int main(int argc, char** argv) {
    const long pauseMs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : DEFAULT_PAUSE_MS;
    WriteMarker();
    for (;;) {
        SleepMs(pauseMs > 0 ? pauseMs : DEFAULT_PAUSE_MS);
        WriteMarker();
    }
}
