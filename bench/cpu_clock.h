// The processor time this process has used, every thread's, for the benchmarks' figures.
#pragma once

#include <ctime>

inline double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}
