/*
 * Lists the configured keys in red, then waits for presses and turns each matching entry green in
 * the shared key_info table. The loop ends when all entries are marked or the time runs out. The
 * outcome is shown for a second, then recorded and returned.
 */
#include "keys.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "linecheck/config.h"
#include "linecheck/log.h"
#include "linecheck/result.h"
#include "shared.h"
#include "toolkit/fb.h"
#include "toolkit/ui.h"

namespace {

constexpr int CASE_KEY = 3;

}  // namespace

int test_key_start(void) {
    // Only the keys pressed from now on count: a key pressed earlier, or the
    // fail key a touch case's worker left when it ended, is no press of this test.
    ui_flush_keys();
    // One absolute deadline serves every wait, so a key press does not extend the 20 seconds.
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 20;
    ui_clear_screen();
    ui_show_title("> test key");
    ui_set_color(COLOR_GREEN);
    ui_put_text(2, 0, "please click the following buttons respectively:");
    // The clamp keeps the loops inside key_info; with a count of 0 the case passes without
    // waiting.
    const int count = std::min(std::max(key_info_count, 0), KEY_INFO_MAX);
    for (int i = 0; i < count; i++) key_info[i].pressed = 0;
    LOGD("mmitest %d keys to press\n", count);
    int pressed = 0, timed_out = 0;
    for (;;) {
        for (int i = 0; i < count; i++) {
            ui_set_color(key_info[i].pressed ? COLOR_GREEN : COLOR_RED);
            ui_put_text(4 + i, 0, key_info[i].label);
        }
        fb_flip();
        if (pressed >= count || timed_out) break;
        const int key = ui_wait_key(&deadline);
        if (key == UI_KEY_TIMEOUT) {
            timed_out = 1;
            continue;
        }
        LOGD("key=%d\n", key);
        for (int i = 0; i < count; i++) {
            // An entry counts once, so repeated presses of one key cannot stand in for another.
            if (key_info[i].key == key && !key_info[i].pressed) {
                key_info[i].pressed = 1;
                pressed++;
            }
        }
    }
    // Leaves two rows free: 3 keys fill rows 4 to 6, the result goes to row 9.
    const int row = 4 + count + 2;
    if (timed_out) {
        ui_set_color(COLOR_RED);
        ui_put_text(row, 0, "test fail!");
    } else {
        ui_set_color(COLOR_GREEN);
        ui_put_text(row, 0, "test success!");
    }
    fb_flip();
    sleep(1);
    const int ret = timed_out ? 2 : 1;
    LOGD("%d of %d keys pressed, result=%d\n", pressed, count, ret);
    set_case_result(CASE_KEY, ret);
    return ret;
}
