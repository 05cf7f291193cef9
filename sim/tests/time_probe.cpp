// A program of the phone that waits in one of the ways the programs wait and
// tells how long that took in real time (straight from the kernel) and on the
// phone's clocks.
//
//   sim_time_probe KIND LIMIT_MS [event|signal]
//     event:  the wait also ends on a byte on standard input ("waiting" is
//             printed first); signal: SIGALRM comes after 1 s of real time
//   sim_time_probe clocks
//     one reading of the real and the phone clocks, in nanoseconds
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr long long kNs = 1000000000;

long long ns_of(const timespec& ts) { return static_cast<long long>(ts.tv_sec) * kNs + ts.tv_nsec; }

// Makes the system call by number and so goes past the C library's clock_gettime, the function
// phone_ns calls and a preloaded library can replace. The two would otherwise read the same clock.
long long real_ns(clockid_t clock) {
    timespec ts{};
    syscall(SYS_clock_gettime, clock, &ts);
    return ns_of(ts);
}

long long phone_ns(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return ns_of(ts);
}

long long tod_ns() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<long long>(tv.tv_sec) * kNs + static_cast<long long>(tv.tv_usec) * 1000;
}

// Splits a non-negative count so that tv_nsec stays below one second: 1500000000 becomes 1 s and
// 500000000 ns.
timespec span(long long ns) { return timespec{static_cast<time_t>(ns / kNs), static_cast<long>(ns % kNs)}; }

// The deadline is built from the clock as the program sees it, because the absolute waits that
// receive it are given the phone's time too.
timespec after(clockid_t clock, long long ns) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return span(ns_of(ts) + ns);
}

// One reading of the phone's clocks, with `real` as the kernel's monotonic time at that moment.
// All but secs are in nanoseconds.
struct Clocks {
    long long real, mono, realtime, boottime, raw, coarse, tod;
    time_t secs;
};

// `read` between two readings of the real `clock`, the closest pair of a few
// tries (a loaded machine's preemption between them would count N times);
// the real time of the reading in `real`.
template <typename T, typename F>
T between_real(clockid_t clock, F read, long long* real) {
    T best{};
    // -1 means no pair has been taken yet, so the first try is accepted whatever its spread.
    long long spread = -1;
    // Stops at the first pair no more than 200 us apart, or after 100 tries with the closest one
    // found.
    for (int i = 0; i < 100 && (spread < 0 || spread > 200000); i++) {
        const long long r0 = real_ns(clock);
        const T v = read();
        const long long r1 = real_ns(clock);
        if (spread < 0 || r1 - r0 < spread) {
            // The value, its spread and the midpoint of the two real readings are replaced
            // together, so `real` belongs to the value that is returned.
            spread = r1 - r0;
            *real = (r0 + r1) / 2;
            best = v;
        }
    }
    return best;
}

Clocks read_clocks() {
    long long real = 0;
    Clocks c = between_real<Clocks>(
        CLOCK_MONOTONIC,
        [] {
            // The values follow the order of the struct's fields. The leading 0 holds the place of
            // `real`, which is known only once between_real has returned.
            return Clocks{0,
                          phone_ns(CLOCK_MONOTONIC),
                          phone_ns(CLOCK_REALTIME),
                          phone_ns(CLOCK_BOOTTIME),
                          phone_ns(CLOCK_MONOTONIC_RAW),
                          phone_ns(CLOCK_MONOTONIC_COARSE),
                          tod_ns(),
                          time(nullptr)};
        },
        &real);
    c.real = real;
    return c;
}

pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_cond = PTHREAD_COND_INITIALIZER;
// Has no static initializer because it needs the monotonic clock as an attribute. main sets it up
// before the thread that broadcasts on it can start.
pthread_cond_t g_mono_cond;
// Set under both mutexes in turn, because cond_wait tests it under g_mutex and cv_wait under
// g_cv_mutex.
bool g_woken = false;
std::mutex g_cv_mutex;
std::condition_variable g_cv;
sem_t g_sem;

// The event of the cond, condition-variable and semaphore waits: a byte on stdin.
void* wake_on_input(void*) {
    char c;
    // End of input or an error wakes nobody, and the wait then runs to its limit.
    if (read(0, &c, 1) != 1) return nullptr;
    pthread_mutex_lock(&g_mutex);
    g_woken = true;
    pthread_cond_broadcast(&g_cond);
    pthread_cond_broadcast(&g_mono_cond);
    pthread_mutex_unlock(&g_mutex);
    {
        // Holding the waiter's mutex while setting the flag keeps the change from falling between
        // its test of the flag and its going to sleep, where the notification would be lost.
        std::lock_guard<std::mutex> lock(g_cv_mutex);
        g_woken = true;
    }
    g_cv.notify_all();
    // The semaphore keeps its count, so a post that comes before the wait still ends it.
    sem_post(&g_sem);
    return nullptr;
}

