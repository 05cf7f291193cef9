#include "camera.h"

#include <cutils/properties.h>
#include <dlfcn.h>
#include <stdio.h>
#include <time.h>

#include <atomic>

#include "common/device_path.h"
#include "common/node_text.h"
#include "linecheck/config.h"
#include "linecheck/log.h"
#include "linecheck/result.h"
#include "shared.h"
#include "toolkit/fb.h"
#include "toolkit/ui.h"

namespace {

constexpr int CASE_FCAMERA = 6;
constexpr int CASE_BCAMERA = 7;
constexpr int CASE_FLASH = 8;

constexpr int kFlashOn = 0x11;
constexpr int kFlashOff = 0x10;

const char kFrontFlash[] = "/sys/class/flash_test/flash_test/front_flash_value";
const char kBackFlash[] = "/sys/class/flash_test/flash_test/flash_value";

constexpr size_t kLibraryPathSize = 60;
constexpr long kButtonStartMs = 10;
constexpr long kButtonPaceMs = 5;  // between two redraws: the preview's frames are far slower

using camera_init_fn = int (*)(int);
using camera_deinit_fn = int (*)();

// The button threads draw while their flag is 1.
std::atomic<int> fcamera_running;
std::atomic<int> bcamera_running;

// The library handles of the last run; the library stays loaded.
void* fcamera_handle;
void* bcamera_handle;

void sleep_ms(long ms) {
    const timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

int write_flash(const char* caller, const char* node, int value) {
    char text[16];
    snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(value));
    bool opened;
    const int ret = write_node_text(device_path(node), text, &opened) ? 0 : -1;
    if (ret != 0) LOGE_AS(caller, "%s %s failed" LC_ERR_FMT "\n", opened ? "write" : "open", node, LC_ERR_ARGS);
    LOGD_AS(caller, "cmd = %s,ret = %d\n", text, ret);
    return ret;
}

// Opens the camera test library named after the board's platform, logged
// under `caller`. Null when the path does not fit its buffer (or the device
// root's, where an empty path would open the program itself) or the library
// does not load.
void* open_library(const char* caller) {
    char platform[PROPERTY_VALUE_MAX];
    property_get("ro.board.platform", platform, "");
    char path[kLibraryPathSize];
    const int n = snprintf(path, sizeof path, "%scamera.%s.so", "/system/lib/hw/", platform);
    const device_path_buf where = device_path(path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path || where.path[0] == '\0') {
        errno = ENAMETOOLONG;
        LOGE_AS(caller, "camera library path for platform %s cut\n", platform);
        return nullptr;
    }
    void* handle = dlopen(where, RTLD_NOW);
    if (handle == nullptr) {
        const int saved = errno;
        const char* why = dlerror();
        LOGE_AS(caller, "dlopen %s: %s\n", path, why != nullptr ? why : "unknown");
        errno = saved;
    }
    return handle;
}

// Keeps the buttons on top of the preview while *flag is 1: drawn, then
// copied into the hidden and the shown page. The screen lock keeps the
// verdict wait's flip from coming between the two copies, so each flip still
// goes to the hidden page.
void keep_buttons(const std::atomic<int>& flag) {
    sleep_ms(kButtonStartMs);
    while (flag == 1) {
        {
            fb_lock_guard hold;
            ui_draw_buttons("success", nullptr, "fail");
            fb_show_buttons(0);
            fb_show_buttons(0);
        }
        sleep_ms(kButtonPaceMs);
    }
}

int run_buttons(std::atomic<int>* flag, void* (*thread)(void*)) {
    return run_worker_case({flag, thread, "success", nullptr, "fail", false, 0});
}

camera_init_fn find_init(void* handle) {
    return reinterpret_cast<camera_init_fn>(dlsym(handle, "eng_tst_camera_init"));
}
camera_deinit_fn find_deinit(void* handle) {
    return reinterpret_cast<camera_deinit_fn>(dlsym(handle, "eng_tst_camera_deinit"));
}

}  // namespace

int front_flashlightSetValue(int value) { return write_flash(__func__, kFrontFlash, value); }
int flashlightSetValue(int value) { return write_flash(__func__, kBackFlash, value); }

void* ui_show_fcamera_button_thread(void*) {
    keep_buttons(fcamera_running);
    LOGD("ui_show_button_thread stop\n");
    return nullptr;
}

void* ui_show_bcamera_button_thread(void*) {
    keep_buttons(bcamera_running);
    LOGD("ui_show_bcamera_button_thread stop\n");
    return nullptr;
}

int test_fcamera_start(void) {
    ui_clear_rows(0, 20);
    fcamera_running = 1;
    LOGD("enter\n");
    fcamera_handle = open_library(__func__);
    if (fcamera_handle == nullptr) {
        LOGE("mmitest fail dlopen" LC_ERR_FMT "\n", LC_ERR_ARGS);
        fcamera_running = 0;
        set_case_result(CASE_FCAMERA, RESULT_FAIL);
        return RESULT_FAIL;
    }
    if (camera_init_fn init = find_init(fcamera_handle)) {
        if (init(1) != 0) {
            LOGE(" fail to call eng_test_camera_init" LC_ERR_FMT "\n", LC_ERR_ARGS);
            fcamera_running = 0;
            set_case_result(CASE_FCAMERA, RESULT_FAIL);
            return RESULT_FAIL;
        }
    }
    LOGD("mmitest start preview with front camera\n");
    front_flashlightSetValue(kFlashOn);
    const int ret = run_buttons(&fcamera_running, ui_show_fcamera_button_thread);
    front_flashlightSetValue(kFlashOff);
    if (camera_deinit_fn deinit = find_deinit(fcamera_handle)) deinit();
    set_case_result(CASE_FCAMERA, ret);
    return ret;
}

int test_bcamera_start(void) {
    int ret = RESULT_FAIL;
    LOGD("enter\n");
    bcamera_running = 1;
    ui_clear_rows(0, 20);
    const bool flash = case_enabled(CASE_FLASH) != 0;
    camera_init_fn init = nullptr;
    bcamera_handle = open_library(__func__);
    if (bcamera_handle == nullptr) {
        LOGE("fail dlopen" LC_ERR_FMT "\n", LC_ERR_ARGS);
    } else if ((init = find_init(bcamera_handle)) == nullptr) {
        LOGE("fail to find eng_test_camera_init()" LC_ERR_FMT "\n", LC_ERR_ARGS);
    } else {
        if (init(0) != 0) LOGE(" fail to call eng_test_camera_init" LC_ERR_FMT "\n", LC_ERR_ARGS);
        LOGD("open flash success\n");
        if (flash) flashlightSetValue(kFlashOn);
        ret = run_buttons(&bcamera_running, ui_show_bcamera_button_thread);
        if (flash) flashlightSetValue(kFlashOff);
        if (camera_deinit_fn deinit = find_deinit(bcamera_handle))
            deinit();
        else
            LOGE("fail to find eng_test_camera_close\n");
    }
    bcamera_running = 0;
    set_case_result(CASE_BCAMERA, ret);
    if (flash) set_case_result(CASE_FLASH, ret);
    return ret;
}
