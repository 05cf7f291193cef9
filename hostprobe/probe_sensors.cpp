// The on-device sensor checks: the accelerometer's three axes at 1 g, and the
// light and proximity sensors' changes, each read by its thread while the
// request thread waits for the operator's key.
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "cmd_sensors.h"
#include "common/device_path.h"
#include "common/thread.h"
#include "common/unique_fd.h"
#include "hprobe_log.h"
#include "probe_ui.h"
#include "toolkit/fb.h"

namespace {

const char kAccDevice[] = "/dev/lis3dh_acc";
constexpr unsigned long kAccEnable = 0x40044D02;
constexpr unsigned long kAccInfo = 0x80204DFF;
constexpr unsigned long kAccXyz = 0x40044D16;
// The band is 1024 ± 59 counts, about 5.8 % to either side: 965 and 1083 still count as 1 g, 964
// and 1084 do not.
constexpr int kOneGLow = 965, kOneGHigh = 1083;  // counts, 1024 = 1 g

// Tried in this order, one name per search, so "alps_pxy" wins when both inputs exist.
const char* const kPxyNames[] = {"alps_pxy", "proximity"};
const char* const kLightChips[] = {"/dev/ltr_558als", "/dev/epl2182_pls"};
constexpr unsigned long kLightEnable = 0x40041C04;
constexpr unsigned long kPxyEnable = 0x40041C03;
constexpr int kAbsProximity = 25, kAbsLight = 40;

// Bounds the key waits and, through them, the threads' own limits. The time-out text and the
// accelerometer's log line spell out 20 s themselves and must change with it.
constexpr int kCheckSeconds = 20;
constexpr int kResultRow = 12;  // the accelerometer's verdict line
constexpr int kLightResultRow = 5;
constexpr int kStatusRow = 3;
const char kTimeoutText[] = "测试超时（请在20s内完成）!";

// Monotonic, so setting the wall clock during a check neither shortens nor stretches its time
// limit.
long long now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// The key's word on a check's verdict: 115 test again, 116 fail, 114 pass;
// other keys and none leave it.
int key_verdict(int key, int verdict) {
    // A key outranks the measurement both ways: volume down passes a check whose sensor never
    // answered, and power fails one that had passed.
    if (key == KEY_VOLUMEUP) return PROBE_TEST_AGAIN;
    if (key == KEY_POWER) return PROBE_FAIL;
    if (key == KEY_VOLUMEDOWN) return PROBE_PASS;
    return verdict;
}

// ---------------------------------------------------------------- accelerometer

std::atomic<bool> g_run{false};
std::atomic<bool> g_timeout{false};
std::atomic<int> g_verdict{PROBE_FAIL};

// Either sign counts, so an axis may point up or down: 1000 and -1000 pass, 0 and 900 do not.
bool in_one_g(int v) { return (v >= kOneGLow && v <= kOneGHigh) || (v >= -kOneGHigh && v <= -kOneGLow); }

// Samples the three axes until each has been near 1 g once, the request thread clears g_run, or
// the time is up. It alone draws while the request thread waits, and it leaves its result in
// g_verdict.
void* gsensor_thread(void*) {
    bool passed[3] = {false, false, false};
    unique_fd fd(open(device_path(kAccDevice), O_RDWR | O_CLOEXEC));
    HP_LOGD("Open %s fd:%d", kAccDevice, fd.get());
    if (fd.ok()) {
        int on = 1;
        // A device that cannot be enabled is dropped here and then treated like one that did not
        // open.
        if (ioctl(fd.get(), kAccEnable, &on) < 0) {
            HP_LOGE("Set G-sensor enable error: %s", strerror(errno));
            fd.reset();
        }
    }
    int row;
    // Stays empty when there is no device or the query fails, so the text put on the screen below
    // is valid in each case.
    char info[32] = "";
    if (!fd.ok()) {
        probe_set_color(PROBE_COLOR_RED);
        probe_put_text(2, 0, "打开传感器失败!!!");
        row = 3;
    } else {
        if (ioctl(fd.get(), kAccInfo, info) < 0)
            HP_LOGE("[%s]: Get device info error. %s]", "int gsensor_get_devinfo(int, char*)", strerror(errno));
        // The driver may fill all 32 bytes; the last one is given up for the terminator.
        info[sizeof info - 1] = '\0';
        row = 2;
    }
    probe_set_color(PROBE_COLOR_TEXT);
    row = probe_put_text(row, 0, "传感器设备信息:");
    row = probe_put_text(row, 0, info);
    row = probe_put_text(row + 1, 0, "加速度传感器测试中...");
    row = probe_put_text(row, 0, "请手机水平、垂直和横向摆放！");
    probe_set_color(PROBE_COLOR_GREEN);
    int axis_rows[3];
    const char* const axis_names[3] = {"X轴:", "Y轴:", "Z轴:"};
    const char* const pass_logs[3] = {"x_pass", "y_pass", "z_pass"};
    for (int i = 0; i < 3; i++) {
        axis_rows[i] = row;
        row = probe_put_text(row, 0, axis_names[i]);
    }
    fb_flip();

    const long long start = now_ms();
    // Without a device the loop still runs, passing no axis, until a key ends the wait or the time
    // is up.
    while (g_run && !(passed[0] && passed[1] && passed[2])) {
        int xyz[3];
        if (fd.ok() && ioctl(fd.get(), kAccXyz, xyz) == 0) {
            for (int i = 0; i < 3; i++) {
                // A pass is kept: the axes reach 1 g one after the other as the phone is turned,
                // not together.
                if (passed[i] || !in_one_g(xyz[i])) continue;
                passed[i] = true;
                HP_LOGD("[%s] %s", __func__, pass_logs[i]);
                probe_set_color(PROBE_COLOR_GREEN);
                probe_put_text(axis_rows[i], 5, "通过！");
                fb_flip();
            }
        }
        usleep(2000);
        // One second less than the key wait: at 19 s g_timeout is set while the request thread
        // still waits. With the full 20 s, the wait could end first and clear g_run, and the
        // screen would report a plain failure instead of the time-out.
        if (now_ms() - start > (kCheckSeconds - 1) * 1000LL) {
            HP_LOGD(" test timeout GSENSOR_TIMEOUT=%s\n >>>>", "20s");
            g_timeout = true;
            break;
        }
    }
    if (fd.ok()) {
        int off = 0;
        if (ioctl(fd.get(), kAccEnable, &off) < 0) HP_LOGE("Set G-sensor disable error: %s", strerror(errno));
        fd.reset();
    }
    g_run = false;
    g_verdict = passed[0] && passed[1] && passed[2] ? PROBE_PASS : PROBE_FAIL;
    return nullptr;
}

// ---------------------------------------------------------------- light and proximity

std::atomic<bool> l_run{false};
std::atomic<int> l_verdict{PROBE_FAIL};
// Written by the check's thread while it runs, read by the request thread after it ended.
std::atomic<bool> light_pass{false};
// A proximity value other than 0 means far, so the check starts as far. proximity_changes counts
// every proximity event; light_changes counts only readings that differ from the one before.
std::atomic<int> proximity_value{1}, proximity_changes{0}, lux{0}, light_changes{0};

// Redraws rows 3 and 4 only, which leaves the verdict in row 5 alone. The proximity line turns
// green at the second event, the same threshold the pass needs.
void draw_status() {
    probe_clear_rows(kStatusRow, 2);
    probe_set_color(proximity_changes < 2 ? PROBE_COLOR_RED : PROBE_COLOR_GREEN);
    const int row = probe_put_text(kStatusRow, 0, proximity_value != 0 ? "Proximity Sensor Far" : "Proximity Sensor Near");
    probe_set_color(light_pass ? PROBE_COLOR_GREEN : PROBE_COLOR_RED);
    char text[64];
    snprintf(text, sizeof text, "%s %d", "Light Sensor Lux: ", lux.load());
    probe_put_text(row, 0, text);
    fb_flip();
}

// Switches the light and proximity sensing of the chip on or off.
void lsensor_enable(int on) {
    // The first chip node that opens is used and closed again on return; the readings come through
    // the input device that the thread holds.
    unique_fd fd;
    for (const char* chip : kLightChips) {
        fd = unique_fd(open(device_path(chip), O_RDWR | O_CLOEXEC));
        if (fd.ok()) break;
        HP_LOGE("[%s]:open %s fail", __func__, chip);
    }
    if (!fd.ok()) return;
    if (ioctl(fd.get(), kLightEnable, &on) < 0) HP_LOGE("[%s]:set lflag %d fail, err:%s", __func__, on, strerror(errno));
    if (ioctl(fd.get(), kPxyEnable, &on) < 0) HP_LOGE("[%s]:set pflag %d fail, err:%s", __func__, on, strerror(errno));
}

// Passes once both the light and the proximity sensor have shown two changes. When no input device
// is found it returns at once, l_verdict stays PROBE_FAIL, and the request thread goes on waiting
// for a key.
void* lsensor_thread(void*) {
    unique_fd fd = probe_find_input(kPxyNames, 1, "lsensor");
    if (!fd.ok()) fd = probe_find_input(kPxyNames + 1, 1, "lsensor");
    if (!fd.ok()) {
        probe_set_color(PROBE_COLOR_RED);
        probe_put_text(kStatusRow, 0, "打开设备失败 >_<!");
        fb_flip();
        return nullptr;
    }
    lsensor_enable(1);
    const long long start = now_ms();
    while (l_run) {
        input_event ev;
        if (probe_next_event(fd.get(), __func__, &ev) && ev.type == EV_ABS) {
            if (ev.code == kAbsProximity) {
                proximity_changes++;
                proximity_value = ev.value;
                HP_LOGD("P:%d", ev.value);
                draw_status();
            } else if (ev.code == kAbsLight) {
                HP_LOGD("L:%d", ev.value);
                // Compared before lux is overwritten. From the initial 0, readings of 120, 120,
                // 300 count 1, 1, 2, so the third one passes the light sensor; a first reading of
                // 0 counts nothing.
                if (ev.value != lux) light_changes++;
                if (light_changes > 1) light_pass = true;
                lux = ev.value;
                draw_status();
            }
        }
        HP_LOGD("hostprobe   light_pass=%d,proximity_modifies=%d", light_pass ? 1 : 0, proximity_changes.load());
        if (light_pass && proximity_changes > 1) {
            l_verdict = PROBE_PASS;
            probe_set_color(PROBE_COLOR_GREEN);
            probe_put_text(kLightResultRow, 0, "测试成功!");
            fb_flip();
            break;
        }
        if (now_ms() - start > kCheckSeconds * 1000LL) {
            HP_LOGD("%s(): test timeout", __func__);
            probe_set_color(PROBE_COLOR_BLUE);
            probe_put_text(kLightResultRow, 0, kTimeoutText);
            fb_flip();
            break;
        }
    }
    l_run = false;
    // Reached from each way out of the loop, so the sensing switched on above does not stay on
    // after the check.
    lsensor_enable(0);
    return nullptr;
}

}  // namespace

