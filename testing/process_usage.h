#pragma once

// What a running process has used so far, read from outside it.

#include <sys/types.h>

// Its CPU time so far in seconds, user and system together; negative where
// that cannot be read (only Linux's /proc is read).
double CpuSeconds(pid_t pid);

// The time it has spent so far on a CPU or ready to run and waiting for
// one, in seconds: what it wanted of the CPUs, however busy they are with
// others (a loop that never sleeps wants a whole core, and gets less of it
// on a loaded machine). Negative where that cannot be read (Linux's
// /proc/PID/schedstat).
double RunnableSeconds(pid_t pid);
