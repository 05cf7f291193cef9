#include "power.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "common/device_path.h"
#include "common/node_text.h"
#include "linecheck/log.h"
#include "linecheck/result.h"
#include "shared.h"
#include "toolkit/fb.h"
#include "toolkit/ui.h"

namespace {

constexpr int CASE_CHARGE = 16;
constexpr int CASE_RTC = 24;

const char kHealth[] = "/sys/class/power_supply/battery/health";
const char kCurrent[] = "/sys/class/power_supply/battery/real_time_current";
const char kVoltage[] = "/sys/class/power_supply/battery/real_time_voltage";
const char kChargerVoltage[] = "/sys/class/power_supply/battery/charger_voltage";
const char kUsbOnline[] = "/sys/class/power_supply/usb/online";
const char kAcOnline[] = "/sys/class/power_supply/ac/online";
const char kFgu[] = "/sys/class/power_supply/zelkfgu/fgu_current";
const char kStopCharge[] = "/sys/class/power_supply/battery/stop_charge";

// The charger's screen waits this long between two looks at the hardware.
constexpr useconds_t kChargePollUs = 100 * 1000;
constexpr useconds_t kSampleGapUs = 10;
constexpr useconds_t kOffOnUs = 1500 * 1000;
constexpr int kChargingMinMa = 200;
constexpr int kExtIcPassMa = -40;        // at once
constexpr int kExtIcOnAgainPassMa = -39;  // after the off/on comparison
constexpr int kExtIcSwing = 300;
constexpr float kFullBatteryV = 4.15f;
// The clock case looks at the seconds once a millisecond.
constexpr useconds_t kRtcPollUs = 1000;
constexpr long long kRtcMinUs = 2000001, kRtcMaxUs = 2999998;

std::atomic<int> charge_running;
int ext_ic;          // the current node reports an external charger IC
int charge_ready;    // a charging current was measured (or the IC reports)
int charge_current;  // the last charging current, mA
float last_batvol;   // V

// A node's text, NUL-terminated within `size` bytes; "" when unreadable
// (logged unless `quiet`).
bool read_text(const char* path, char* buf, size_t size, bool quiet = false) {
    bool opened;
    if (read_node_text(device_path(path), buf, size, &opened) >= 0) return true;
    if (quiet) return false;
    if (!opened)
        LOGE("open %s failed" LC_ERR_FMT "\n", path, LC_ERR_ARGS);
    else
        LOGE("read %s failed" LC_ERR_FMT "\n", path, LC_ERR_ARGS);
    return false;
}

int read_int(const char* path, size_t size) {
    char text[32];
    return read_text(path, text, std::min(size, sizeof text)) ? atoi(text) : 0;
}

// The switch takes the digit and its NUL in one write.
int write_switch(const char* digit) {
    bool opened;
    if (write_node_bytes(device_path(kStopCharge), digit, 2, &opened)) return 0;
    if (!opened)
        LOGE("open %s failed" LC_ERR_FMT "\n", kStopCharge, LC_ERR_ARGS);
    else
        LOGE("write %s to %s failed" LC_ERR_FMT "\n", digit, kStopCharge, LC_ERR_ARGS);
    return -1;
}

// One line of text in its colour; the next free row.
int put_line(int row, int color, const char* text) {
    ui_set_color(color);
    return ui_put_text(row, 0, text);
}

void put_current(int row, int ma) {
    char line[64];
    snprintf(line, sizeof line, "%s%d %s", "battery current", ma, "mA");
    ui_clear_rows(row, 1);
    put_line(row, COLOR_GREEN, line);
    fb_flip();
}

// Phase 1: returns once the battery reports good health or a charger is
// online (charging switched on), or when the case ends.
void battery_online() {
    for (;;) {
        char health[32];
        read_text(kHealth, health, sizeof health);
        if (strncmp(health, "Good", 4) == 0 || charge_running == 0) return;
        if (charge_get_usbin() == 1 || charge_get_acin() == 1) {
            enable_charge();
            pass_blocked = 0;
            return;
        }
        put_line(2, COLOR_RED, "not charging now");
        fb_flip();
        pass_blocked = 1;
        usleep(kChargePollUs);
    }
}

// Phase 2: the next free row once a charger charges, -1 when the case ended
// before.
int wait_charging() {
    usleep(kChargePollUs);
    while (charge_running == 1) {
        char text[32];
        read_text(kCurrent, text, sizeof text);
        if (strstr(text, "ext charge ic") != nullptr) {
            ext_ic = 1;
            charge_ready = 1;
        } else if (strstr(text, "discharging") != nullptr) {
            charge_ready = 0;
        } else {
            charge_current = charge_get_chrcur();
            charge_ready = 1;
        }
        ui_clear_rows(2, 5);
        last_batvol = charge_get_batvol();
        char line[64];
        snprintf(line, sizeof line, "%s%.2f %s", "battery voltage:", static_cast<double>(last_batvol), "V");
        int row = put_line(2, COLOR_WHITE, line);
        fb_flip();
        const int usb = charge_get_usbin(), ac = charge_get_acin();
        if (usb == 1 || ac == 1) {
            pass_blocked = 0;
            enable_charge();
            if (charge_ready) {
                row = put_line(row, COLOR_GREEN, "charging now ...");
                fb_flip();
                snprintf(line, sizeof line, "%s%s", "charger type:", usb == 1 ? "USB" : "AC");
                row = put_line(row, COLOR_WHITE, line);
                fb_flip();
                return row;
            }
        } else {
            pass_blocked = 1;
        }
        put_line(row, COLOR_RED, "not charging now");
        fb_flip();
        usleep(kChargePollUs);
    }
    return -1;
}

void finish(int row, int verdict) {
    put_line(row, verdict == 1 ? COLOR_GREEN : COLOR_RED, verdict == 1 ? "test success!" : "test fail!");
    fb_flip();
    sleep(1);
    ui_post_verdict(verdict);
}

// An external charger IC: the fuel gauge decides, at once or by comparing
// its current with charging switched off and on again.
void measure_ext_ic(int row) {
    const int c1 = battery_current();
    LOGD("external charger IC, battery current %d mA\n", c1);
    put_current(row, c1);
    if (c1 >= kExtIcPassMa) {
        finish(row + 1, 1);
        disable_charge();
        return;
    }
    disable_charge();
    usleep(kOffOnUs);
    const int c2 = battery_current();
    put_current(row, c2);
    enable_charge();
    usleep(kOffOnUs);
    const int c3 = battery_current();
    put_current(row, c3);
    disable_charge();
    const bool pass = (c1 - c2 > kExtIcSwing && c3 - c2 > kExtIcSwing) || c3 >= kExtIcOnAgainPassMa;
    LOGD("charging on %d mA, off %d mA, on again %d mA: %s\n", c1, c2, c3, pass ? "pass" : "fail");
    finish(row + 1, pass ? 1 : 2);
}

void measure_current(int row) {
    char line[64];
    snprintf(line, sizeof line, "%s%d%s", "charging current:", charge_current, "mA");
    row = put_line(row, COLOR_WHITE, line);
    disable_charge();
    LOGD("charging current %d mA, battery %.2f V\n", charge_current, static_cast<double>(last_batvol));
    if (charge_current >= kChargingMinMa) {
        ui_post_verdict(1);
        put_line(row, COLOR_GREEN, "test success!");
        fb_flip();
        sleep(1);
        return;
    }
    if (last_batvol >= kFullBatteryV) row = put_line(row, COLOR_RED, "please insert unfull battery for test");
    finish(row, 2);
}

int system_now(struct timeval* tv) { return gettimeofday(tv, nullptr); }
// The seconds come from the same clock as the measurement: time() reads the
// kernel's coarse clock, which can lag gettimeofday by a tick, so a start just
// after a second's boundary counted three changes of it in over 3 s and failed.
time_t system_seconds() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec;
}
const rtc_clock_ops kSystemClock = {system_now, system_seconds};

}  // namespace

