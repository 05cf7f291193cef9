// The verdict wait of the test screens.
#include <linux/input-event-codes.h>

#include "input_internal.h"
#include "toolkit/fb.h"
#include "toolkit/ui.h"
#include "ui_internal.h"

// Waits for the verdict on a test screen. ui_handle_button draws the buttons, drops old keys but
// takes a posted verdict, and loops until a key gets past ignored(), which weighs the block flags
// and the missing labels; kVerdicts then gives the result. Returning a verdict clears
// pass_blocked, while the other two flags keep their values.
std::atomic<int> pass_blocked{0};
std::atomic<int> vbutton_blocked{0};
std::atomic<int> vpass_blocked{0};
unsigned char auto_test_running = 0;

namespace {

bool ignored(int key, const char* pass, const char* middle, const char* fail) {
    const bool vbutton = key == UI_KEY_VIRTUAL_PASS || key == UI_KEY_VIRTUAL_FAIL || key == UI_KEY_VIRTUAL_NEXT;
    // This stops a posted pass too, as ui_post_verdict turns verdict 1 into KEY_VOLUMEDOWN.
    if (pass_blocked.load() && (key == UI_KEY_VIRTUAL_PASS || key == KEY_VOLUMEDOWN)) return true;
    if (vbutton_blocked.load() && vbutton) return true;
    if (pass == nullptr && key == UI_KEY_VIRTUAL_PASS) return true;
    if (middle == nullptr && (key == KEY_VOLUMEUP || key == UI_KEY_VIRTUAL_NEXT)) return true;
    if (fail == nullptr && key == UI_KEY_VIRTUAL_FAIL) return true;
    if (vpass_blocked.load() && key == UI_KEY_VIRTUAL_PASS) return true;
    return !vbutton && key != KEY_VOLUMEDOWN && key != KEY_VOLUMEUP && key != KEY_POWER && key != KEY_BACK;
}

struct verdict_key {
    int key;
    int verdict;
    const char* what;  // logged as "mmitest <what> solved"
};

// Needs an entry for each key that ignored() lets through; without one the key is dropped and the
// wait goes on.
const verdict_key kVerdicts[] = {
    {UI_KEY_VIRTUAL_PASS, 1, "vir pass"},
    {UI_KEY_VIRTUAL_FAIL, 2, "key vir fail"},
    {UI_KEY_VIRTUAL_NEXT, 4, "key vir next page"},
    {KEY_VOLUMEDOWN, 1, "keyVD"},
    {KEY_VOLUMEUP, 5, "keyVU"},
    {KEY_POWER, 2, "keyP"},
    {KEY_BACK, 0, "keybk"},
};

}  // namespace

int ui_handle_button(const char* pass, const char* middle, const char* fail) {
    if (pass != nullptr || middle != nullptr || fail != nullptr) {
        // A middle label also lets KEY_VOLUMEUP and the virtual next key through ignored().
        if (auto_test_running) middle = "back";
        fb_lock_guard hold;  // a thread keeping buttons on top does not come between
        ui_draw_buttons(pass, middle, fail);
        fb_flip();
    }
    // The flush removes the copy of the key that posting put in the queue, so it is not answered
    // twice.
    int posted = keys_flush_take_verdict();
    UI_LOGD("%s: mmitest waite key\n", __func__);
    for (;;) {
        const int key = posted != 0 ? posted : ui_wait_key(nullptr);
        posted = 0;
        UI_LOGD("%s: mmitest key=%d\n", __func__, key);
        if (ignored(key, pass, middle, fail)) continue;
        for (const verdict_key& v : kVerdicts) {
            if (v.key != key) continue;
            UI_LOGD("%s: mmitest %s solved\n", __func__, v.what);
            pass_blocked.store(0);
            ui_clear_verdict();  // one posted while the wait ran has been answered by its key
            return v.verdict;
        }
    }
}
