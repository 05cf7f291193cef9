// The alarm is a CLOCK_MONOTONIC timerfd read by a timer thread of our own
// (started with pthread_create like every other thread of the program, so
// thread checkers see it), which runs the callback of each expiry on a new
// detached thread.
#include "common/wake_alarm.h"

#include <pthread.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/owners.h"
#include "common/thread.h"

namespace {

pthread_mutex_t alarm_lock = PTHREAD_MUTEX_INITIALIZER;
int alarm_fd = -1;  // made once, kept for the process
wake_alarm_fn alarm_fn = nullptr;
void* alarm_data = nullptr;

void* timer_thread(void* p) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(p));
    for (;;) {
        uint64_t expiries = 0;
        if (read(fd, &expiries, sizeof expiries) != static_cast<ssize_t>(sizeof expiries)) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return nullptr;
        }
        wake_alarm_fn fn;
        void* data;
        {
            mutex_guard g(&alarm_lock);
            fn = alarm_fn;
            data = alarm_data;
        }
        pthread_t callback;
        if (fn != nullptr) start_named_detached("wake_alarm", nullptr, fn, data, &callback);
    }
}

}  // namespace

int wake_alarm_set(uint64_t delay_ms, wake_alarm_fn fn, void* data, const char** failed_call) {
    mutex_guard g(&alarm_lock);
    if (alarm_fd < 0) {
        const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
        if (fd < 0) {
            if (failed_call != nullptr) *failed_call = "timerfd_create";
            return errno;
        }
        if (const int err = start_detached(timer_thread, reinterpret_cast<void*>(static_cast<intptr_t>(fd))); err != 0) {
            close(fd);
            if (failed_call != nullptr) *failed_call = "pthread_create";
            return err;
        }
        alarm_fd = fd;
    }
    alarm_fn = fn;
    alarm_data = data;
    itimerspec when = {};
    when.it_value.tv_sec = static_cast<time_t>(delay_ms / 1000);
    when.it_value.tv_nsec = static_cast<long>(delay_ms % 1000) * 1000000L;
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;  // 0 would disarm it
    if (timerfd_settime(alarm_fd, 0, &when, nullptr) != 0) {
        if (failed_call != nullptr) *failed_call = "timerfd_settime";
        return errno;
    }
    return 0;
}
