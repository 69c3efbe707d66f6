// Loaded into the game (LD_PRELOAD) by its tests: just before the game's
// N-th change of the terminal's settings (N in VELDRIN_STOP_AT_SET), it is
// stopped by SIGSTOP as `kill -STOP` from outside would stop it, between
// its look at the settings and its change of them. Without the variable,
// tcsetattr as it is.

#include <csignal>
#include <cstdlib>

#include <dlfcn.h>
#include <termios.h>
#include <unistd.h>

extern "C" int tcsetattr(int fd, int actions, const struct termios* settings) {
    using Set = int (*)(int, int, const struct termios*);
    static const Set realSet = reinterpret_cast<Set>(dlsym(RTLD_NEXT, "tcsetattr"));
    static long calls = 0;
    const char* at = std::getenv("VELDRIN_STOP_AT_SET");
    if (at != nullptr && ++calls == std::strtol(at, nullptr, 10)) {
        kill(getpid(), SIGSTOP);
    }
    return realSet(fd, actions, settings);
}
