#pragma once

// Times and the order statistics the benchmarks report.

#include <cstdint>
#include <vector>

#include <sys/resource.h>

#include "console/monotonic_clock.h"


double Ms(int64_t ns);

// Nearest-rank percentile of the values; NaN when there are none.
double Percentile(std::vector<double> values, double percent);
double Median(const std::vector<double>& values);

// User and system time together.
double CpuSeconds(const rusage& usage);

// All CPUs' time taken by the host away from this virtual machine ("steal"
// in /proc/stat), in milliseconds; -1 where it is not counted.
double StealMs();
