// Loaded into the game (LD_PRELOAD) by its tests: stops the game by
// SIGSTOP, as `kill -STOP` from outside would, just before one of its
// changes of the terminal, after whatever look the game took before it:
//
//   VELDRIN_STOP_AT_SET=N   before its N-th change of the settings
//                           (tcsetattr)
//   VELDRIN_STOP_AT_PUSH=N  before its N-th write of the keyboard-flag push
//
// Without them, both calls as they are.

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <termios.h>
#include <unistd.h>

namespace {

const char PUSH[] = "\x1b[>2u";

// Stops the game when this is the `variable`'s N-th call counted.
void StopAt(const char* variable, long& calls) {
    const char* at = std::getenv(variable);
    if (at != nullptr && ++calls == std::strtol(at, nullptr, 10)) {
        kill(getpid(), SIGSTOP);
    }
}

}  // namespace

extern "C" int tcsetattr(int fd, int actions, const struct termios* settings) {
    using Set = int (*)(int, int, const struct termios*);
    static const Set realSet = reinterpret_cast<Set>(dlsym(RTLD_NEXT, "tcsetattr"));
    static long calls = 0;
    StopAt("VELDRIN_STOP_AT_SET", calls);
    return realSet(fd, actions, settings);
}

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
    using Write = ssize_t (*)(int, const void*, size_t);
    static const Write realWrite = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    static long calls = 0;
    if (count >= sizeof PUSH - 1 && std::memcmp(bytes, PUSH, sizeof PUSH - 1) == 0) {
        StopAt("VELDRIN_STOP_AT_PUSH", calls);
    }
    return realWrite(fd, bytes, count);
}
