// The screens of the golden pictures: what each draws and the keys its menu is
// given before the picture is taken.
#pragma once

#include <linux/input-event-codes.h>

#include "toolkit/fb.h"
#include "toolkit/ui.h"

namespace screens {

// Supplies the fixed contents of the golden pictures and a table that pairs each screen's name
// with its drawing function and keys. The program looks a name up in kScreens, installs the keys
// as key source and calls draw. A menu consumes them until the closing 0 ends the process inside
// ui_show_menu, leaving the waiting menu on display; the screen without a menu draws, flips and
// returns.
inline const char* const kRootItems[] = {
    "> board auto test",   "> phone auto test",   "> board single test item",     "> phone single test item",
    "> sampling items",    "> phone info",        "> pcba test report",           "> phone test report",
    "> sampling items test report", "> reboot",   "> poweroff",                   "< factory reset",
    nullptr,
};

inline const char* const kCaseItems[] = {
    "> test lcd",        "> test tp",          "> Muti-touch test",         "> vibrator & backlight",
    "> test led",        "> test key",         "> test front camera",       "> test back camera flash",
    "> mainloop test",   "> assisloop test",   "> test receiver",           "> test charge",
    "> test mtv",        "> test sdcard",      "> EMMC",                    "> test simcard",
    "> Real-Time Clock", "> test headset",     "> test tel",                "> test fm",
    "> test gsensor",    "> test lsensor",     "> test fingerprint sensor", "> test bluetooth",
    "> test wifi",       "> test gps",         nullptr,
};

inline const char* const kReportLines[] = {
    "test tp:success",      "Muti-touch test:fail", "test vibrator:success", "test backlight:not test",
    "test led:not support", "test key:fail",        "test front camera:success", "test flash:not test",
    nullptr,
};

inline void root_menu() {
    ui_set_text_visible(1);
    ui_show_menu("* zelkora factory test ", kRootItems, 1, -1, 12);
}

// The 26 items need two pages at 13 rows each. Its keys turn the page to item 13 and step down
// once, so "> EMMC", item 14, is highlighted.
inline void menu_second_page() {
    ui_set_text_visible(1);
    ui_show_menu("* phone test item ", kCaseItems, 0, -1, 26);
}

inline void report() {
    ui_set_text_visible(1);
    ui_show_menu("> pcba test report", kReportLines, 0, -1, 8);
}

inline void chinese_test_screen() {
    ui_clear_screen();
    ui_show_title("- 加速度传感器");
    ui_set_color(0);
    // ui_put_text returns the row for the next text, so a text that takes several rows pushes the
    // rest down; row + 1 leaves a gap.
    int row = ui_put_text(3, 0, "传感器设备信息:");
    row = ui_put_text(row, 0, "accelerometer, 3 axes, 12 bits, 2 g");
    row = ui_put_text(row + 1, 0, "加速度传感器测试中...");
    ui_set_color(5);
    row = ui_put_text(row, 0, "请手机水平、垂直和横向摆放！是否看到了白黑红绿蓝5种颜色？测试超时（请在20s内完成）!");
    ui_set_color(4);
    row = ui_put_text(row, 0, "X轴: 0.12");
    row = ui_put_text(row, 0, "Y轴: -0.03");
    row = ui_put_text(row, 0, "Z轴: 9.81");
    ui_set_color(2);
    row = ui_put_text(row + 1, 0, "测试失败! 重试");
    ui_set_color(5);
    // The two lines cross: this one runs mostly across, 640 by 100 pixels, the next mostly down,
    // 300 by 60, and leftwards.
    ui_draw_line(40, 900, 680, 1000);
    ui_draw_line(360, 780, 300, 1080);
    ui_draw_buttons("success", "test fail", "fail");
    // No menu runs here, so the finished page has to be shown explicitly.
    fb_flip();
}

struct Screen {
    const char* name;
    void (*draw)();
    // Room for three keys at most, as the 0 is what stops the reader; shorter lists are filled up
    // with zeros.
    int keys[4];  // given to the menu in this order, ending with 0
};

inline const Screen kScreens[] = {
    {"root-menu", root_menu, {KEY_VOLUMEDOWN, KEY_VOLUMEDOWN, 0}},
    {"menu-second-page", menu_second_page, {UI_KEY_VIRTUAL_NEXT, KEY_VOLUMEDOWN, 0}},
    {"report", report, {KEY_VOLUMEDOWN, KEY_VOLUMEDOWN, 0}},
    {"chinese-test-screen", chinese_test_screen, {0}},
};

}  // namespace screens
