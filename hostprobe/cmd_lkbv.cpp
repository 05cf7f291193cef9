// Command 12 and its on-device checks: the LCD backlight steps, the key
// backlight's blinks, the vibrator's pulses, the flash, the RGB LEDs; the OTG
// switch and the headset state.
#include "cmd_lkbv.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "common/device_path.h"
#include "common/node_text.h"
#include "hprobe_log.h"
#include "lights.h"
#include "probe_ui.h"
#include "toolkit/fb.h"

namespace {

const char kOtgSupport[] = "/sys/bus/platform/drivers/dwc_otg/is_support_otg";
const char kOtgHost[] = "/sys/devices/20200000.usb/host_enable";
const char kOtgStatus[] = "/sys/devices/20200000.usb/otg_status";
const char kOtgVbus[] = "/sys/devices/20200000.usb/vbus_control";
const char kHeadset[] = "/sys/class/switch/h2w/state";

constexpr int kMs = 1000;  // usleep units in a millisecond

// A node written as the phone's shell line "echo TEXT > NODE" meant it, without the newline.
bool write_text(const char* node, const char* text) {
    // The errno logged below is read straight after the failed write, before another call can
    // change it.
    if (write_node_text(device_path(node), text)) return true;
    HP_LOGE("%s(): write '%s' to '%s' error: %s", __func__, text, node, strerror(errno));
    return false;
}

// 12/32/0: the backlight in five steps down on a white screen, then full;
// the operator's verdict under selector 6.
void check_backlight() {
    probe_screen_init();
    probe_clear_screen();
    probe_fill_screen(255, 255, 255);
    // The white fill is drawn first and shown by this flip, so the backlight steps are seen on a
    // bright picture.
    fb_flip();
    lightOpen();
    const int steps[] = {255, 127, 63, 31, 15};
    for (int b : steps) {
        lightSetLCD(b);
        usleep(500 * kMs);
    }
    lightSetLCD(255);
    // The backlight is back at 255 before the question, so the operator can read the screen after
    // the dimmest step, 15.
    const int verdict = probe_confirm("testBacklight");
    probe_set_verdict(PROBE_SEL_BACKLIGHT, verdict);
    // The check leaves the LCD at the middle level 127, set while the lights are still open.
    lightSetLCD(127);
    lightClose();
    HP_LOGD("testBacklight close.........");
    probe::key_capture_stop();
}

// 12/32/1: the key backlight blinks twice; the quick verdict.
int check_key_backlight() {
    int row = probe_show_page("- 按键灯", "请观察按键灯是否闪烁！");
    lightOpen();
    const int steps[] = {255, 0, 255, 0};
    for (size_t i = 0; i < 4; i++) {
        // The pause falls only between steps: four values with three pauses take about 600 ms, and
        // the last value, 0, leaves the key backlight dark.
        if (i > 0) usleep(200 * kMs);
        lightSetKeyBacklight(steps[i]);
    }
    row = probe_show_closing(row, PROBE_COLOR_TEXT, "闪烁结束！！");
    return probe_quick_verdict(row);
}

// 12/32/3: three short pulses; the quick verdict.
int check_vibrator() {
    int row = probe_show_page("- 震动", "震动开始");
    for (int i = 0; i < 3; i++) {
        if (i > 0) usleep(100 * kMs);
        vibTurnOn(2);
        // The pulse lasts until vibTurnOff, 100 ms later. With the two pauses between them, the
        // three pulses take about 500 ms.
        usleep(100 * kMs);
        vibTurnOff();
    }
    row = probe_show_closing(row, PROBE_COLOR_GREEN, "震动结束", "测试结束!!!");
    return probe_quick_verdict(row);
}

// 12/32/4: the flash on until the operator's verdict (selector 9).
void check_flash() {
    probe::key_capture_start();
    flashlightSetValue(0x11);
    // The flash stays lit while this call waits for the operator; it is switched off only after
    // the verdict is stored.
    const int verdict = probe_confirm("skd Flash", true);
    probe_set_verdict(PROBE_SEL_FLASH, verdict);
    flashlightSetValue(0x10);
    probe::key_capture_stop();
}

// 12/32/9: red, green and blue a second each; the quick verdict.
int check_rgb() {
    int row = probe_show_page("- 三色灯", "请观察三色灯是否交替被点亮！");
    lightOpen();
    for (int led = 0; led < 3; led++) {
        lightSetRgb(led, 1);
        sleep(1);
        // Each LED goes dark before the next one lights, so a wrong or missing colour can be told
        // apart.
        lightSetRgb(led, 0);
    }
    row = probe_show_closing(row, PROBE_COLOR_TEXT, "三色灯测试结束！！");
    return probe_quick_verdict(row);
}

// Returns the number of bytes put into rsp, or -1. Operations 1 and 3 write none and pass on their
// function's 0 or -1; an unknown operation answers 0 and changes nothing.
int otg_command(int op, int arg, unsigned char* rsp) {
    switch (op) {
    case 1:
        return otgDisableHost();
    case 2: {
        // Read twice, as the PC expects: low at once, high only when it stays so.
        if (otgGetIdState() == 0) {
            rsp[0] = 0;
            return 1;
        }
        // Reached when the first read was not 0. A line that was high and now reads low gives -1,
        // as does a failed read, so rsp[0] is written only for a settled state.
        if (otgGetIdState() != 1) return -1;
        rsp[0] = 1;
        return 1;
    }
    case 3:
        // Only an argument of exactly 1 switches VBUS on; 0, 2 or 255 switch it off.
        return otgSetVbus(arg == 1);
    default:
        return 0;
    }
}

// The checks come in two kinds. The backlight and the flash store their verdict under a selector
// and answer no bytes, so the PC fetches it later with command 3. The others put their verdict
// straight into rsp[0] and answer 1. An unknown number answers 0 without running a check.
int check_command(int which, unsigned char* rsp) {
    switch (which) {
    case 0:
        check_backlight();
        return 0;
    case 1:
        rsp[0] = static_cast<unsigned char>(check_key_backlight());
        return 1;
    case 3:
        rsp[0] = static_cast<unsigned char>(check_vibrator());
        return 1;
    case 4:
        check_flash();
        return 0;
    case 7:
        rsp[0] = static_cast<unsigned char>(probe_tp_check());
        return 1;
    case 9:
        rsp[0] = static_cast<unsigned char>(check_rgb());
        return 1;
    default:
        return 0;
    }
}

}  // namespace

