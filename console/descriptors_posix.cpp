#include "console/descriptors_posix.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include "console/monotonic_clock.h"

namespace {

// A write that takes nothing and says nothing gets this many more chances,
// at once. A full output says so here (EAGAIN) and is waited on, so a
// write of nothing is the device's fault, not a reader that is slow; the
// Windows console waits between its tries, as a full pipe there takes
// nothing without saying why and cannot be waited on.
const int EMPTY_WRITE_RETRIES = 3;

Readiness WaitFor(int fd, bool forWriting, int wakeFd, int64_t timeoutNs, const sigset_t* waitMask) {
    fd_set readable;
    fd_set writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    for (int one : {fd, wakeFd}) {
        if (one >= FD_SETSIZE) {
            errno = EBADF;  // not a descriptor select(2) can hold
            return Readiness::Failed;
        }
    }
    if (fd >= 0) {
        FD_SET(fd, forWriting ? &writable : &readable);
    }
    if (wakeFd >= 0) {
        FD_SET(wakeFd, &readable);
    }
    const timespec timeout = TimespecOfNs(std::max<int64_t>(timeoutNs, 0));
    const int ready = pselect(std::max({fd, wakeFd, 0}) + 1, &readable, &writable, nullptr,
                              timeoutNs < 0 ? nullptr : &timeout, waitMask);
    if (ready > 0 && wakeFd >= 0 && FD_ISSET(wakeFd, &readable)) {
        char bytes[64];
        while (read(wakeFd, bytes, sizeof bytes) > 0) {
        }
        return Readiness::Interrupted;
    }
    if (ready > 0) {
        return Readiness::Ready;
    }
    if (ready == 0) {
        return Readiness::TimedOut;
    }
    return errno == EINTR ? Readiness::Interrupted : Readiness::Failed;
}

// A descriptor moved above the standard three, where it cannot stand in
// for one that was closed; -1 when it cannot be.
int AboveStandard(int fd) {
    if (fd > STDERR_FILENO || fd < 0) {
        return fd;
    }
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return moved;
}

}  // namespace

Readiness WaitReadable(int fd, int64_t timeoutNs, const sigset_t* waitMask) {
    return WaitFor(fd, false, -1, timeoutNs, waitMask);
}

Readiness WaitWritable(int fd, int64_t timeoutNs, const sigset_t* waitMask) {
    return WaitFor(fd, true, -1, timeoutNs, waitMask);
}

Readiness WaitReadableOrWoken(int fd, int wakeFd, int64_t timeoutNs, const sigset_t* waitMask) {
    return WaitFor(fd, false, wakeFd, timeoutNs, waitMask);
}

bool OpenWakePipe(int ends[2]) {
    int opened[2];
    if (pipe(opened) != 0) {
        return false;
    }
    ends[0] = AboveStandard(opened[0]);
    ends[1] = AboveStandard(opened[1]);
    bool usable = ends[0] >= 0 && ends[1] >= 0 && ends[0] < FD_SETSIZE;
    for (int end : {ends[0], ends[1]}) {
        usable = usable && fcntl(end, F_SETFL, O_NONBLOCK) == 0 && fcntl(end, F_SETFD, FD_CLOEXEC) == 0;
    }
    if (!usable) {
        for (int end : {ends[0], ends[1]}) {
            if (end >= 0) {
                close(end);
            }
        }
        ends[0] = ends[1] = -1;
    }
    return usable;
}

bool WriteAll(int fd, std::string_view bytes, int boundMs, bool (*mayWrite)(), const sigset_t* waitMask) {
    const int64_t deadline = boundMs < 0 ? 0 : MonotonicMs() + boundMs;
    int stalls = 0;
    while (!bytes.empty()) {
        if (boundMs >= 0) {
            // A terminal whose output is stopped (Ctrl+S) would block even
            // a descriptor that does not say so: wait only as long as allowed.
            const int64_t left = deadline - MonotonicMs();
            const Readiness ready = left > 0 ? WaitWritable(fd, left * NS_PER_MS, waitMask) : Readiness::TimedOut;
            if (ready == Readiness::TimedOut) {
                errno = ETIMEDOUT;
                return false;
            }
            if (ready == Readiness::Failed) {
                return false;
            }
            if (ready == Readiness::Interrupted) {
                continue;
            }
        }
        if (mayWrite != nullptr && !mayWrite()) {
            errno = EAGAIN;
            return false;
        }
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (boundMs < 0 && WaitWritable(fd, -1, waitMask) == Readiness::Failed) {
                return false;
            }
            continue;
        }
        if (written < 0) {
            return false;
        }
        if (written == 0) {
            if (++stalls > EMPTY_WRITE_RETRIES) {
                errno = EIO;
                return false;
            }
            continue;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

long ReadWaiting(int fd, unsigned char* bytes, size_t size) {
    ssize_t count = read(fd, bytes, size);
    if (count == 0) {
        if (WaitReadable(fd, 0, nullptr) != Readiness::Ready) {
            return -1;
        }
        count = read(fd, bytes, size);
    }
    if (count < 0) {
        return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
    }
    return static_cast<long>(count);
}

long WriteNow(int fd, std::string_view bytes) {
    for (;;) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written >= 0) {
            return static_cast<long>(written);
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 0;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

int OpenOwnDescriptor(int fd, int access) {
    char name[PATH_MAX];
    if (ttyname_r(fd, name, sizeof name) != 0) {
        return -1;
    }
    const int opened = open(name, access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0) {
        return -1;
    }
    const int own = AboveStandard(opened);
    if (own >= FD_SETSIZE) {
        close(own);
        return -1;
    }
    return own;
}