const rtc_clock_ops* rtc_clock = &kSystemClock;

int enable_charge(void) { return write_switch("0"); }
int disable_charge(void) { return write_switch("1"); }
float charge_get_batvol(void) { return static_cast<float>(read_int(kVoltage, 16)) * 0.001f; }
float charge_get_chrvol(void) { return static_cast<float>(read_int(kChargerVoltage, 16)) * 0.001f; }
int charge_get_usbin(void) { return read_int(kUsbOnline, 16); }
int charge_get_acin(void) { return read_int(kAcOnline, 16); }
int battery_current(void) { return read_int(kFgu, 32); }

int charge_middle_mean(int samples[CHARGE_SAMPLES]) {
    std::sort(samples, samples + CHARGE_SAMPLES);
    long sum = 0;
    for (int i = 10; i < 40; i++) sum += samples[i];
    return static_cast<int>(sum / 30);
}

int charge_get_chrcur(void) {
    int samples[CHARGE_SAMPLES];
    int failed = 0;
    for (int& s : samples) {
        usleep(kSampleGapUs);
        char text[32];
        if (!read_text(kCurrent, text, sizeof text, true)) failed++;
        s = atoi(text);
    }
    if (failed > 0) LOGE("%d of %d reads of %s failed" LC_ERR_FMT "\n", failed, CHARGE_SAMPLES, kCurrent, LC_ERR_ARGS);
    return charge_middle_mean(samples);
}

