/*
 * Runs the GPS case and its background pre-test on one shared receiver. gpsOpen loads the hardware
 * interface on first use and starts it; from then on the module reports satellites through
 * on_sv_status, which leaves them in atomics. The case's worker polls those atomics about once a
 * second, draws them and posts the verdict, after which test_gps_start stops the receiver and
 * records the result. The pre-test has no worker: test_gps_open starts the receiver early and
 * test_gps_pretest later judges the count it finds, so it has to run before gpsClose sets that
 * count to zero.
 */
#include "gps.h"

#include <dirent.h>
#include <hardware/hardware.h>
#include <hardware_legacy/power.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/device_path.h"
#include "common/owners.h"
#include "common/thread.h"
#include "linecheck/cases.h"
#include "linecheck/config.h"
#include "linecheck/log.h"
#include "linecheck/result.h"
#include "shared.h"
#include "toolkit/fb.h"
#include "toolkit/ui.h"

namespace {

constexpr int CASE_GPS = 23;
constexpr const char kWakeLock[] = "gps_native_test";
constexpr const char kLogDir[] = "/data/gps/log";
constexpr long kWindowS = 30;
constexpr int kListRows = 24;  // SNR lines that fit below the count

// Open and close (main thread, the background pre-test) take turns.
pthread_mutex_t gps_lock = PTHREAD_MUTEX_INITIALIZER;
const GpsInterface* gps_interface;  // kept once initialised
std::atomic<int> gps_running;       // 1 between start and stop

// Written by the module's thread in the status callback, read by the display.
std::atomic<int> sv_count;
std::atomic<int> sv_prev;
// Entries at and past sv_count keep ratios of earlier reports, so readers that want the current
// report stop at sv_count.
std::atomic<int> sv_snr[GPS_MAX_SVS];

std::atomic<int> show_running;
long open_time;   // CLOCK_MONOTONIC seconds when the case opened the GPS
int shown_lines;  // the SNR lines on the screen

// Monotonic time, so that setting the wall clock during the case neither shortens nor stretches
// the window.
long now_s() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec);
}

void on_location(GpsLocation*) {}
void on_status(GpsStatus*) {}

// Runs on the module's thread. The ratios are stored before the count, so a reader that sees a
// larger count finds the new entries already filled.
void on_sv_status(GpsSvStatus* sv) {
    if (sv == nullptr) return;
    const int n = std::clamp(sv->num_svs, 0, GPS_MAX_SVS);
    for (int i = 0; i < n; i++) {
        const float snr = sv->sv_list[i].snr;
        // The range is tested before the cast because converting a float that does not fit an int
        // is undefined; NaN fails the comparison and becomes 0. The fraction is dropped: 34.9 is
        // stored as 34.
        sv_snr[i] = snr > 0 && snr < 1000 ? static_cast<int>(snr) : 0;
    }
    sv_prev = sv_count.load();
    sv_count = n;
}

void on_nmea(GpsUtcTime, const char*, int) {}
void on_capabilities(uint32_t) {}
void on_acquire_wakelock() { acquire_wake_lock(PARTIAL_WAKE_LOCK, kWakeLock); }
void on_release_wakelock() { release_wake_lock(kWakeLock); }
void on_request_utc_time() {}

// The module's threads: detached, named as it asks.
pthread_t on_create_thread(const char* name, void (*fn)(void*), void* arg) {
    pthread_t thread{};
    const int rc = start_named_detached(name, "gps", fn, arg, &thread);
    if (rc != 0) {
        // The error comes back as a return value, so it is put into errno for the log line to
        // report.
        errno = rc;
        LOGE("mmitest create gps thread %s failed" LC_ERR_FMT "\n", name ? name : "", LC_ERR_ARGS);
        return 0;
    }
    return thread;
}

