#include "telephony.h"

#include <cutils/properties.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "common/device_path.h"
#include "common/owners.h"
#include "common/unique_fd.h"
#include "linecheck/log.h"
#include "linecheck/modem.h"
#include "linecheck/result.h"
#include "shared.h"
#include "toolkit/fb.h"
#include "toolkit/ui.h"

namespace {

constexpr int CASE_SIM = 15;
constexpr int CASE_TEL = 26;

const char* const kSlotLabels[] = {"detect sim1", "detect sim2"};

std::atomic<int> sim_running;

bool lte_modem() {
    char value[PROPERTY_VALUE_MAX];
    property_get("persist.modem.l.enable", value, "not_find");
    return strcmp(value, "1") == 0;
}

bool is_mmi_entry(const char* entry) { return strstr(entry, "MMI Test") != nullptr; }

}  // namespace

void* sim_check_thread(void*) {
    const int count = get_modem_channel_count();
    int row = 6, ready = 0;
    for (int i = 0; i < count && sim_running == 1; i++) {
        const int state = modem_sim_state(__func__, i);
        ui_set_color(COLOR_WHITE);
        row = ui_put_text(row, 0, kSlotLabels[i]);
        ui_set_color(state == 0 ? COLOR_GREEN : COLOR_RED);
        row = ui_put_text(row, 0, state == 0 ? "success" : "fail");
        row++;  // one empty row between the slots
        if (state == 0) ready++;
    }
    // No modem channel is no SIM seen: not a pass (as the SIM pre-test judges).
    const bool pass = count > 0 && ready == count;
    LOGD("mmitest %d of %d sim cards ready\n", ready, count);
    ui_set_color(pass ? COLOR_GREEN : COLOR_RED);
    ui_put_text(row, 0, pass ? "test success!" : "test fail!");
    ui_post_verdict(pass ? 1 : 2);
    ui_clear_rows(4, 1);
    ui_set_color(COLOR_WHITE);
    ui_put_text(4, 0, "detect result");
    fb_flip();
    sleep(1);
    return nullptr;
}

int test_simcard_start(void) {
    ui_clear_screen();
    ui_show_title("> test simcard");
    ui_set_color(COLOR_WHITE);
    if (lte_modem() && !get_modem_init_done()) {
        ui_put_text(2, 0, "Opening SIM card background, please wait test");
        fb_flip();
        sleep(1);
        return 0;
    }
    ui_put_text(2, 0, "detecting simcard...");
    fb_flip();
    // No buttons: the hardware pass, fail and back keys still count.
    const int ret = run_worker_case({&sim_running, sim_check_thread, nullptr, nullptr, nullptr, true, 0});
    set_case_result(CASE_SIM, ret);
    return ret;
}

int test_tel_start(void) {
    ui_clear_screen();
    ui_show_title("> test tel");
    ui_set_color(COLOR_GREEN);
    ui_put_text(2, 0, "dialing 112.....");
    ui_put_text(3, 0, "please pay attention to telephone voice");
    fb_flip();
    const char* path = lte_modem() ? "/dev/stty_lte2" : "/dev/stty_w2";
    // The channel is the case's own and closes on every way out.
    unique_fd tel(open(device_path(path), O_RDWR | O_CLOEXEC));
    if (!tel.ok()) {
        LOGE("mmitest open %s failed" LC_ERR_FMT "\n", path, LC_ERR_ARGS);
        set_case_result(CASE_TEL, 2);
        return 2;
    }
    int ret;
    {
        mutex_guard hold(&modem_lock);
        tel_send_at(tel.get(), "AT+SFUN=2", nullptr, 0, 0);
        ret = tel_send_at(tel.get(), "AT+SFUN=4", nullptr, 0, 100);
    }
    if (ret < 0) {
        LOGE("mmitest the protocol stack did not come on: no call\n");
        ui_set_color(COLOR_RED);
        ui_put_text(4, 0, "Open protocol stack fails, please wait test");
        fb_flip();
        sleep(1);
        return ret;
    }
    tel_send_at(tel.get(), "ATD112@1,#;", nullptr, 0, 0);
    ui_put_text(4, 0, "have dialed....");
    usleep(200 * 1000);
    tel_send_at(tel.get(), "AT+SSAM=1", nullptr, 0, 0);
    fb_flip();
    ret = ui_handle_button("success", nullptr, "fail");
    tel_send_at(tel.get(), "ATH", nullptr, 0, 0);
    tel_send_at(tel.get(), "AT", nullptr, 0, 0);
    tel.reset();
    set_case_result(CASE_TEL, ret);
    return ret;
}

