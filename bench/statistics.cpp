/*
 * Turns raw times, samples and kernel counters into figures to report; missing data comes back as
 * NaN or -1, not as zero.
 */
#include "bench/statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <unistd.h>

double Ms(int64_t ns) {
    return static_cast<double>(ns) / 1e6;
}

double Percentile(std::vector<double> values, double percent) {
    if (values.empty()) {
        return std::nan("");
    }
    std::sort(values.begin(), values.end());
    // Adding just under one before truncating rounds the rank up: 99% of 10 values is 9.9, so rank
    // 10; 50% of 4 is rank 2, the lower middle value.
    size_t rank = static_cast<size_t>(percent / 100.0 * static_cast<double>(values.size()) + 0.999999);
    rank = std::max<size_t>(1, std::min(rank, values.size()));
    return values[rank - 1];
}

double Median(const std::vector<double>& values) {
    return Percentile(values, 50.0);
}

double CpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double StealMs() {
    FILE* file = std::fopen("/proc/stat", "r");
    if (file == nullptr) {
        return -1.0;
    }
    unsigned long long fields[8] = {};
    const int read = std::fscanf(file, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &fields[0], &fields[1],
                                 &fields[2], &fields[3], &fields[4], &fields[5], &fields[6], &fields[7]);
    std::fclose(file);
    if (read != 8) {
        return -1.0;
    }
    // The eighth field is in clock ticks: at 100 per second, 7 ticks are 70 ms.
    return static_cast<double>(fields[7]) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}