int cond_wait(pthread_cond_t* cond, clockid_t clock, long long limit, bool clockwait) {
    // Computed once before the loop, so a spurious wakeup goes back to waiting for the same
    // deadline and not for a fresh limit.
    const timespec deadline = after(clock, limit);
    pthread_mutex_lock(&g_mutex);
    int rc = 0;
    // Ends with 0 when the flag is set and with the error number, ETIMEDOUT at the limit,
    // otherwise.
    while (!g_woken && rc == 0)
        rc = clockwait ? pthread_cond_clockwait(cond, &g_mutex, clock, &deadline)
                       : pthread_cond_timedwait(cond, &g_mutex, &deadline);
    pthread_mutex_unlock(&g_mutex);
    return rc;
}

int cv_wait(bool steady, long long limit) {
    std::unique_lock<std::mutex> lock(g_cv_mutex);
    const auto d = std::chrono::nanoseconds(limit);
    // wait_for takes a duration and wait_until a point on the system clock, so the two branches
    // exercise different clocks. Both return the flag's final state.
    const bool woken = steady ? g_cv.wait_for(lock, d, [] { return g_woken; })
                              : g_cv.wait_until(lock, std::chrono::system_clock::now() + d, [] { return g_woken; });
    return woken ? 0 : ETIMEDOUT;
}

// Does nothing, but must be installed: the default action of SIGALRM would end the process instead
// of interrupting the wait.
void on_alarm(int) {}

