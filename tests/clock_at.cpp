// Loaded into the game (LD_PRELOAD) by its tests: time(2) answers the
// second given in VELDRIN_CLOCK_AT, so that a test can start the game as
// if at any moment it likes; without it, the real time.

#include <cstdlib>
#include <ctime>

#include <dlfcn.h>

extern "C" time_t time(time_t* where) {
    const char* at = std::getenv("VELDRIN_CLOCK_AT");
    time_t now = 0;
    if (at != nullptr) {
        now = static_cast<time_t>(std::strtoll(at, nullptr, 10));
    } else {
        using Time = time_t (*)(time_t*);
        static const Time realTime = reinterpret_cast<Time>(dlsym(RTLD_NEXT, "time"));
        now = realTime(nullptr);
    }
    if (where != nullptr) {
        *where = now;
    }
    return now;
}
