#pragma once

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// Real monotonic milliseconds, straight from the kernel: a test linking the
// simulator's preload library may run its own clocks faster than real, but
// its bounds are real time.
inline long long testsupport::real_ms() {
    timespec ts{};
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

template <typename F>
bool testsupport::wait_until(F cond, int timeout_ms) {
    const long long deadline = real_ms() + timeout_ms;
    while (!cond()) {
        if (real_ms() >= deadline) return false;
        const timespec pause{0, 10 * 1000 * 1000};
        syscall(SYS_nanosleep, &pause, nullptr);
    }
    return true;
}