// One wait of `kind` for `limit` ns; its return value (an error number for the
// calls that return one), the time it reports left in `left`.
int wait_once(const std::string& kind, long long limit, bool event, long long* left, bool* known) {
    *known = true;
    pollfd in{0, POLLIN, 0};
    // Without an event the descriptor calls watch nothing, and only the time limit can end them.
    const nfds_t n = event ? 1 : 0;
    const int ms = static_cast<int>(limit / 1000000);
    fd_set set;
    FD_ZERO(&set);
    if (event) FD_SET(0, &set);
    if (kind == "poll") return poll(&in, n, ms);
    if (kind == "ppoll") {
        const timespec t = span(limit);
        return ppoll(&in, n, &t, nullptr);
    }
    if (kind == "select") {
        timeval tv{static_cast<time_t>(limit / kNs), static_cast<suseconds_t>(limit % kNs / 1000)};
        // Linux writes the time not slept back into tv, which is where the time left comes from.
        const int rc = select(event ? 1 : 0, &set, nullptr, nullptr, &tv);
        *left = static_cast<long long>(tv.tv_sec) * kNs + static_cast<long long>(tv.tv_usec) * 1000;
        return rc;
    }
    if (kind == "pselect") {
        const timespec t = span(limit);
        return pselect(event ? 1 : 0, &set, nullptr, nullptr, &t, nullptr);
    }
    if (kind == "epoll_wait" || kind == "epoll_pwait") {
        const int ep = epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        if (event) epoll_ctl(ep, EPOLL_CTL_ADD, 0, &ev);
        const int rc = kind == "epoll_wait" ? epoll_wait(ep, &ev, 1, ms) : epoll_pwait(ep, &ev, 1, ms, nullptr);
        close(ep);
        return rc;
    }
    // Takes whole seconds, so a limit of 1500 ms sleeps for 1 s. The result is the number of
    // seconds left if a signal cut it short.
    if (kind == "sleep") return static_cast<int>(sleep(static_cast<unsigned>(limit / kNs)));
    if (kind == "usleep") return usleep(static_cast<useconds_t>(limit / 1000));
    if (kind == "nanosleep") {
        const timespec t = span(limit);
        // Filled in only when a signal interrupts the sleep, so a full sleep reports 0 left.
        timespec rem{};
        const int rc = nanosleep(&t, &rem);
        *left = ns_of(rem);
        return rc;
    }
    if (kind == "clock_nanosleep") {
        const timespec t = span(limit);
        timespec rem{};
        // Returns its error number directly and leaves errno alone, unlike nanosleep above.
        const int rc = clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &rem);
        *left = ns_of(rem);
        return rc;
    }
    if (kind == "clock_nanosleep_abs" || kind == "clock_nanosleep_abs_realtime") {
        const clockid_t c = kind == "clock_nanosleep_abs" ? CLOCK_MONOTONIC : CLOCK_REALTIME;
        // An absolute sleep reports no remaining time, so `left` keeps the caller's -1.
        const timespec t = after(c, limit);
        return clock_nanosleep(c, TIMER_ABSTIME, &t, nullptr);
    }
    if (kind == "sleep_for") {
        std::this_thread::sleep_for(std::chrono::nanoseconds(limit));
        return 0;
    }
    if (kind == "cond_timedwait") return cond_wait(&g_cond, CLOCK_REALTIME, limit, false);
    // The deadline has to be on the clock the condition variable was set up with: real time for
    // g_cond by default, monotonic for this one.
    if (kind == "cond_timedwait_monotonic") return cond_wait(&g_mono_cond, CLOCK_MONOTONIC, limit, false);
    if (kind == "cond_clockwait") return cond_wait(&g_cond, CLOCK_MONOTONIC, limit, true);
    if (kind == "cv_wait_for") return cv_wait(true, limit);
    if (kind == "cv_wait_until_system") return cv_wait(false, limit);
    if (kind == "sem_timedwait" || kind == "sem_clockwait") {
        const clockid_t c = kind == "sem_timedwait" ? CLOCK_REALTIME : CLOCK_MONOTONIC;
        const timespec t = after(c, limit);
        const int rc = kind == "sem_timedwait" ? sem_timedwait(&g_sem, &t) : sem_clockwait(&g_sem, c, &t);
        // The semaphore calls return -1 and set errno. Handing back errno gives them the same kind
        // of result as the pthread waits.
        return rc == 0 ? 0 : errno;
    }
    *known = false;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "clocks") == 0) {
        const Clocks c = read_clocks();
        long long realtime_real = 0;
        // The real-time clock gets its own pair of readings, since c.real is monotonic and can't
        // be compared with it.
        const long long realtime =
            between_real<long long>(CLOCK_REALTIME, [] { return phone_ns(CLOCK_REALTIME); }, &realtime_real);
        printf("real=%lld mono=%lld realtime_real=%lld realtime=%lld\n", c.real, c.mono, realtime_real, realtime);
        return 0;
    }
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: sim_time_probe KIND LIMIT_MS [event|signal] | clocks\n");
        return 2;
    }
    const std::string kind = argv[1], mode = argc == 4 ? argv[3] : "";
    const long long limit = atoll(argv[2]) * 1000000;
    const bool event = mode == "event";

    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&g_mono_cond, &attr);
    sem_init(&g_sem, 0, 0);
    pthread_t waker;
    if (event) {
        // The descriptor waits see the byte themselves; the others get it from a thread.
        const bool on_descriptor = kind.find("poll") != std::string::npos || kind.find("select") != std::string::npos ||
                                   kind.rfind("epoll", 0) == 0;
        // For a descriptor wait this thread must not run, as it would read the byte the wait is
        // meant to see.
        if (!on_descriptor) pthread_create(&waker, nullptr, wake_on_input, nullptr);
        printf("waiting\n");
        // Output to a pipe is buffered, so without the flush a caller waiting for this line before
        // sending its byte would not see it in time.
        fflush(stdout);
    }
    if (mode == "signal") {
        struct sigaction sa{};
        sa.sa_handler = on_alarm;  // no SA_RESTART: the wait ends with EINTR
        sigaction(SIGALRM, &sa, nullptr);
        // The zero interval makes the alarm fire once, after one second.
        const itimerval one_second{{0, 0}, {1, 0}};
        setitimer(ITIMER_REAL, &one_second, nullptr);
    }

    // Taken after all the setup, so that only the wait lies between the two readings.
    const Clocks a = read_clocks();
    long long left = -1;
    bool known = false;
    errno = 0;
    const int rc = wait_once(kind, limit, event, &left, &known);
    // Saved at once, because the clock readings that follow make calls of their own that could
    // change errno.
    const int err = errno;
    const Clocks b = read_clocks();
    if (!known) {
        fprintf(stderr, "sim_time_probe: unknown kind %s\n", kind.c_str());
        return 2;
    }
    // Each figure is the second reading minus the first, cut to whole milliseconds. time_s
    // compares whole seconds, so a wait of 900 ms from 10.5 s to 11.4 s shows 1.
    printf("rc=%d errno=%d left_ms=%lld real_ms=%lld mono_ms=%lld realtime_ms=%lld boottime_ms=%lld raw_ms=%lld "
           "coarse_ms=%lld tod_ms=%lld time_s=%lld\n",
           rc, err, left < 0 ? -1 : left / 1000000, (b.real - a.real) / 1000000, (b.mono - a.mono) / 1000000,
           (b.realtime - a.realtime) / 1000000, (b.boottime - a.boottime) / 1000000, (b.raw - a.raw) / 1000000,
           (b.coarse - a.coarse) / 1000000, (b.tod - a.tod) / 1000000, static_cast<long long>(b.secs - a.secs));
    return 0;
}
