// Loaded into the game (LD_PRELOAD) by its tests: the game cannot open its
// terminal again as a descriptor of its own, as where a player meets it:
//
//   VELDRIN_NO_OWN_TERMINAL=name   the terminal has no name (ttyname_r and
//                                  ttyname fail, as a static game's do with
//                                  no /proc)
//   VELDRIN_NO_OWN_TERMINAL=open   every device refuses to open (EACCES, as
//                                  for a user with no rights to the terminal)
//   VELDRIN_NO_OWN_TERMINAL=read   every device refuses to open for reading,
//                                  and opens for writing (a user in the
//                                  terminal's group)
//
// And where the game reads its standard input, shared with the shell:
//
//   VELDRIN_INPUT_TAKEN=1          another reader of the terminal takes
//                                  the bytes the game's first wait finds on
//                                  standard input, between the wait and the
//                                  game's read (once)
//
// Without them, every call as it is.

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

namespace {

bool Refused(const char* what) {
    const char* refused = std::getenv("VELDRIN_NO_OWN_TERMINAL");
    return refused != nullptr && std::strcmp(refused, what) == 0;
}

// Whether opening `path` with `flags` is refused.
bool OpenRefused(const char* path, int flags) {
    if (std::strncmp(path, "/dev/", 5) != 0) {
        return false;
    }
    return Refused("open") || (Refused("read") && (flags & O_ACCMODE) != O_WRONLY);
}

using Open = int (*)(const char*, int, ...);

int OpenUnlessRefused(const char* path, int flags, va_list rest) {
    const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(rest, int)) : 0;
    if (OpenRefused(path, flags)) {
        errno = EACCES;
        return -1;
    }
    static const Open realOpen = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
    return realOpen(path, flags, mode);
}

}  // namespace

extern "C" int ttyname_r(int fd, char* name, size_t size) {
    using Name = int (*)(int, char*, size_t);
    static const Name realName = reinterpret_cast<Name>(dlsym(RTLD_NEXT, "ttyname_r"));
    return Refused("name") ? ENOENT : realName(fd, name, size);
}

extern "C" char* ttyname(int fd) {
    using Name = char* (*)(int);
    static const Name realName = reinterpret_cast<Name>(dlsym(RTLD_NEXT, "ttyname"));
    if (Refused("name")) {
        errno = ENOENT;
        return nullptr;
    }
    return realName(fd);
}

extern "C" int open(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int opened = OpenUnlessRefused(path, flags, rest);
    va_end(rest);
    return opened;
}

// The same call under its large-file name.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));

extern "C" int pselect(int count, fd_set* readable, fd_set* writable, fd_set* failed, const struct timespec* timeout,
                       const sigset_t* mask) {
    using Select = int (*)(int, fd_set*, fd_set*, fd_set*, const struct timespec*, const sigset_t*);
    static const Select realSelect = reinterpret_cast<Select>(dlsym(RTLD_NEXT, "pselect"));
    static bool taken = false;
    const int ready = realSelect(count, readable, writable, failed, timeout, mask);
    int waiting = 0;
    if (ready > 0 && !taken && std::getenv("VELDRIN_INPUT_TAKEN") != nullptr && readable != nullptr &&
        FD_ISSET(STDIN_FILENO, readable) && ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting > 0) {
        taken = true;
        char bytes[256];
        while (waiting > 0 && read(STDIN_FILENO, bytes, sizeof bytes) > 0) {
            ioctl(STDIN_FILENO, FIONREAD, &waiting);
        }
    }
    return ready;
}
