// Faster than real time for the programs of the simulated phone. With
// DEVSIM_TIME_SCALE=N the phone's clocks (clock_gettime on the realtime,
// monotonic, boot-time and raw clocks and their coarse forms, gettimeofday,
// time, timespec_get) run N times faster than real from the epoch in
// DEVSIM_TIME_EPOCH (the process's first scaled call when there is none), and
// every wait follows them: a relative time-out is waited N times shorter, an
// absolute deadline of a phone clock is turned back into the real one. A wait
// still ends at once on its event. What the calls report back (the rest of a
// sleep, select's timeval) is phone time again, with the same return values
// and errno as the real calls.
//
// Unset or 1 from the start, every call is the real one after one look at the
// environment. A scale that changes while a process runs (a test's setenv)
// goes on from the current phone time, so no clock ever steps back.
#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "sim/time_scale.h"

namespace {

using sim::kBaseMonotonic;
using sim::kBaseRealtime;
using sim::kTimeBases;

constexpr int64_t kNs = 1000000000;

// The next definition of a function (libc's, or a sanitizer's in front of it).
void* next_symbol(std::atomic<void*>& slot, const char* name, const char* version) {
    void* p = slot.load(std::memory_order_acquire);
    if (p == nullptr) {
        p = version != nullptr ? dlvsym(RTLD_NEXT, name, version) : dlsym(RTLD_NEXT, name);
        slot.store(p, std::memory_order_release);
    }
    return p;
}

#define NEXT_FN(name, version)                                                   \
    decltype(&::name) next_##name() {                                            \
        static std::atomic<void*> slot{nullptr};                                 \
        return reinterpret_cast<decltype(&::name)>(next_symbol(slot, #name, version)); \
    }

// pthread_cond_timedwait keeps an older version beside the current one on x86.
#if defined(__x86_64__) || defined(__i386__)
constexpr const char* kCondVersion = "GLIBC_2.3.2";
#else
constexpr const char* kCondVersion = nullptr;
#endif

NEXT_FN(clock_gettime, nullptr)
NEXT_FN(gettimeofday, nullptr)
NEXT_FN(time, nullptr)
NEXT_FN(nanosleep, nullptr)
NEXT_FN(clock_nanosleep, nullptr)
NEXT_FN(sleep, nullptr)
NEXT_FN(usleep, nullptr)
NEXT_FN(poll, nullptr)
NEXT_FN(ppoll, nullptr)
NEXT_FN(select, nullptr)
NEXT_FN(pselect, nullptr)
NEXT_FN(epoll_wait, nullptr)
NEXT_FN(epoll_pwait, nullptr)
NEXT_FN(pthread_cond_timedwait, kCondVersion)
NEXT_FN(pthread_cond_clockwait, nullptr)
NEXT_FN(sem_timedwait, nullptr)
NEXT_FN(sem_clockwait, nullptr)

// The phone's clocks: phone = phone0 + (real - real0) * scale, per base. A
// seqlock lets any thread, signal handlers too, read them without a lock.
struct Clocks {
    std::atomic<unsigned> seq{0};
    std::atomic<bool> active{false};  // false until the first scaled call
    std::atomic<double> scale{1.0};
    std::atomic<int64_t> real0[kTimeBases];
    std::atomic<int64_t> phone0[kTimeBases];
    std::atomic_flag writing = ATOMIC_FLAG_INIT;
};
Clocks g_clocks;

struct Base {
    double scale;
    int64_t real0, phone0;
};

int64_t saturate(long double v) {
    if (v >= static_cast<long double>(INT64_MAX)) return INT64_MAX;
    if (v <= static_cast<long double>(INT64_MIN)) return INT64_MIN;
    return static_cast<int64_t>(v);
}

int64_t ns_of(const timespec& ts) {
    return saturate(static_cast<long double>(ts.tv_sec) * kNs + ts.tv_nsec);
}

// Nanoseconds as a timespec, held within time_t.
timespec timespec_of(int64_t ns) {
    constexpr int64_t kMaxSec = sizeof(time_t) >= 8 ? INT64_MAX / kNs : INT32_MAX;
    constexpr int64_t kMinSec = sizeof(time_t) >= 8 ? INT64_MIN / kNs : INT32_MIN;
    if (ns / kNs > kMaxSec) return timespec{static_cast<time_t>(kMaxSec), kNs - 1};
    if (ns / kNs < kMinSec) return timespec{static_cast<time_t>(kMinSec), 0};
    return sim::ns_timespec(ns);
}

bool valid(const timespec* ts) { return ts->tv_nsec >= 0 && ts->tv_nsec < kNs; }

// Real to phone span, and phone to real rounded up: a wait never ends early.
int64_t phone_span(int64_t real, double scale) { return saturate(static_cast<long double>(real) * scale); }
int64_t real_span(int64_t phone, double scale) {
    return saturate(ceill(static_cast<long double>(phone) / static_cast<long double>(scale)));
}

int64_t real_now(int base) {
    timespec ts{};
    next_clock_gettime()(sim::kTimeBaseClock[base], &ts);
    return ns_of(ts);
}

Base base_of(int base) {
    for (;;) {
        const unsigned s = g_clocks.seq.load(std::memory_order_acquire);
        if (s & 1) {
            sched_yield();
            continue;
        }
        const Base b{g_clocks.scale.load(std::memory_order_relaxed), g_clocks.real0[base].load(std::memory_order_relaxed),
                     g_clocks.phone0[base].load(std::memory_order_relaxed)};
        std::atomic_thread_fence(std::memory_order_acquire);
        if (g_clocks.seq.load(std::memory_order_relaxed) == s) return b;
    }
}

// A program's deadline may be anything: sums saturate instead of overflowing.
int64_t add(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_add_overflow(a, b, &r) ? (b > 0 ? INT64_MAX : INT64_MIN) : r;
}
int64_t sub(int64_t a, int64_t b) {
    int64_t r;
    return __builtin_sub_overflow(a, b, &r) ? (b < 0 ? INT64_MAX : INT64_MIN) : r;
}

int64_t to_phone(const Base& b, int64_t real) { return add(b.phone0, phone_span(sub(real, b.real0), b.scale)); }
int64_t to_real(const Base& b, int64_t phone) { return add(b.real0, real_span(sub(phone, b.phone0), b.scale)); }

// Takes the scale `want`: from the epoch on the first call, from the current
// phone time on a change. Signals stay blocked meanwhile, so a handler that
// reads a clock never meets the seqlock half written by its own thread.
void rescale(double want) {
    const int saved_errno = errno;
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    while (g_clocks.writing.test_and_set(std::memory_order_acquire)) sched_yield();
    const bool first = !g_clocks.active.load(std::memory_order_relaxed);
    if (first || g_clocks.scale.load(std::memory_order_relaxed) != want) {
        sim::TimeEpoch epoch{};
        const bool have_epoch = first && sim::parse_time_epoch(getenv(sim::kTimeEpochEnv), &epoch);
        int64_t real0[kTimeBases], phone0[kTimeBases];
        for (int i = 0; i < kTimeBases; i++) {
            const int64_t now = real_now(i);
            real0[i] = have_epoch ? epoch.ns[i] : now;
            phone0[i] = have_epoch ? epoch.ns[i] : first ? now : to_phone(base_of(i), now);
        }
        g_clocks.seq.fetch_add(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        for (int i = 0; i < kTimeBases; i++) {
            g_clocks.real0[i].store(real0[i], std::memory_order_relaxed);
            g_clocks.phone0[i].store(phone0[i], std::memory_order_relaxed);
        }
        g_clocks.scale.store(want, std::memory_order_relaxed);
        g_clocks.active.store(true, std::memory_order_relaxed);
        g_clocks.seq.fetch_add(1, std::memory_order_release);
    }
    g_clocks.writing.clear(std::memory_order_release);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved_errno;
}

// True when time runs scaled for this call; brings the clocks to the scale of
// the environment first.
bool scaled() {
    const double want = sim::time_scale();
    if (!g_clocks.active.load(std::memory_order_acquire)) {
        if (want == 1.0) return false;
    } else if (g_clocks.scale.load(std::memory_order_relaxed) == want) {
        return true;
    }
    rescale(want);
    return true;
}

double current_scale() { return g_clocks.scale.load(std::memory_order_relaxed); }

// The base a clock reads from, or -1 for a clock that is not scaled (CPU times, TAI).
int base_index(clockid_t clock) {
    switch (clock) {
        case CLOCK_REALTIME:
        case CLOCK_REALTIME_COARSE:
        case CLOCK_REALTIME_ALARM:
            return sim::kBaseRealtime;
        case CLOCK_MONOTONIC:
        case CLOCK_MONOTONIC_COARSE:
            return sim::kBaseMonotonic;
        case CLOCK_BOOTTIME:
        case CLOCK_BOOTTIME_ALARM:
            return sim::kBaseBoottime;
        case CLOCK_MONOTONIC_RAW:
            return sim::kBaseRaw;
        default:
            return -1;
    }
}

int64_t phone_now(int base) { return to_phone(base_of(base), real_now(base)); }

// A relative phone time-out as the real one; a time-out that was not zero
// stays above zero.
timespec real_timeout(const timespec& phone) {
    const int64_t ns = ns_of(phone);
    return timespec_of(ns > 0 ? std::max<int64_t>(1, real_span(ns, current_scale())) : 0);
}

// What a wait reports as left, in phone time, never more than was asked.
timespec phone_left(const timespec& real_left, const timespec& asked) {
    const int64_t left = std::min(phone_span(ns_of(real_left), current_scale()), ns_of(asked));
    return timespec_of(left);
}

// The real deadline of an absolute phone deadline on `base`.
timespec real_deadline(int base, const timespec& phone) { return timespec_of(to_real(base_of(base), ns_of(phone))); }

// A condition variable's clock is not public: its deadline is read on the
// phone clock it lies nearest to (the realtime clock is decades from the others).
int deadline_base(const timespec& deadline) {
    const long double d = static_cast<long double>(ns_of(deadline));
    const long double to_realtime = fabsl(d - static_cast<long double>(phone_now(kBaseRealtime)));
    const long double to_monotonic = fabsl(d - static_cast<long double>(phone_now(kBaseMonotonic)));
    return to_realtime <= to_monotonic ? kBaseRealtime : kBaseMonotonic;
}

// A relative time-out in milliseconds (epoll's) as the real one, at least 1 ms.
int real_ms(int timeout_ms) {
    return static_cast<int>(std::clamp<int64_t>(real_span(timeout_ms, current_scale()), 1, INT32_MAX));
}

// A relative sleep of `req` phone time; the rest in `rem` when interrupted.
int sleep_phone(const timespec& req, timespec* rem) {
    timespec real = real_timeout(req), left{};
    const int rc = next_nanosleep()(&real, &left);
    if (rc != 0 && errno == EINTR && rem != nullptr) *rem = phone_left(left, req);
    return rc;
}

}  // namespace

extern "C" {

int clock_gettime(clockid_t clock, struct timespec* ts) noexcept {
    const int base = base_index(clock);
    if (base < 0 || ts == nullptr || !scaled()) return next_clock_gettime()(clock, ts);
    const int rc = next_clock_gettime()(clock, ts);
    if (rc == 0) *ts = timespec_of(to_phone(base_of(base), ns_of(*ts)));
    return rc;
}

int gettimeofday(struct timeval* tv, void* tz) noexcept {
    const int rc = next_gettimeofday()(tv, tz);
    if (rc != 0 || tv == nullptr || !scaled()) return rc;
    const timespec real{tv->tv_sec, static_cast<long>(tv->tv_usec) * 1000};
    const timespec phone = timespec_of(to_phone(base_of(kBaseRealtime), ns_of(real)));
    tv->tv_sec = phone.tv_sec;
    tv->tv_usec = static_cast<suseconds_t>(phone.tv_nsec / 1000);
    return 0;
}

time_t time(time_t* out) noexcept {
    if (!scaled()) return next_time()(out);
    const time_t now = timespec_of(phone_now(kBaseRealtime)).tv_sec;
    if (out != nullptr) *out = now;
    return now;
}

int timespec_get(struct timespec* ts, int base) noexcept {
    if (base != TIME_UTC || clock_gettime(CLOCK_REALTIME, ts) != 0) return 0;
    return base;
}

int nanosleep(const struct timespec* req, struct timespec* rem) {
    if (req == nullptr || !valid(req) || req->tv_sec < 0 || !scaled()) return next_nanosleep()(req, rem);
    return sleep_phone(*req, rem);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* req, struct timespec* rem) {
    const int base = base_index(clock);
    if (req == nullptr || !valid(req) || base < 0 || !scaled()) return next_clock_nanosleep()(clock, flags, req, rem);
    if (flags & TIMER_ABSTIME) {
        const timespec real = real_deadline(base, *req);
        return next_clock_nanosleep()(clock, flags, &real, rem);
    }
    if (req->tv_sec < 0) return next_clock_nanosleep()(clock, flags, req, rem);
    timespec real = real_timeout(*req), left{};
    const int rc = next_clock_nanosleep()(clock, flags, &real, &left);
    if (rc == EINTR && rem != nullptr) *rem = phone_left(left, *req);
    return rc;
}

unsigned int sleep(unsigned int seconds) {
    if (!scaled()) return next_sleep()(seconds);
    const timespec req{static_cast<time_t>(seconds), 0};
    timespec rem{};
    if (sleep_phone(req, &rem) == 0) return 0;
    return static_cast<unsigned>(rem.tv_sec) + (rem.tv_nsec >= kNs / 2 ? 1 : 0);
}

int usleep(useconds_t us) {
    if (!scaled()) return next_usleep()(us);
    const timespec req = timespec_of(static_cast<int64_t>(us) * 1000);
    return sleep_phone(req, nullptr) == 0 ? 0 : -1;
}

int poll(struct pollfd* fds, nfds_t n, int timeout_ms) {
    if (timeout_ms <= 0 || !scaled()) return next_poll()(fds, n, timeout_ms);
    const timespec real = real_timeout(timespec_of(static_cast<int64_t>(timeout_ms) * 1000000));
    return next_ppoll()(fds, n, &real, nullptr);
}

int ppoll(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* mask) {
    if (timeout == nullptr || !valid(timeout) || timeout->tv_sec < 0 || !scaled())
        return next_ppoll()(fds, n, timeout, mask);
    const timespec real = real_timeout(*timeout);
    return next_ppoll()(fds, n, &real, mask);
}

// Linux select writes back the time left: phone time here as well.
int select(int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* tv) {
    if (tv == nullptr || tv->tv_sec < 0 || tv->tv_usec < 0 || !scaled()) return next_select()(n, r, w, e, tv);
    const timespec asked = timespec_of(saturate(static_cast<long double>(tv->tv_sec) * kNs +
                                                static_cast<long double>(tv->tv_usec) * 1000));
    const timespec real = real_timeout(asked);
    timeval real_tv{real.tv_sec, static_cast<suseconds_t>((real.tv_nsec + 999) / 1000)};
    if (real_tv.tv_usec == 1000000) real_tv = timeval{real.tv_sec + 1, 0};
    const int rc = next_select()(n, r, w, e, &real_tv);
    const int saved_errno = errno;
    const timespec left = phone_left(timespec{real_tv.tv_sec, static_cast<long>(real_tv.tv_usec) * 1000}, asked);
    tv->tv_sec = left.tv_sec;
    tv->tv_usec = static_cast<suseconds_t>(left.tv_nsec / 1000);
    errno = saved_errno;
    return rc;
}

int pselect(int n, fd_set* r, fd_set* w, fd_set* e, const struct timespec* timeout, const sigset_t* mask) {
    if (timeout == nullptr || !valid(timeout) || timeout->tv_sec < 0 || !scaled())
        return next_pselect()(n, r, w, e, timeout, mask);
    const timespec real = real_timeout(*timeout);
    return next_pselect()(n, r, w, e, &real, mask);
}

int epoll_wait(int epfd, struct epoll_event* events, int max, int timeout_ms) {
    if (timeout_ms <= 0 || !scaled()) return next_epoll_wait()(epfd, events, max, timeout_ms);
    return next_epoll_wait()(epfd, events, max, real_ms(timeout_ms));
}

int epoll_pwait(int epfd, struct epoll_event* events, int max, int timeout_ms, const sigset_t* mask) {
    if (timeout_ms <= 0 || !scaled()) return next_epoll_pwait()(epfd, events, max, timeout_ms, mask);
    return next_epoll_pwait()(epfd, events, max, real_ms(timeout_ms), mask);
}

int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* deadline) {
    if (deadline == nullptr || !valid(deadline) || !scaled()) return next_pthread_cond_timedwait()(cond, mutex, deadline);
    const timespec real = real_deadline(deadline_base(*deadline), *deadline);
    return next_pthread_cond_timedwait()(cond, mutex, &real);
}

int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                           const struct timespec* deadline) {
    const int base = base_index(clock);
    if (deadline == nullptr || !valid(deadline) || (clock != CLOCK_REALTIME && clock != CLOCK_MONOTONIC) || !scaled())
        return next_pthread_cond_clockwait()(cond, mutex, clock, deadline);
    const timespec real = real_deadline(base, *deadline);
    return next_pthread_cond_clockwait()(cond, mutex, clock, &real);
}

int sem_timedwait(sem_t* sem, const struct timespec* deadline) {
    if (deadline == nullptr || !valid(deadline) || !scaled()) return next_sem_timedwait()(sem, deadline);
    const timespec real = real_deadline(kBaseRealtime, *deadline);
    return next_sem_timedwait()(sem, &real);
}

int sem_clockwait(sem_t* sem, clockid_t clock, const struct timespec* deadline) {
    const int base = base_index(clock);
    if (deadline == nullptr || !valid(deadline) || (clock != CLOCK_REALTIME && clock != CLOCK_MONOTONIC) || !scaled())
        return next_sem_clockwait()(sem, clock, deadline);
    const timespec real = real_deadline(base, *deadline);
    return next_sem_clockwait()(sem, clock, &real);
}

}  // extern "C"