// The receiver's old output: "data/gps_outdirfile.txt" and the files of the log
// directory (those a shell's "*" matches: not the hidden ones, no directory).
void remove_gps_files() {
    if (unlink(device_path("data/gps_outdirfile.txt")) != 0 && errno != ENOENT)
        LOGE_AS("gpsOpen", "mmitest remove data/gps_outdirfile.txt failed" LC_ERR_FMT "\n", LC_ERR_ARGS);
    unique_dir dir(opendir(device_path(kLogDir)));
    if (!dir) return;
    while (const dirent* e = readdir(dir.get())) {
        // Skips "." and ".." along with the hidden files.
        if (e->d_name[0] == '.') continue;
        const std::string path = std::string(kLogDir) + "/" + e->d_name;
        struct stat st;
        // lstat does not follow links, so a link to a directory is removed itself and its target
        // stays.
        if (lstat(device_path(path.c_str()), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        if (unlink(device_path(path.c_str())) != 0)
            LOGE_AS("gpsOpen", "mmitest remove %s failed" LC_ERR_FMT "\n", path.c_str(), LC_ERR_ARGS);
    }
}

// The module's interface, initialised with the callbacks; null (logged) when
// any step fails, so that nothing is kept of a failed load.
const GpsInterface* load_interface() {
    const hw_module_t* module = nullptr;
    const int err = hw_get_module(GPS_HARDWARE_MODULE_ID, &module);
    if (err != 0 || module == nullptr) {
        // hw_get_module returns a negated errno value, hence the minus sign.
        LOGE_AS("gpsOpen", "mmitest hw_get_module(gps) failed (%s)\n", strerror(-err));
        return nullptr;
    }
    hw_device_t* dev = nullptr;
    if (module->methods->open(module, GPS_HARDWARE_MODULE_ID, &dev) != 0 || dev == nullptr) {
        LOGE_AS("gpsOpen", "mmitest open gps device failed\n");
        return nullptr;
    }
    auto* gps = reinterpret_cast<gps_device_t*>(dev);
    const GpsInterface* iface = gps->get_gps_interface(gps);
    if (iface == nullptr || iface->init(&gps_callbacks) != 0) {
        LOGE_AS("gpsOpen", "mmitest %s\n", iface == nullptr ? "no gps interface" : "gps init failed");
        // The device is closed only on failure. After success it has to stay open, because the
        // interface kept in gps_interface belongs to it.
        dev->close(dev);
        return nullptr;
    }
    return iface;
}

void gps_show_result(const char* status) {
    ui_clear_rows(4, 2);
    ui_set_color(COLOR_WHITE);
    ui_put_text(4, 0, status);
    // Clears as many lines as the previous call drew, before shown_lines is replaced: going from 8
    // satellites to 5 would otherwise leave 3 old lines standing.
    if (shown_lines > 0) ui_clear_rows(6, shown_lines);
    ui_set_color(COLOR_WHITE);
    const int count = sv_count;
    char line[32];
    snprintf(line, sizeof line, "GPS NUM: %d", count);
    int row = ui_put_text(5, 0, line);
    // The heading gives the full count even when the list is cut: 30 satellites show "GPS NUM: 30"
    // above 24 lines.
    shown_lines = std::min(count, kListRows);
    for (int i = 0; i < shown_lines; i++) {
        snprintf(line, sizeof line, "GPS SNR: %d", sv_snr[i].load());
        row = ui_put_text(row, 0, line);
    }
    fb_flip();
}

// Needs at least four satellites and one of them at 35 or more after truncation. Ratios 10, 12, 20
// and 35 pass; three satellites at 50 do not, nor do four at 34.9.
bool satellites_found() {
    const int count = sv_count;
    if (count <= 3) return false;
    for (int i = 0; i < count; i++)
        if (sv_snr[i] > 34) return true;
    return false;
}

}  // namespace

// The initialisers are positional and must stay in the field order of GpsCallbacks.
GpsCallbacks gps_callbacks = {
    sizeof(GpsCallbacks), on_location,         on_status,           on_sv_status,     on_nmea,
    on_capabilities,      on_acquire_wakelock, on_release_wakelock, on_create_thread, on_request_utc_time,
};

int gps_sv_count(void) { return sv_count; }
int gps_sv_snr(int index) { return index >= 0 && index < GPS_MAX_SVS ? sv_snr[index].load() : 0; }

// The lock is held through loading and the pause, so a second caller waits and then finds the
// receiver running. A failed load leaves gps_interface null, and the next call tries again.
int gpsOpen(void) {
    mutex_guard g(&gps_lock);
    if (gps_running) {
        LOGD("mmitest Gps is already enabled\n");
        return 0;
    }
    sv_count = 0;
    remove_gps_files();
    if (gps_interface == nullptr) {
        const GpsInterface* iface = load_interface();
        if (iface == nullptr) return -1;
        sleep(1);
        gps_interface = iface;
    }
    if (gps_interface->start() != 0) LOGE("mmitest gps start failed\n");
    gps_running = 1;
    LOGD("mmitest gps opened at %ld\n", now_s());
    sv_count = 0;
    return 0;
}

// Stops the receiver but keeps the interface, so the next gpsOpen skips loading and its one-second
// pause.
int gpsClose(void) {
    mutex_guard g(&gps_lock);
    if (gps_interface != nullptr) gps_interface->stop();
    sv_count = 0;
    gps_running = 0;
    LOGD("mmitest gps closed\n");
    return 0;
}

void* test_gps_open(void*) {
    if (!case_enabled(CASE_GPS)) return nullptr;
    if (gpsOpen() < 0) LOGE("mmitest gps open failed: the background item will fail\n");
    return nullptr;
}

void* processThread_show(void*) {
    // When the pre-test already has the receiver running, gpsOpen returns without resetting the
    // count. Clearing it here makes a pass depend on a report that arrives during the case.
    sv_count = 0;
    int countdown = static_cast<int>(kWindowS);
    while (show_running == 1) {
        if (satellites_found()) {
            gps_show_result("test success!");
            ui_post_verdict(1);
            sleep(3);
            break;
        }
        // The clock decides, while countdown is only displayed. With passes one second apart the
        // screen goes from 30 to 0, and the pass at 31 seconds fails. Satellites are tested first,
        // so a good report still wins on that last pass.
        if (now_s() - open_time > kWindowS) {
            gps_show_result("test fail!");
            ui_post_verdict(2);
            sleep(1);
            break;
        }
        char status[32];
        snprintf(status, sizeof status, "%s, %ds", "scanning...", countdown);
        gps_show_result(status);
        sleep(1);
        countdown--;
    }
    return nullptr;
}

int test_gps_start(void) {
    ui_clear_screen();
    ui_show_title("> test gps");
    ui_set_color(COLOR_WHITE);
    ui_put_text(2, 0, "Please wait...");
    fb_flip();
    if (gpsOpen() < 0) {
        LOGE("mmitest gps open failed: no verdict\n");
        return -1;
    }
    // Both values are set before the worker starts, since it uses them without a lock. Taking the
    // time after gpsOpen keeps the loading pause out of the 30 seconds.
    open_time = now_s();
    shown_lines = 0;
    const int ret = run_worker_case({&show_running, processThread_show, "success", nullptr, "fail", false, 10});
    gpsClose();
    set_case_result(CASE_GPS, ret);
    return ret;
}

// More lenient than the case: one satellite of any strength in the latest report is enough. It
// neither opens nor closes the receiver.
int test_gps_pretest(void) {
    const int count = sv_count;
    const int ret = count > 0 ? 1 : 2;
    LOGD("mmitest gps satellites=%d result=%d\n", count, ret);
    set_case_result(CASE_GPS, ret);
    return ret;
}
