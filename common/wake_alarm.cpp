#include "common/wake_alarm.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>

#include "common/owners.h"

namespace {

pthread_mutex_t alarm_lock = PTHREAD_MUTEX_INITIALIZER;
timer_t alarm_timer;
bool alarm_made = false;
wake_alarm_fn alarm_fn = nullptr;
void* alarm_data = nullptr;

void alarm_expired(sigval) {
    wake_alarm_fn fn;
    void* data;
    {
        mutex_guard g(&alarm_lock);
        fn = alarm_fn;
        data = alarm_data;
    }
    if (fn != nullptr) fn(data);
}

}  // namespace

int wake_alarm_set(uint64_t delay_ms, wake_alarm_fn fn, void* data, const char** failed_call) {
    mutex_guard g(&alarm_lock);
    if (!alarm_made) {
        sigevent ev = {};
        ev.sigev_notify = SIGEV_THREAD;
        ev.sigev_notify_function = alarm_expired;
        if (timer_create(CLOCK_MONOTONIC, &ev, &alarm_timer) != 0) {
            if (failed_call != nullptr) *failed_call = "timer_create";
            return errno;
        }
        alarm_made = true;
    }
    alarm_fn = fn;
    alarm_data = data;
    itimerspec when = {};
    when.it_value.tv_sec = static_cast<time_t>(delay_ms / 1000);
    when.it_value.tv_nsec = static_cast<long>(delay_ms % 1000) * 1000000L;
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;  // 0 would disarm it
    if (timer_settime(alarm_timer, 0, &when, nullptr) != 0) {
        if (failed_call != nullptr) *failed_call = "timer_settime";
        return errno;
    }
    return 0;
}
