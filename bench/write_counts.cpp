/*
 * Reads a process's running counters from the text files under /proc. Each result starts at -1 and
 * keeps it unless its line is found.
 */
#include "bench/write_counts.h"

#include <cstdio>
#include <cstring>

WriteCounts ReadWriteCounts(int pid) {
    WriteCounts counts{-1, -1};
    char path[64];
    if (pid == 0) {
        std::snprintf(path, sizeof path, "/proc/self/io");
    } else {
        std::snprintf(path, sizeof path, "/proc/%d/io", pid);
    }
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        return counts;
    }
    char name[64];
    long long value = 0;
    // Takes a name with its colon and a number at a time, and stops at the end or at the first
    // pair that does not parse.
    while (std::fscanf(file, "%63s %lld", name, &value) == 2) {
        if (std::strcmp(name, "syscw:") == 0) {
            counts.calls = value;
        } else if (std::strcmp(name, "wchar:") == 0) {
            counts.bytes = value;
        }
    }
    std::fclose(file);
    return counts;
}

int64_t ReadWakeUps(int pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", pid);
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        return -1;
    }
    int64_t wakeUps = -1;
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        long long value = 0;
        // The match starts at the line's first character, so the nonvoluntary_ctxt_switches line
        // is not taken.
        if (std::sscanf(line, "voluntary_ctxt_switches: %lld", &value) == 1) {
            wakeUps = value;
        }
    }
    std::fclose(file);
    return wakeUps;
}
