#pragma once

// A monotonic clock, for the console and for whatever measures it from
// outside (the test harness, the benchmarks). Reading it is safe in a
// signal handler: on POSIX it is one clock_gettime(CLOCK_MONOTONIC).

#include <chrono>
#include <cstdint>

inline int64_t MonotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline int64_t MonotonicMs() {
    return MonotonicNs() / 1000000;
}
