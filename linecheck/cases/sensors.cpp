/*
 * Runs the operator cases for the accelerometer, for light and proximity and for the finger
 * sensor, and switches the sensors on through the Android sensors module. A handler draws its
 * screen and starts a worker that reads input events and judges them. The accelerometer handler
 * joins its worker itself and takes the outcome from gs_result; the other two go through
 * run_worker_case, where the worker can post a pass and the operator's buttons can decide too. The
 * plain ints shared by handler and worker are set before the thread starts or belong to the worker
 * until the join. activate_sensors has nothing to switch until sensor_start has succeeded.
 */
#include "sensors.h"

#include <fcntl.h>
#include <hardware/hardware.h>
#include <hardware/sensors.h>
#include <linux/input.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <initializer_list>

#include "common/device_path.h"
#include "common/unique_fd.h"
#include "linecheck/cases.h"
#include "linecheck/config.h"
#include "linecheck/log.h"
#include "linecheck/result.h"
#include "shared.h"
#include "toolkit/fb.h"
#include "toolkit/ui.h"

namespace {

constexpr int CASE_GSENSOR = 38;
constexpr int CASE_LSENSOR = 35;
constexpr int CASE_FINGER = 41;

constexpr unsigned long kFtflagRequest = 0x40044d40;  // _IOW('M', 64, int)
// The window is tested at the top of a turn and a turn can wait a second for an event, so a turn
// begun at 19999 ms ends near 21000 ms.
constexpr long long kGsensorWindowMs = 20000;
// Past this the worker ends without a verdict and the case stays open for the operator's buttons.
constexpr long long kFingerWindowMs = 19000;

// The sensors module, kept for the process once sensor_start succeeded.
sensors_poll_device_t* poll_device;
// Points at the table the module handed out, so nothing here frees it; indices 0 to sensor_count -
// 1 are valid.
const sensor_t* sensor_list;
int sensor_count;

// Milliseconds on the monotonic clock, so setting the wall clock cannot stretch or cut a window.
// For example, 12 s and 345678901 ns give 12345. The cast comes before the multiplication so that
// a 32-bit time_t cannot overflow.
long long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The input device whose name contains `name` (from the board file), logged
// under `caller`; none when the board file names none (an empty name would
// match every device).
unique_fd open_named(const char* name, const char* caller) {
    if (name[0] == '\0') {
        LOGE_AS(caller, "mmitest the board configuration names no device\n");
        return unique_fd();
    }
    unique_fd fd(get_sensor_name(name));
    if (!fd.ok()) LOGE_AS(caller, "mmitest no input device %s\n", name);
    return fd;
}

// Waits up to a second for the first of `fds` that has an event and reads one:
// its index, or -1 (also when none is open: the wait is then a second long).
int read_event(const int* fds, int n, input_event* ev) {
    pollfd p[2];
    int count = 0;
    for (int i = 0; i < n; i++)
        if (fds[i] >= 0) p[count++] = {fds[i], POLLIN, 0};
    if (poll(p, static_cast<nfds_t>(count), 1000) <= 0) return -1;
    for (int i = 0; i < count; i++) {
        if (!(p[i].revents & POLLIN)) continue;
        // A short or failed read counts as no event; the caller may use ev only when the result is
        // 0 or more.
        if (read(p[i].fd, ev, sizeof *ev) != static_cast<ssize_t>(sizeof *ev)) return -1;
        for (int k = 0; k < n; k++)
            if (fds[k] == p[i].fd) return k;
    }
    return -1;
}

// A sensor case's screen: its title and, in white from row 2, the device
// information, an empty row and the case's text lines; the next free row.
int draw_header(const char* title, const char* chip, std::initializer_list<const char*> lines) {
    ui_clear_screen();
    ui_show_title(title);
    ui_set_color(COLOR_WHITE);
    int row = ui_put_text(2, 0, "sensor device info:");
    row = ui_put_text(row, 0, chip) + 1;
    for (const char* line : lines) row = ui_put_text(row, 0, line);
    return row;
}

void log_casetime(const char* handler, const char* what, time_t start) {
    LOGD_AS(handler, "mmitest casetime %s is %ld s\n", what, static_cast<long>(time(nullptr) - start));
}

// ---- accelerometer ----

const char* const kAxisLabels[3] = {"X axis:", "Y axis:", "Z axis:"};
// Latches in the order X, Y, Z: an axis that passed once stays passed, so the three need not be in
// range at the same moment.
int gs_pass[3];
int gs_value[3];
int gs_rows[3];
int gs_next_row;  // the first row below the axis lines and the thread's message
int gs_result;

// The setting is compared as text: only exactly "2" drops the Z axis.
bool two_axes() { return strcmp(case_config.ACC_AXIS_NUM, "2") == 0; }

// ---- light and proximity ----

std::atomic<int> ls_running;
int ls_proximity_count;
int ls_distance;
int ls_light;
// Counts readings that differ from the one before, starting from 0. Readings 0, 120, 120, 95 give
// the counts 0, 1, 1, 2, so the light part passes at 95.
int ls_light_changes;
int ls_light_pass;
int ls_row;

// Redraws both status lines from the shared values. The handler calls it before the worker exists
// and afterwards only the worker does, so the two never draw it at once. A distance of 0 reads as
// near; the colour tells whether the part has passed, not what was measured.
void ls_draw_status() {
    ui_clear_rows(ls_row, 2);
    ui_set_color(ls_proximity_count >= 2 ? COLOR_GREEN : COLOR_RED);
    ui_put_text(ls_row, 0, ls_distance != 0 ? "Proximity Sensor Far" : "Proximity Sensor Near");
    if (case_config.LUX_DEV_NAME[0] != '\0') {
        char line[64];
        snprintf(line, sizeof line, "%s %d", "Light Sensor Lux: ", ls_light);
        ui_set_color(ls_light_pass ? COLOR_GREEN : COLOR_RED);
        ui_put_text(ls_row + 1, 0, line);
    }
    fb_flip();
}

// ---- fingerprint ----

std::atomic<int> fp_running;
int fp_pass;
int fp_row;

}  // namespace

