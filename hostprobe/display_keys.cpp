/*
 * Answers the key, LCD, stored-verdict, GPIO and I2C requests, returning the bytes written to the
 * response or -1. One-shot driver work (an LCD word, an I2C read, closing a GPIO) opens and closes
 * the driver within the request. The MIPI link and the GPIO lines instead keep a reference from
 * one request to the next, remembered in two flags. The colour check leaves its verdict in the
 * probe UI's store, from which skd_test_result later reads it by selector.
 */
#include "display_keys.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>


#include "common/device_path.h"
#include "common/node_text.h"
#include "driver.h"
#include "hprobe_log.h"
#include "probe_ui.h"
#include "toolkit/fb.h"

namespace {

// The test regulators in their order, each enabled with a 100 ms pause after it.
const char* const kTestRegulators[] = {
    "/sys/kernel/debug/zelk-regulator/vddcamio/enable", "/sys/kernel/debug/zelk-regulator/vddsdcore/enable",
    "/sys/kernel/debug/zelk-regulator/vddsdio/enable",  "/sys/kernel/debug/zelk-regulator/vddsd/enable",
    "/sys/kernel/debug/zelk-regulator/vddsim0/enable",  "/sys/kernel/debug/zelk-regulator/vddsim1/enable",
};

// The driver reference the MIPI link holds while it is on, and the one the
// GPIO lines hold once one was set up: taken once, so that repeated requests
// do not pile references up and an off without an on gives back none of the
// daemon's own.
bool mipi_reference = false;
// Set by the first successful open in gpio_setup and not cleared again, so the lines keep the
// driver open between requests.
bool gpio_reference = false;

void msleep(unsigned ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

// ---- command 1

void put_key_record(const probe_key_info& k, unsigned char* rsp) {
    rsp[0] = static_cast<unsigned char>(k.col & 0xff);
    rsp[1] = static_cast<unsigned char>(k.row & 0xff);
    // The two 16-bit values go high byte first, unlike the little-endian request header: key 114
    // becomes 0x00, 0x72.
    rsp[2] = static_cast<unsigned char>(k.key >> 8 & 0xff);
    rsp[3] = static_cast<unsigned char>(k.key & 0xff);
    rsp[4] = static_cast<unsigned char>(k.gio >> 8 & 0xff);
    rsp[5] = static_cast<unsigned char>(k.gio & 0xff);
}

// ---- command 2

struct colour {
    int r, g, b;
};
// The colour check's sequence, and the fills of 2/33 by data[1].
const colour kColours[] = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
// The order differs from kColours, with black last instead of second. The PC picks an entry by
// index, so reordering changes what a request shows.
const colour kFills[] = {{255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};

void lcd_colour_check() {
    probe_screen_init();
    for (const colour& c : kColours) {
        probe_fill_screen(c.r, c.g, c.b);
        fb_flip();
        // Five colours at 500 ms each take about 2.5 s before the question appears.
        msleep(500);
    }
    probe_show_title("- 屏幕");
    probe_set_color(PROBE_COLOR_TEXT);
    probe_put_text(3, 0, "测试结束!!!");
    probe_set_color(PROBE_COLOR_GREEN);
    probe_put_text(4, 0, "是否看到了白黑红绿蓝5种颜色？");
    probe_show_choice("成功", "失败");

    const int verdict = probe_confirm("testLcd");
    // Stored rather than returned: the request itself answers 0 bytes, and the PC asks for the
    // verdict with command 3.
    probe_set_verdict(PROBE_SEL_LCD, verdict);
    probe_set_color(PROBE_COLOR_BLACK);
    fb_fill(0, 0, fb_width(), fb_height());
    fb_flip();
    HP_LOGD("%s(): test_lcd_uinit", __func__);
    HP_LOGD("testLcd close.........");
    probe::key_capture_stop();
}

void lcd_fill(int which) {
    probe_screen_init();
    probe_clear_screen();
    // Guards the table index, which comes from a request byte: 0 to 4 are valid, 5 to 255 stop
    // here.
    if (which < 0 || which >= static_cast<int>(sizeof kFills / sizeof kFills[0])) return;  // cleared, not shown
    probe_fill_screen(kFills[which].r, kFills[which].g, kFills[which].b);
    fb_flip();
}

// 2/1: one data word, with a reference of its own.
int lcd_send(uint32_t word) {
    if (drvOpen() != 0) return -1;
    // The result is kept so that the driver is closed whether or not the send worked.
    const int rc = drvLcdSendData(word);
    drvClose();
    return rc < 0 ? -1 : 0;
}

int mipi_on() {
    if (!mipi_reference) {
        if (drvOpen() != 0) return -1;
        // Marked as soon as the open succeeds. If switching the link on then fails, the reference
        // stays held, so a retry does not open again and mipi_off can still give it back.
        mipi_reference = true;
    }
    return drvLcd_mipi_on() < 0 ? -1 : 0;
}

int mipi_off() {
    // The link is switched off while the reference is still held, and closing comes after. Without
    // an earlier on, the call is still made but nothing is closed.
    const int rc = drvLcd_mipi_off();
    if (mipi_reference) {
        drvClose();
        mipi_reference = false;
    }
    return rc < 0 ? -1 : 0;
}

// ---- command 7

// Writes "1" into each regulator's node; a node that cannot be written is
// logged and the next one goes on.
void enable_test_regulators() {
    for (const char* node : kTestRegulators) {
        if (!write_node_text(device_path(node), "1")) HP_LOGE("%s(): write '%s' error: %s", __func__, node, strerror(errno));
        // Six regulators make this about 600 ms for each GPIO read or write request.
        msleep(100);
    }
}

// Powers the regulators, makes sure the driver is open, then sets the line's direction: testGpio
// passes dir 0 to read and 1 to write. The regulators are enabled again on every call, even when
// the reference is already held.
int gpio_setup(int gpio, int level, int dir) {
    enable_test_regulators();
    if (!gpio_reference) {
        if (drvOpen() != 0) return -1;
        gpio_reference = true;
    }
    return drvGIODir(gpio, level, dir) < 0 ? -1 : 0;
}

}  // namespace

int testKPD(const unsigned char* req, int, unsigned char* rsp, int rsp_size) {
    HP_ENTER();
    HP_LOGD("%s(): data[0] = %d", __func__, req[0]);
    int ret = 0;
    switch (req[0]) {
    case 1:
        probe::key_capture_start();
        break;
    case 2: {
        // The key record is six bytes; the size is checked before the key is taken, so a short
        // buffer does not use it up.
        if (rsp_size < 6) {
            ret = -1;
            break;
        }
        probe_key_info k;
        probe_take_key_info(&k);
        HP_LOGD("%s(): key=%d, row = %d, col = %d, gio = %d", __func__, k.key, k.row, k.col, k.gio);
        put_key_record(k, rsp);
        ret = 6;
        break;
    }
    case 3:
        probe::key_capture_stop();
        break;
    default:
        break;
    }
    HP_EXIT();
    return ret;
}

int testLCD(const unsigned char* req, int, unsigned char*, int) {
    HP_ENTER();
    HP_LOGD("%s(): data[0] = %d, data[1] = %d, data[2] = %d, data[3] = %d", __func__, req[0], req[1], req[2], req[3]);
    int ret = 0;
    switch (req[0]) {
    case 1:
        // Three payload bytes form a 24-bit word, highest first: 0x12, 0x34, 0x56 give 0x00123456.
        ret = lcd_send(static_cast<uint32_t>(req[1]) << 16 | static_cast<uint32_t>(req[2]) << 8 | req[3]);
        break;
    case 17:
        ret = mipi_on();
        break;
    case 18:
        ret = mipi_off();
        break;
    // Accepted with success although nothing is done, whereas an unknown selector gets -1.
    case 2:
        break;
    case 32:
        lcd_colour_check();
        break;
    case 33:
        lcd_fill(req[1]);
        break;
    default:
        ret = -1;
        break;
    }
    HP_EXIT();
    return ret;
}

int skd_test_result(const unsigned char* req, int, unsigned char* rsp, int rsp_size) {
    HP_ENTER();
    HP_LOGD("%s(): data[0] = %d", __func__, req[0]);
    int ret = 1;
    // Seven bytes is the longest answer, the FM one: status, two of frequency, four of RSSI. The
    // size is demanded for every selector, even those that answer one byte.
    if (rsp_size < 7) {
        ret = -1;
    } else if (req[0] == PROBE_SEL_FM) {
        int status, freq, rssi;
        probe_get_fm_result(&status, &freq, &rssi);
        rsp[0] = static_cast<unsigned char>(status);
        // Frequency and RSSI are sent only for status 0; otherwise the answer is the status byte
        // alone.
        if (status == 0) {
            rsp[1] = static_cast<unsigned char>(freq >> 8 & 0xff);
            rsp[2] = static_cast<unsigned char>(freq & 0xff);
            // High byte first. The cast to unsigned keeps the bits of a negative value: -60 is
            // sent as FF FF FF C4.
            for (int i = 0; i < 4; i++) rsp[3 + i] = static_cast<unsigned char>(static_cast<unsigned>(rssi) >> (24 - 8 * i));
            ret = 7;
        }
    } else if (const int verdict = probe_get_verdict(req[0]); verdict >= 0) {
        rsp[0] = static_cast<unsigned char>(verdict);
        if (req[0] == PROBE_SEL_CAMERA1 || req[0] == PROBE_SEL_CAMERA0 || req[0] == PROBE_SEL_FLASH)
            HP_LOGD("%s(): case %d rsp no stick to 0x%0x !", __func__, req[0], rsp[0]);
    } else {
        // Nothing stored under it: answered as not judged, never as a stale byte.
        HP_LOGD("%s(): data[0] = 0x%x no stick to!", __func__, req[0]);
        rsp[0] = PROBE_TEST_AGAIN;
    }
    HP_EXIT();
    return ret;
}

int testGpio(const unsigned char* req, int, unsigned char* rsp, int rsp_size) {
    HP_ENTER();
    const int gpio = req[1], level = req[2];
    HP_LOGD("%s(): data[0] = %d, gpio = %d, level = %d", __func__, req[0], gpio, level);
    int ret = -1;
    switch (req[0]) {
    case 0: {
        uint8_t got = 0;
        // The chain stops at the first failure, so rsp is written only when the line was set up
        // and read.
        if (rsp_size >= 1 && gpio_setup(gpio, level, 0) == 0 && drvGIOGet(gpio, &got) >= 0) {
            rsp[0] = got;
            ret = 1;
        }
        break;
    }
    case 1:
        if (gpio_setup(gpio, level, 1) == 0 && drvGIOSet(gpio, level) >= 0) ret = 0;
        break;
    case 2:
        // Uses a reference of its own, so a line can be closed even if no setup came before.
        if (drvOpen() == 0) {
            ret = drvGIOClose(gpio) < 0 ? -1 : 0;
            drvClose();
        }
        break;
    default:
        HP_LOGE("%s(): invalid gpio data[0]", __func__);
        break;
    }
    HP_EXIT();
    return ret;
}

int testIIC(const unsigned char* req, int, unsigned char* rsp, int rsp_size) {
    HP_ENTER();
    const int addr = req[0], reg = req[1], bus = req[2], ack = req[3];
    HP_LOGD("%s(): addr = %02X, reg = %02X, bus = %02X, ack = %d", __func__, addr, reg, bus, ack);
    int ret = -1;
    // The size is tested first, so a buffer that is too small never opens the driver.
    if (rsp_size >= 2 && drvOpen() == 0) {
        uint8_t value = 0;
        const int rc = drvI2CRead(bus, addr, reg, &value);
        drvClose();
        if (rc >= 0) {
            // A good read answers two bytes, a 0 and then the register's value; a failed one
            // returns -1 and leaves rsp untouched.
            rsp[0] = 0;
            rsp[1] = value;
            ret = 2;
        }
    }
    HP_EXIT();
    return ret;
}