int cali_str_replace(char* out, size_t size, const char* in, const char* pattern, const char* replacement) {
    if (size == 0) return 0;
    const size_t pattern_len = strlen(pattern), replacement_len = strlen(replacement);
    size_t n = 0;
    int replaced = 0;
    while (*in != '\0' && n + 1 < size) {
        if (pattern_len > 0 && strncmp(in, pattern, pattern_len) == 0) {
            for (size_t i = 0; i < replacement_len && n + 1 < size; i++) out[n++] = replacement[i];
            in += pattern_len;
            replaced++;
        } else {
            out[n++] = *in++;
        }
    }
    out[n] = '\0';
    return replaced;
}

void cali_build_list(cali_list* list, const char* name, const char* s, const char* pattern, const char* replacement) {
    list->name = name;
    list->count = 0;
    const char* at = s;
    while (at != nullptr && *at != '\0' && list->count < CALI_MAX_ENTRIES) {
        const char* colon = strchr(at, ':');
        if (colon == nullptr) break;
        const char* start = colon + 1;
        const char* end = strstr(start, "BIT");
        const size_t len = end != nullptr ? static_cast<size_t>(end - start) : strlen(start);
        // The raw entry (a reply string holds less than 1024 bytes), then
        // replaced and cut to its room.
        char raw[1024];
        const size_t kept = len < sizeof raw - 1 ? len : sizeof raw - 1;
        memcpy(raw, start, kept);
        raw[kept] = '\0';
        cali_str_replace(list->entry[list->count], CALI_ENTRY_SIZE, raw, pattern, replacement);
        list->count++;
        at = end;
    }
}

void cali_draw_page(const cali_list* lists, int count, cali_pos* pos, int rows) {
    // A page never starts with an "MMI Test" entry; when nothing else is left
    // of its list, the next list follows at once (each list once at most).
    for (int tries = 0; tries < count; tries++) {
        const cali_list& l = lists[pos->list];
        int first = pos->offset;
        while (first < l.count && is_mmi_entry(l.entry[first])) first++;
        if (first < l.count || pos->offset >= l.count) {
            pos->offset = first;
            break;
        }
        pos->list = (pos->list + 1) % count;
        pos->offset = 0;
    }
    const cali_list& l = lists[pos->list];
    ui_clear_screen();
    ui_show_title("> RF CALI test");
    ui_set_color(COLOR_WHITE);  // an entry without a verdict takes the colour of the line before
    int row = 2, next = pos->offset, shown = 0;
    while (next < l.count) {
        const char* entry = l.entry[next++];
        if (is_mmi_entry(entry)) break;  // not shown; the next page goes on behind it
        if (strstr(entry, "Pass") != nullptr)
            ui_set_color(COLOR_GREEN);
        else if (strstr(entry, "Not") != nullptr)
            ui_set_color(COLOR_RED);
        row = ui_put_text(row, 0, entry);
        shown++;
        if (row > rows + 1) break;
    }
    LOGD("mmitest %s page: %d entries from %d of %d\n", l.name, shown, pos->offset, l.count);
    if (next >= l.count) {
        pos->list = (pos->list + 1) % count;
        pos->offset = 0;
    } else {
        pos->offset = next;
    }
}

int test_cali_info(void) {
    vpass_blocked = 1;
    int wide_w, wide_h, ascii_w, row_height;
    font_sizes(&wide_w, &wide_h, &ascii_w, &row_height);
    const int h = fb_height();
    const int rows = row_height > 0 ? (h - (h >> 3) - 80) / row_height : 0;
    // Rebuilt at every entry from what the modem's start-up collected; the
    // LTE list only with the LTE modem.
    static cali_list lists[3];
    cali_build_list(&lists[0], "GSM", get_cali_info(), "calibrated", "cali");
    cali_build_list(&lists[1], "WCDMA", get_cali_info1(), "BAND", "WCDMA BAND");
    int count = 2;
    // The LTE bands read "WCDMA BAND" too: the screen has always shown them so.
    if (lte_modem()) cali_build_list(&lists[count++], "LTE", get_cali_info2(), "BAND", "WCDMA BAND");
    cali_pos pos{0, 0};
    for (;;) {
        cali_draw_page(lists, count, &pos, rows);
        fb_flip();
        const int key = ui_handle_button(nullptr, "Next", "back");
        if (key != 1 && key != 4) break;
    }
    vpass_blocked = 0;
    return 0;
}