// Opens the module and its poll device and fetches the sensor list. The globals change only after
// all three steps have succeeded, so a failed call leaves an earlier device and list in use.
int sensor_start() {
    const hw_module_t* hw = nullptr;
    int err = hw_get_module(SENSORS_HARDWARE_MODULE_ID, &hw);
    if (err != 0 || hw == nullptr) {
        LOGE("mmitest hw_get_module() failed (%s)\n", strerror(-err));
        return -1;
    }
    hw_device_t* dev = nullptr;
    err = hw->methods->open(hw, SENSORS_HARDWARE_POLL, &dev);
    if (err != 0 || dev == nullptr) {
        LOGE("mmitest sensors_open() failed (%s)\n", strerror(-err));
        return -1;
    }
    // The cast is valid because sensors_module_t begins with its hw_module_t; the poll device
    // below begins with its hw_device_t in the same way.
    auto* module = reinterpret_cast<sensors_module_t*>(const_cast<hw_module_t*>(hw));
    const sensor_t* list = nullptr;
    const int count = module->get_sensors_list(module, &list);
    if (count < 0 || (count > 0 && list == nullptr)) {
        LOGE("mmitest get_sensors_list() failed (%d)\n", count);
        dev->close(dev);
        return -1;
    }
    // The light case opens the module again: the new poll device replaces the old one.
    if (poll_device != nullptr) poll_device->common.close(&poll_device->common);
    poll_device = reinterpret_cast<sensors_poll_device_t*>(dev);
    sensor_list = list;
    sensor_count = count;
    LOGD("mmitest %d sensors listed\n", count);
    return 0;
}

int sensors_listed(void) { return sensor_count; }

// sensor_count becomes positive only together with poll_device, so with no module open the loop
// does not run and the null pointer is not touched.
void activate_sensors(int on) {
    for (int i = 0; i < sensor_count; i++) {
        const sensor_t& s = sensor_list[i];
        const int r = poll_device->activate(poll_device, s.handle, on ? 1 : 0);
        if (r != 0) {
            LOGE("mmitest activate %s %s failed (%s)\n", s.name, on ? "on" : "off", strerror(-r));
            continue;
        }
        if (!on) continue;
        // The delay is in nanoseconds: 1000000 is 1 ms. A sensor that failed to activate never
        // gets here.
        const int d = poll_device->setDelay(poll_device, s.handle, 1000000);
        if (d != 0) LOGE("mmitest setDelay %s failed (%s)\n", s.name, strerror(-d));
    }
}

// The size of a passing reading is 175 to 1873, with either sign. 980665 becomes 980 and passes,
// 174999 becomes 174 and fails, and 0, the value of an axis that has not reported, fails too.
int gsensor_axis_check(int r) {
    if (r > 10000) r /= 1000;
    return (r >= 175 && r <= 1873) || (r >= -1873 && r <= -175) ? 0 : -1;
}

