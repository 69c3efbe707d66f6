#pragma once

// What a running process has used so far, read from outside it.

#include <sys/types.h>

// Its CPU time so far in seconds, user and system together; negative where
// that cannot be read (only Linux's /proc is read).
double CpuSeconds(pid_t pid);
