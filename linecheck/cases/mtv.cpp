// The mobile TV case: a scan of the Japanese ISDB-T channel plan with the
// tuner chip's driver; the operator judges what the screen shows.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>

#include "common/device_path.h"
#include "common/unique_fd.h"
#include "info.h"
#include "linecheck/log.h"
#include "linecheck/result.h"
#include "shared.h"
#include "toolkit/fb.h"
#include "toolkit/ui.h"

namespace {

constexpr int CASE_MTV = 20;

// The tuner driver's requests (type 'R').
constexpr unsigned long MTV_POWER_ON = 0x5200;
constexpr unsigned long MTV_POWER_OFF = 0x5201;
constexpr unsigned long MTV_SCAN_FREQ = 0x4004520c;  // argument: the channel (u32)
// What a scan returns for a channel without signal (0: detected; anything
// else is a device error).
constexpr int MTV_NOT_DETECTED = -55555;

constexpr int kScanPauseMs = 300;

struct mtv_channel {
    uint32_t channel;
    uint32_t freq_khz;  // centre frequency
};

// Channels 13 to 62, 6 MHz apart.
constexpr std::array<mtv_channel, 50> make_plan() {
    std::array<mtv_channel, 50> plan{};
    for (uint32_t i = 0; i < plan.size(); i++) plan[i] = {13 + i, 473143 + 6000 * i};
    return plan;
}
constexpr std::array<mtv_channel, 50> kPlan = make_plan();
static_assert(kPlan.back().channel == 62 && kPlan.back().freq_khz == 767143);

std::atomic<int> mtv_running;
int mtv_fd = -1;                      // the tuner while the case runs
std::atomic<bool> mtv_powered_down;   // the worker has powered it off

}  // namespace

void* isdbt_full_scan_freq(void*) {
    char line[64];
    int next = 8;  // the row below the result line
    for (const mtv_channel& ch : kPlan) {
        if (mtv_running != 1) break;
        ui_clear_rows(6, 6);
        ui_set_color(COLOR_WHITE);
        snprintf(line, sizeof line, "[ISDBT %s] Scan(%u: %u)", "Japan", ch.channel, ch.freq_khz);
        ui_put_text(6, 0, line);
        uint32_t channel = ch.channel;
        const int ret = ioctl(mtv_fd, MTV_SCAN_FREQ, &channel);
        const int err = errno;
        usleep(kScanPauseMs * 1000);
        if (ret == 0) {
            snprintf(line, sizeof line, "[ISDBT] Scan Detected (%u)", ch.channel);
            LOGD("mmitest %s\n", line);
            next = ui_put_text(7, 0, line);
            break;
        }
        if (ret == MTV_NOT_DETECTED) {
            snprintf(line, sizeof line, "[ISDBT] Scan NOT dectected (%u)", ch.channel);
            LOGD("mmitest %s\n", line);
        } else {
            snprintf(line, sizeof line, "[ISDBT] Scan Devcie Error (%u): %d\n", ch.channel, ret);
            errno = err;
            LOGE("mmitest scan of channel %u: %d" LC_ERR_FMT "\n", ch.channel, ret, LC_ERR_ARGS);
        }
        next = ui_put_text(7, 0, line);
        fb_flip();
    }
    const bool off = ioctl(mtv_fd, MTV_POWER_OFF) >= 0;
    if (!off) LOGE("mtv power off failed" LC_ERR_FMT "\n", LC_ERR_ARGS);
    mtv_powered_down = true;
    ui_set_color(COLOR_WHITE);
    ui_put_text(next + 1, 0, off ? "mtv power off success" : "mtv power off fail");
    fb_flip();
    return nullptr;
}

int test_mtv_start(void) {
    ui_clear_screen();
    ui_show_title("> test mtv");
    ui_set_color(COLOR_WHITE);
    ui_put_text(2, 0, "mtv test start");
    fb_flip();
    char path[32];
    snprintf(path, sizeof path, "/dev/%s", "mtv350");
    unique_fd fd(open(device_path(path), O_RDWR | O_CLOEXEC));
    if (!fd.ok()) {
        LOGE("open %s failed" LC_ERR_FMT "\n", path, LC_ERR_ARGS);
        return -1;
    }
    if (mkdir(device_path("/data/raontech"), 0777) != 0 && errno != EEXIST)
        LOGE("mkdir /data/raontech failed" LC_ERR_FMT "\n", LC_ERR_ARGS);
    const bool on = ioctl(fd.get(), MTV_POWER_ON) >= 0;
    if (!on) LOGE("mtv power on failed" LC_ERR_FMT "\n", LC_ERR_ARGS);
    ui_put_text(3, 0, on ? "mtv power on success" : "mtv power on fail");
    fb_flip();
    mtv_fd = fd.get();
    mtv_powered_down = false;
    const int ret = run_worker_case({&mtv_running, isdbt_full_scan_freq, "success", nullptr, "fail", false, 10});
    // A worker that never ran left the tuner on.
    if (!mtv_powered_down && ioctl(fd.get(), MTV_POWER_OFF) < 0) LOGE("mtv power off failed" LC_ERR_FMT "\n", LC_ERR_ARGS);
    mtv_fd = -1;
    set_case_result(CASE_MTV, ret);
    return ret;
}
