// Loaded into the game (LD_PRELOAD) by its tests: plays a terminal whose
// output queue is nearly full, once, for one of the game's writes:
//
//   VELDRIN_WRITE_MATCH=BYTES  the write that holds these bytes...
//   VELDRIN_WRITE_AT=N         ...the N-th such write (1 when not set)...
//   VELDRIN_WRITE_TAKES=K      ...takes what comes before them and the
//                              first K of them, and no more (K >= 1);
//                              "none": takes nothing, and says the output
//                              is full (EAGAIN), though a wait has just
//                              said it was writable.
//
// Every other write, and every one without VELDRIN_WRITE_MATCH, as it is.
// Safe in the game's signal handlers: the settings are read at load.

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <unistd.h>

namespace {

using Write = ssize_t (*)(int, const void*, size_t);

Write realWrite = nullptr;
const char* match = nullptr;
size_t matchLength = 0;
long at = 1;
long takes = -1;  // -1: nothing, with EAGAIN
volatile long seen = 0;

__attribute__((constructor)) void ReadSettings() {
    realWrite = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    match = std::getenv("VELDRIN_WRITE_MATCH");
    matchLength = match != nullptr ? std::strlen(match) : 0;
    if (const char* nth = std::getenv("VELDRIN_WRITE_AT")) {
        at = std::strtol(nth, nullptr, 10);
    }
    const char* taken = std::getenv("VELDRIN_WRITE_TAKES");
    if (taken != nullptr && std::strcmp(taken, "none") != 0) {
        takes = std::strtol(taken, nullptr, 10);
    }
}

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
    if (matchLength > 0 && count >= matchLength) {
        const void* found = memmem(bytes, count, match, matchLength);
        if (found != nullptr && ++seen == at) {
            if (takes < 0) {
                errno = EAGAIN;
                return -1;
            }
            const size_t before = static_cast<size_t>(static_cast<const char*>(found) - static_cast<const char*>(bytes));
            const size_t part = before + std::min(static_cast<size_t>(takes), matchLength - 1);
            return realWrite(fd, bytes, part);
        }
    }
    return realWrite(fd, bytes, count);
}