int ftflag_set(void) {
    unique_fd fd(open(device_path("/dev/tq7710"), O_RDWR | O_CLOEXEC));
    if (!fd.ok()) {
        LOGE("mmitest open /dev/tq7710 failed" LC_ERR_FMT "\n", LC_ERR_ARGS);
        return -1;
    }
    int on = 1;
    if (ioctl(fd.get(), kFtflagRequest, &on) < 0) {
        LOGE("mmitest ftflag request failed" LC_ERR_FMT "\n", LC_ERR_ARGS);
        return -1;
    }
    return 0;
}

// Latches each axis as its reading comes into range and leaves the verdict in gs_result. It does
// not look at a running flag: it ends when the three axes have passed or the window is over, and
// the handler just joins it. Without a device it still runs the window out, one second a turn, and
// fails.
void* gsensor_thread(void*) {
    // A reading of an earlier run is none of this run.
    for (int i = 0; i < 3; i++) gs_pass[i] = gs_value[i] = 0;
    const time_t begun = time(nullptr);
    LOGD("mmitest gsensor test begins at %ld\n", static_cast<long>(begun));
    ftflag_set();
    const unique_fd fd = open_named(case_config.ACC_DEV_NAME, __func__);
    if (!fd.ok()) {
        ui_set_color(COLOR_RED);
        gs_next_row = ui_put_text(gs_next_row, 0, "open gsensor fail!!!");
    }
    const long long t0 = now_ms();
    fb_flip();
    const bool z_free = two_axes();
    while (!(gs_pass[0] && gs_pass[1] && gs_pass[2]) && now_ms() - t0 < kGsensorWindowMs) {
        ui_set_color(COLOR_GREEN);
        const int fds[1] = {fd.get()};
        input_event ev;
        // ABS_X, ABS_Y and ABS_Z are 0, 1 and 2, so the code is the index; the bound keeps other
        // axis codes from writing past gs_value.
        if (read_event(fds, 1, &ev) == 0 && ev.type == EV_ABS && ev.code <= ABS_Z) gs_value[ev.code] = ev.value;
        for (int axis = 0; axis < 3; axis++) {
            if (gs_pass[axis]) continue;
            // On a two-axis board the handler drew no Z line and set no row for it, so Z passes
            // here without drawing.
            if (axis == 2 && z_free) {
                gs_pass[axis] = 1;
                continue;
            }
            if (gsensor_axis_check(gs_value[axis]) != 0) continue;
            gs_pass[axis] = 1;
            ui_put_text(gs_rows[axis], 7, "pass!");
            fb_flip();
        }
        usleep(2000);
    }
    gs_result = gs_pass[0] && gs_pass[1] && gs_pass[2] ? 1 : 2;
    LOGD("mmitest gsensor x=%d y=%d z=%d result=%d\n", gs_value[0], gs_value[1], gs_value[2], gs_result);
    return nullptr;
}

int test_gsensor_start(void) {
    const time_t start = time(nullptr);
    int row = draw_header("> test gsensor", "tq7710",
                          {"gsensor testing...", "put the phone in horizontal, vertical and landscape"});
    ui_set_color(COLOR_GREEN);
    for (int axis = 0; axis < 3; axis++) {
        if (axis == 2 && two_axes()) break;
        gs_rows[axis] = row;
        row = ui_put_text(row, 0, kAxisLabels[axis]);
    }
    gs_next_row = row;
    fb_flip();
    activate_sensors(1);
    // The verdict if the thread cannot be made: without a worker nobody else would write it.
    gs_result = 2;
    pthread_t thread;
    const int rc = pthread_create(&thread, nullptr, gsensor_thread, nullptr);
    if (rc != 0) {
        // pthread_create returns its error instead of setting errno, which the log arguments
        // report.
        errno = rc;
        LOGE("mmitest create gsensor thread failed" LC_ERR_FMT "\n", LC_ERR_ARGS);
    } else {
        pthread_join(thread, nullptr);
    }
    const int ret = gs_result;
    ui_set_color(ret == 1 ? COLOR_GREEN : ret == 2 ? COLOR_RED : COLOR_WHITE);
    ui_put_text(gs_next_row, 0, ret == 1 ? "test success!" : ret == 2 ? "test fail!" : "not test!");
    fb_flip();
    activate_sensors(0);
    set_case_result(CASE_GSENSOR, ret);
    log_casetime(__func__, "gsensor", start);
    return ret;
}