int otgIsSupport() {
    char buf[3];
    // Only the first character counts; a node that is empty or cannot be read means not supported.
    const bool supported = read_node_text(device_path(kOtgSupport), buf, sizeof buf) > 0 && buf[0] == '1';
    if (supported)
        HP_LOGD("%s(): otg is support", __func__);
    else
        HP_LOGD("%s(): otg is not support", __func__);
    return supported ? 1 : 0;
}

int otgDisableHost() {
    if (!otgIsSupport()) return -1;
    // The result of this write is only logged by write_text; what the node reads back below
    // decides the return value.
    write_text(kOtgHost, "disable");
    char buf[9];
    const ssize_t n = read_node_text(device_path(kOtgHost), buf, sizeof buf);
    // The length is tested as well as the text, because buf may hold fewer than eight bytes:
    // "enabled" gives 7 and so -1.
    return n == 8 && memcmp(buf, "disabled", 8) == 0 ? 0 : -1;
}

int otgGetIdState() {
    if (!otgIsSupport()) return -1;
    // Room for "high" and its terminator, which the strcmp below relies on.
    char buf[5];
    if (read_node_text(device_path(kOtgStatus), buf, sizeof buf) < 0) {
        HP_LOGE("%s(): open '%s' error: %s", __func__, kOtgStatus, strerror(errno));
        return -1;
    }
    HP_LOGD("%s(): otg_status = %s", __func__, buf);
    return strcmp(buf, "high") == 0 ? 1 : 0;
}

int otgSetVbus(int on) {
    if (!otgIsSupport()) return -1;
    // The support check comes first, so the VBUS node is left alone on a phone without OTG.
    return write_text(kOtgVbus, on ? "on" : "off") ? 0 : -1;
}

int headsetGetState() {
    char buf[65];
    if (read_node_text(device_path(kHeadset), buf, sizeof buf) < 0) {
        HP_LOGE("%s(): open '%s' error: %s", __func__, kHeadset, strerror(errno));
        return 0xFF;
    }
    // The mask makes the state fit the single answer byte. Text that does not start with a number
    // gives 0, while a failed read has already returned 0xFF.
    return atoi(buf) & 0xFF;
}

int testLKBV(const unsigned char* req, int, unsigned char* rsp, int rsp_size) {
    HP_ENTER();
    HP_LOGD("%s(): data[0] = %d, data[1] = %d, data[2] = %d", __func__, req[0], req[1], req[2]);
    // Stays 0 for the selectors that write nothing to rsp, and for unknown ones.
    int ret = 0;
    if (rsp_size < 8) {  // the longest answer: two touch points
        HP_LOGE("%s(): response buffer of %d bytes", __func__, rsp_size);
        ret = -1;
    } else {
        switch (req[0]) {
        case 0:
            lightOpen();
            lightSetLCD(req[1]);
            // Level 0 is written first and the lights are closed after it; any other level leaves
            // them open between requests.
            if (req[1] == 0) lightClose();
            break;
        case 2:
            lightOpen();
            lightSetKeyBacklight(req[1]);
            if (req[1] == 0) lightClose();
            break;
        case 3:
            if (req[1] != 0)
                vibTurnOn(req[1]);
            else
                vibTurnOff();
            break;
        case 4:
            ret = flashlightSetValue(req[1]);
            break;
        case 5:
            ret = otg_command(req[1], req[2], rsp);
            break;
        case 6:
            rsp[0] = static_cast<unsigned char>(headsetGetState());
            ret = 1;
            break;
        case 7:
            if (req[1] == 1) {
                rsp[0] = static_cast<unsigned char>(TouchPanel_Id());
                ret = 1;
            } else if (req[1] == 2) {
                // The capacity goes along and the function's own return value becomes the answer
                // length. A req[1] other than 1 or 2 answers 0 bytes.
                ret = tp_capture_points(rsp, rsp_size);
            }
            break;
        case 9:
            lightSetRgb(req[1], req[2]);
            break;
        case 32:
            // The checks write rsp[0] without looking at the buffer's size; the test at the top of
            // this function covers them.
            ret = check_command(req[1], rsp);
            break;
        default:
            break;
        }
    }
    HP_EXIT();
    return ret;
}
