#include "testing/process_usage.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

double CpuSeconds(pid_t pid) {
#if defined(__linux__)
    // /proc/PID/stat: after the name in parentheses, the state is field 3;
    // user time is field 14 and system time field 15, in clock ticks.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) {
        return -1;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index >= 14) {
            ticks += std::atol(field.c_str());
        }
    }
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
#else
    (void)pid;
    return -1;
#endif
}

double RunnableSeconds(pid_t pid) {
#if defined(__linux__)
    // /proc/PID/schedstat: nanoseconds on a CPU, nanoseconds waiting on a
    // run queue, time slices.
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long running = 0;
    unsigned long long waiting = 0;
    if (!(schedstat >> running >> waiting)) {
        return -1;
    }
    return static_cast<double>(running + waiting) / 1e9;
#else
    (void)pid;
    return -1;
#endif
}
