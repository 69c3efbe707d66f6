#pragma once

#include <cstdint>

// What the kernel has counted of a process's writes (/proc/PID/io): write
// calls and bytes handed to them. Both -1 where it cannot be read.
struct WriteCounts {
    int64_t calls;
    int64_t bytes;
};

// pid 0 means this process.
WriteCounts ReadWriteCounts(int pid);

// How many times the process has slept and been woken since it started:
// its voluntary context switches (/proc/PID/status); -1 where they cannot
// be read.
int64_t ReadWakeUps(int pid);
