// Faster-than-real time for the simulated phone: loaded in front of a program
// (LD_PRELOAD) with DEVSIM_TIME_SCALE=N, every sleep(S) of the program lasts
// S/N seconds. The program is unchanged; tests and benchmarks use it to run a
// daemon's minutes in seconds. Without the variable (or with N <= 0) sleep is
// the real one.
#include <time.h>
#include <unistd.h>

#include <cmath>

#include "time_scale.h"

extern "C" unsigned int sleep(unsigned int seconds) {
    const double k = sim::time_scale();
    const double real = seconds / k;
    timespec ts;
    ts.tv_sec = static_cast<time_t>(real);
    ts.tv_nsec = static_cast<long>((real - static_cast<double>(ts.tv_sec)) * 1e9);
    timespec rem{};
    if (nanosleep(&ts, &rem) == 0) return 0;
    // Interrupted: what is left, in the program's seconds.
    const double left = (static_cast<double>(rem.tv_sec) + static_cast<double>(rem.tv_nsec) / 1e9) * k;
    return static_cast<unsigned int>(std::ceil(left));
}