int test_gsensor_start() {
    probe_clear_screen();
    probe_show_title("- 加速度传感器");
    // Set before the thread starts, or its loop would end at once. Verdict and time-out flag are
    // reset too, as they outlive a run.
    g_run = true;
    g_verdict = PROBE_FAIL;
    g_timeout = false;
    int key = probe::kNoKey;
    {
        joined_thread reader;
        // A failed start is only logged: the key wait still follows, and without a key the verdict
        // stays PROBE_FAIL.
        if (const int rc = reader.start(gsensor_thread, nullptr); rc != 0)
            HP_LOGE("%s(): cannot start the sensor thread: %s", __func__, strerror(rc));
        key = probe::ui_wait_key_seconds(kCheckSeconds);
        // Cleared inside the block, while the reader object still exists, so that a loop still
        // running ends; g_verdict is read only after the block.
        g_run = false;
    }
    const int verdict = key_verdict(key, g_verdict);
    if (verdict == PROBE_PASS) {
        probe_set_color(PROBE_COLOR_GREEN);
        probe_put_text(kResultRow, 0, "测试成功!");
    } else if (g_timeout) {
        // The time-out text hides any verdict but a pass: volume up after 19 s shows the time-out,
        // yet PROBE_TEST_AGAIN is returned.
        probe_set_color(PROBE_COLOR_BLUE);
        probe_put_text(kResultRow, 0, kTimeoutText);
    } else if (verdict == PROBE_FAIL) {
        probe_set_color(PROBE_COLOR_RED);
        probe_put_text(kResultRow, 0, "测试失败!");
    } else {
        probe_set_color(PROBE_COLOR_TEXT);
        probe_put_text(kResultRow, 0, "测试未完成!");
    }
    fb_flip();
    return verdict;
}

int test_lsensor_start() {
    // Reset before draw_status, which shows these values, and before the thread starts counting on
    // them.
    light_pass = false;
    proximity_value = 1;
    proximity_changes = 0;
    light_changes = 0;
    lux = 0;
    l_verdict = PROBE_FAIL;
    probe_clear_screen();
    probe_show_title("- 光距离传感器");
    draw_status();
    l_run = true;
    int key = probe::kNoKey;
    {
        joined_thread reader;
        if (const int rc = reader.start(lsensor_thread, nullptr); rc != 0)
            HP_LOGE("%s(): cannot start the sensor thread: %s", __func__, strerror(rc));
        probe::ui_flush_keys();
        key = probe::ui_wait_key_seconds(kCheckSeconds);
        l_run = false;
    }
    HP_LOGD("lsensor, key ret=0x%X", static_cast<unsigned>(key));
    const int verdict = key_verdict(key, l_verdict);
    // Written to the row where the thread may already have put its own result, so the key's word
    // replaces it.
    probe_show_verdict_text(kLightResultRow, verdict, "测试成功!", "测试失败!", "测试未完成!", PROBE_COLOR_TEXT);
    return verdict;
}
