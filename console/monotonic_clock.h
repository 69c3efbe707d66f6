#pragma once

// A monotonic clock, for the console and for whatever measures it from
// outside (the test harness, the benchmarks). On POSIX it is one
// clock_gettime(CLOCK_MONOTONIC), which is safe in a signal handler;
// elsewhere the standard library's steady clock.

#include <chrono>
#include <cstdint>
#include <ctime>

constexpr int64_t NS_PER_MS = 1000000;
constexpr int64_t NS_PER_S = 1000000000;

inline int64_t MonotonicNs() {
#if defined(_WIN32)
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
#else
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
#endif
}

inline int64_t MonotonicMs() {
    return MonotonicNs() / NS_PER_MS;
}

// A non-negative span in nanoseconds as the system's waits take it.
inline timespec TimespecOfNs(int64_t nanoseconds) {
    timespec time{};
    time.tv_sec = static_cast<time_t>(nanoseconds / NS_PER_S);
    time.tv_nsec = static_cast<long>(nanoseconds % NS_PER_S);
    return time;
}