// Passes after two proximity events and, on a board with a light sensor, a second change of the
// light reading. Events of both devices come through the one read_event call and are told apart by
// their code, not by the index it returns.
void* lsensor_thread(void*) {
    const bool no_lux = case_config.LUX_DEV_NAME[0] == '\0';  // the light part passes by itself
    const unique_fd pxy = open_named(case_config.PXY_DEV_NAME, __func__);
    const unique_fd lux = no_lux ? unique_fd() : open_named(case_config.LUX_DEV_NAME, __func__);
    if (!pxy.ok() || (!no_lux && !lux.ok())) {
        ui_set_color(COLOR_RED);
        ui_put_text(ls_row, 0, "open gsensor fail!!!");
        fb_flip();
    }
    while (ls_running == 1) {
        const int fds[2] = {pxy.get(), lux.get()};
        input_event ev;
        if (read_event(fds, 2, &ev) >= 0 && ev.type == EV_ABS) {
            if (ev.code == ABS_DISTANCE) {
                ls_proximity_count++;
                ls_distance = ev.value;
                ls_draw_status();
            } else if (ev.code == ABS_MISC) {
                // The comparison needs the previous reading, so ls_light is overwritten only after
                // it.
                if (ev.value != ls_light) ls_light_changes++;
                if (ls_light_changes > 1) ls_light_pass = 1;
                ls_light = ev.value;
                ls_draw_status();
            }
        }
        if (no_lux) ls_light_pass = 1;
        if (ls_light_pass && ls_proximity_count >= 2) {
            // Posted first, which ends the handler's wait; the handler then blocks in the join, so
            // the success line stays up for the second slept below.
            ui_post_verdict(1);
            ui_set_color(COLOR_GREEN);
            ui_put_text(ls_row + 2, 0, "test success!");
            fb_flip();
            sleep(1);
            break;
        }
    }
    return nullptr;
}

int test_lsensor_start(void) {
    const time_t start = time(nullptr);
    // Reset before ls_draw_status, which shows these values; a distance of 1 makes the first
    // screen say far.
    ls_distance = 1;
    ls_light = 0;
    ls_light_pass = 0;
    ls_light_changes = 0;
    ls_proximity_count = 0;
    ls_row = draw_header("> test lsensor", "AP3212C", {"Optical distance sensor test..."});
    ls_draw_status();
    // The result is not needed: after a failure activate_sensors works on the list of an earlier
    // success, or on none.
    sensor_start();
    activate_sensors(1);
    const int ret = run_worker_case({&ls_running, lsensor_thread, nullptr, nullptr, nullptr, false, 0});
    activate_sensors(0);
    set_case_result(CASE_LSENSOR, ret);
    log_casetime(__func__, "lsensor", start);
    return ret;
}

// Waits for one press of KEY_F10 (value 1; a release is 0). A press posts the pass; a window
// without one posts nothing, so the handler goes on waiting for a button.
void* fingersensor_thread(void*) {
    const long long t0 = now_ms();
    unique_fd fd = open_named(case_config.FINGER_DEV_NAME, __func__);
    if (!fd.ok()) {
        ui_set_color(COLOR_RED);
        ui_put_text(fp_row, 0, "open gsensor fail!!!");
        fb_flip();
    }
    while (fp_running == 1) {
        const long long begun = now_ms();
        const int fds[1] = {fd.get()};
        input_event ev;
        if (read_event(fds, 1, &ev) == 0 && ev.type == EV_KEY && ev.code == KEY_F10 && ev.value == 1) fp_pass = 1;
        if (fp_pass) {
            ui_post_verdict(1);
            ui_set_color(COLOR_GREEN);
            ui_put_text(fp_row + 2, 0, "test success!");
            fb_flip();
            fd.reset();
            sleep(1);
            break;
        }
        // Uses the time at which the turn began, and comes after the key check, so a press read in
        // the last turn still counts.
        if (begun - t0 > kFingerWindowMs) {
            LOGD("mmitest no finger within %lld s: the operator decides\n", kFingerWindowMs / 1000);
            break;
        }
    }
    return nullptr;
}

int test_fingersensor_start(void) {
    const time_t start = time(nullptr);
    fp_pass = 0;
    fp_row = draw_header("> test fingerprint sensor", "bl229x",
                         {"fingerprint sensor testing...", "Please put your finger on the sensor!"});
    fb_flip();
    const int ret = run_worker_case({&fp_running, fingersensor_thread, "success", nullptr, "fail", false, 0});
    set_case_result(CASE_FINGER, ret);
    log_casetime(__func__, "fingersensor", start);
    return ret;
}
