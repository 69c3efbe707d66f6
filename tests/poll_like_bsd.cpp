// Loaded into the game (LD_PRELOAD) by its tests: poll(2) as some systems
// have it, where a terminal cannot be polled and reports POLLNVAL. A game
// that waits on its terminal in a way those systems support does not
// notice; one that polls it loses its keyboard.

#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

extern "C" int poll(struct pollfd* descriptors, nfds_t count, int timeoutMs) {
    int invalid = 0;
    for (nfds_t index = 0; index < count; ++index) {
        if (isatty(descriptors[index].fd) == 1) {
            descriptors[index].revents = POLLNVAL;
            ++invalid;
        }
    }
    if (invalid > 0) {
        for (nfds_t index = 0; index < count; ++index) {
            if (isatty(descriptors[index].fd) != 1) {
                descriptors[index].revents = 0;
            }
        }
        return invalid;
    }
    using Poll = int (*)(struct pollfd*, nfds_t, int);
    static const Poll realPoll = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
    return realPoll(descriptors, count, timeoutMs);
}
