// The simulated "gps" hardware module: a receiver whose one thread, made
// through the caller's create-thread callback at init, reports the
// satellites of the timeline in its state once a second between start and
// stop, on the phone's clock. Its init fails or is slow as the state says;
// every call is recorded (see hw_sim.h).
#include <hardware/gps.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/owners.h"
#include "sim/hw_sim.h"
#include "sim/model.h"

namespace {

constexpr int64_t kSecond = 1000000000;

pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t changed = PTHREAD_COND_INITIALIZER;  // CLOCK_REALTIME deadlines
GpsCallbacks callbacks;
bool worker_running = false;  // the receiver's thread exists
bool quit = false;            // it is to end (cleanup)
bool navigating = false;      // between start and stop
int64_t started_ns = 0;       // CLOCK_MONOTONIC of the start
int64_t next_report_ns = 0;

void record(const std::string& line) { sim::hw_record(sim::kGpsModel, "requests", line); }

int64_t now_ns(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

// Waits on `changed` (mu held) until the monotonic time `until` at the latest.
void wait_until_ns(int64_t until) {
    const int64_t left = until - now_ns(CLOCK_MONOTONIC);
    if (left <= 0) return;
    const int64_t at = now_ns(CLOCK_REALTIME) + left;
    const timespec deadline{static_cast<time_t>(at / kSecond), static_cast<long>(at % kSecond)};
    pthread_cond_timedwait(&changed, &mu, &deadline);
}

// The report `seconds` after the start, from the timeline as it stands now.
GpsSvStatus report_at(long seconds, std::string* line) {
    GpsSvStatus st{};
    st.size = sizeof st;
    std::string text;
    std::vector<sim::TimelineEntry> timeline;
    std::string why;
    if (sim::state_get(sim::kGpsModel, "timeline", &text) && !sim::parse_timeline(text, &timeline, &why))
        fprintf(stderr, "sim gps: timeline ignored: %s\n", why.c_str());
    *line = std::to_string(seconds);
    const sim::TimelineEntry* e = sim::timeline_at(timeline, seconds);
    const size_t n = e == nullptr ? 0 : std::min(e->satellites.size(), static_cast<size_t>(GPS_MAX_SVS));
    st.num_svs = static_cast<int>(n);
    *line += " " + std::to_string(n);
    for (size_t i = 0; i < n; i++) {
        GpsSvInfo& sv = st.sv_list[i];
        sv.size = sizeof sv;
        sv.prn = e->satellites[i].prn;
        sv.snr = e->satellites[i].snr;
        sv.elevation = 45.0f;
        sv.azimuth = static_cast<float>(i * 360 / n);
        char one[32];
        snprintf(one, sizeof one, " %d:%g", sv.prn, static_cast<double>(sv.snr));
        *line += one;
    }
    return st;
}

// The receiver's thread: status and wake lock on each start and stop, a
// satellite report once a second while navigating. Callbacks are made with
// the lock released.
void receiver(void*) {
    pthread_mutex_lock(&mu);
    bool reported_on = false;
    while (!quit) {
        if (navigating != reported_on) {
            reported_on = navigating;
            const GpsCallbacks cb = callbacks;
            pthread_mutex_unlock(&mu);
            GpsStatus status{sizeof(GpsStatus), static_cast<GpsStatusValue>(reported_on ? GPS_STATUS_SESSION_BEGIN
                                                                                         : GPS_STATUS_SESSION_END)};
            if (reported_on && cb.acquire_wakelock_cb) cb.acquire_wakelock_cb();
            if (cb.status_cb) cb.status_cb(&status);
            if (!reported_on && cb.release_wakelock_cb) cb.release_wakelock_cb();
            pthread_mutex_lock(&mu);
            continue;
        }
        if (!navigating) {
            wait_until_ns(now_ns(CLOCK_MONOTONIC) + kSecond);
            continue;
        }
        if (now_ns(CLOCK_MONOTONIC) < next_report_ns) {
            wait_until_ns(next_report_ns);
            continue;
        }
        const long seconds = static_cast<long>((next_report_ns - started_ns) / kSecond);
        next_report_ns += kSecond;
        const gps_sv_status_callback sv_cb = callbacks.sv_status_cb;
        pthread_mutex_unlock(&mu);
        std::string line;
        GpsSvStatus st = report_at(seconds, &line);
        sim::hw_record(sim::kGpsModel, "reports", line);
        if (sv_cb) sv_cb(&st);
        pthread_mutex_lock(&mu);
    }
    worker_running = false;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&mu);
}

int gps_init(GpsCallbacks* cb) {
    std::string mode;
    sim::state_get(sim::kGpsModel, "init", &mode);
    if (mode == "fail" || cb == nullptr || cb->create_thread_cb == nullptr) {
        record("init failed");
        return -1;
    }
    record("init");
    if (mode.rfind("slow ", 0) == 0) {
        const long seconds = atol(mode.c_str() + 5);
        for (long i = 0; i < seconds; i++) sleep(1);
    }
    pthread_mutex_lock(&mu);
    callbacks = GpsCallbacks{};
    memcpy(&callbacks, cb, std::min(cb->size, sizeof callbacks));
    // A thread that a cleanup gave up waiting for serves on: it is not to end now.
    const bool start_thread = !worker_running;
    worker_running = true;
    quit = false;
    pthread_mutex_unlock(&mu);
    if (start_thread && cb->create_thread_cb("sim-gps", receiver, nullptr) == 0) {
        mutex_guard g(&mu);
        worker_running = false;
        return -1;
    }
    return 0;
}

int gps_start() {
    mutex_guard g(&mu);
    record("start");
    if (!worker_running) return -1;
    navigating = true;
    started_ns = now_ns(CLOCK_MONOTONIC);
    next_report_ns = started_ns + kSecond;
    pthread_cond_broadcast(&changed);
    return 0;
}

int gps_stop() {
    mutex_guard g(&mu);
    record("stop");
    if (!worker_running) return -1;
    navigating = false;
    pthread_cond_broadcast(&changed);
    return 0;
}

// Ends the thread (waiting for it a few seconds at most) and forgets the callbacks.
void gps_cleanup() {
    mutex_guard g(&mu);
    record("cleanup");
    quit = true;
    navigating = false;
    pthread_cond_broadcast(&changed);
    const int64_t until = now_ns(CLOCK_MONOTONIC) + 5 * kSecond;
    while (worker_running && now_ns(CLOCK_MONOTONIC) < until) wait_until_ns(until);
    callbacks = GpsCallbacks{};
}

int gps_inject_time(GpsUtcTime, int64_t, int) { return 0; }
int gps_inject_location(double, double, float) { return 0; }

void gps_delete_aiding_data(GpsAidingData flags) {
    char line[40];
    snprintf(line, sizeof line, "delete_aiding_data 0x%04X", static_cast<unsigned>(flags));
    record(line);
}

int gps_set_position_mode(GpsPositionMode, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
const void* gps_get_extension(const char*) { return nullptr; }

const GpsInterface kInterface = {
    sizeof(GpsInterface), gps_init,           gps_start, gps_stop, gps_cleanup, gps_inject_time, gps_inject_location,
    gps_delete_aiding_data, gps_set_position_mode, gps_get_extension,
};

const GpsInterface* get_interface(gps_device_t*) { return &kInterface; }

int close_device(hw_device_t* dev) {
    record("close");
    delete reinterpret_cast<gps_device_t*>(dev);
    return 0;
}

int open_device(const hw_module_t* module, const char* id, hw_device_t** out) {
    if (id == nullptr || strcmp(id, GPS_HARDWARE_MODULE_ID) != 0) return -EINVAL;
    record("open gps");
    auto* dev = new gps_device_t{};
    sim::hw_device_init(&dev->common, module, close_device);
    dev->get_gps_interface = get_interface;
    *out = &dev->common;
    return 0;
}

hw_module_methods_t methods = {open_device};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) hw_module_t HAL_MODULE_INFO_SYM = {
    HARDWARE_MODULE_TAG, 1, HARDWARE_HAL_API_VERSION, GPS_HARDWARE_MODULE_ID, "simulated GPS receiver", "devsim",
    &methods, nullptr, {}};
}
