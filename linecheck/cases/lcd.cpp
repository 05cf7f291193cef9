/*
 * Fills the whole screen with five colours in turn, half a second each, then asks the operator
 * about them and records the answer.
 */
#include "lcd.h"

#include <unistd.h>

#include "linecheck/result.h"
#include "shared.h"
#include "toolkit/fb.h"
#include "toolkit/ui.h"

namespace {

constexpr int CASE_LCD = 0;

}  // namespace

int test_lcd_start(void) {
    static const struct {
        int r, g, b;
    } colors[] = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ui_clear_screen();
    for (const auto& c : colors) {
        fb_set_color(c.r, c.g, c.b, 255);
        fb_fill(0, 0, fb_width(), fb_height());
        fb_flip();
        usleep(500 * 1000);
    }
    ui_clear_screen();
    ui_show_title("> test lcd");
    ui_set_color(COLOR_WHITE);
    int row = ui_put_text(2, 0, "test finished!!!");
    ui_set_color(COLOR_GREEN);
    ui_put_text(row, 0, "Do you see five colors:white,black,red,green & blue?");
    fb_flip();
    const int ret = ui_handle_button("success", nullptr, "fail");
    set_case_result(CASE_LCD, ret);
    return ret;
}