void* charge_thread(void*) {
    battery_online();
    const int row = wait_charging();
    if (row < 0) return nullptr;  // the case ended first
    char line[64];
    snprintf(line, sizeof line, "%s%.2f %s", "charging voltage:", static_cast<double>(charge_get_chrvol()), "V");
    const int next = put_line(row, COLOR_WHITE, line);
    fb_flip();
    if (ext_ic)
        measure_ext_ic(next);
    else
        measure_current(next);
    return nullptr;
}

int test_charge_start(void) {
    ui_clear_screen();
    ui_show_title("> test charge");
    fb_flip();
    ext_ic = 0;
    charge_ready = 0;
    charge_current = 0;
    last_batvol = 0;
    const int ret = run_worker_case({&charge_running, charge_thread, "success", nullptr, "fail", false, 10});
    // The measurement leaves charging off, and a case ended by the operator may
    // have come between its off and on: no unit leaves the case not charging.
    enable_charge();
    set_case_result(CASE_CHARGE, ret);
    return ret;
}

int test_rtc_start(void) {
    ui_clear_screen();
    ui_show_title("> Real-Time Clock");
    fb_flip();
    struct timeval t0;
    rtc_clock->now(&t0);
    time_t prev = rtc_clock->seconds();
    time_t shown = static_cast<time_t>(-1);
    for (int changes = 0;;) {
        const time_t now = rtc_clock->seconds();
        if (now != prev) {
            prev = now;
            if (++changes == 3) break;
        }
        // The screen changes with the second only: redrawn then, looked at
        // again a millisecond later.
        if (now != shown) {
            struct tm local;
            localtime_r(&now, &local);
            char date[32], clock_text[32];
            strftime(date, sizeof date, "Data:%Y/%m/%d", &local);
            strftime(clock_text, sizeof clock_text, "Time:%I:%M:%S", &local);
            ui_clear_rows(2, 3);
            put_line(2, COLOR_GREEN, date);
            put_line(3, COLOR_GREEN, clock_text);
            fb_flip();
            shown = now;
        }
        usleep(kRtcPollUs);
    }
    struct timeval t1;
    rtc_clock->now(&t1);
    const long long elapsed = static_cast<long long>(t1.tv_sec - t0.tv_sec) * 1000000 + (t1.tv_usec - t0.tv_usec);
    const int ret = elapsed >= kRtcMinUs && elapsed <= kRtcMaxUs ? 1 : 2;
    LOGD("three seconds took %lld us, result=%d\n", elapsed, ret);
    put_line(4, ret == 1 ? COLOR_GREEN : COLOR_RED, ret == 1 ? "test success!" : "test fail!");
    fb_flip();
    sleep(1);
    set_case_result(CASE_RTC, ret);
    return ret;
}
