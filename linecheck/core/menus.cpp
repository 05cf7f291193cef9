// Menus and automatic runs over the case tables.
#include <pthread.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <iterator>

#include "linecheck/cases.h"
#include "linecheck/config.h"
#include "linecheck/log.h"
#include "linecheck/result.h"
#include "linecheck/startup.h"
#include "toolkit/fb.h"
#include "toolkit/ui.h"

namespace {

constexpr int kMaxRows = 26;  // the longest table a menu or run lists

// Ids listed in multi_case_table are judged by show_multi_test_result at the end of a run, so
// run_case_list uses this to pass over them.
bool is_multi_id(int id) {
    for (const mmi_case& m : multi_case_table)
        if (m.id == id) return true;
    return false;
}

// The enabled rows first..last of a table, in table order.
int enabled_rows(const mmi_case* table, int first, int last, const mmi_case** out) {
    int count = 0;
    // Both bounds are inclusive, hence the size - 1 of the callers. out needs room for last -
    // first + 1 pointers, as every row may be enabled.
    for (int r = first; r <= last; r++)
        if (case_enabled(table[r].id)) out[count++] = &table[r];
    return count;
}

// A menu shown again comes back to the page of its last choice.
void keep_page_of(int chosen) { menu_change = chosen < text_tp_rows ? 0 : 2; }

// The name the lines of an automatic run carry: its function's.
const char* run_name(int board) { return board ? "PCBA_auto_all_test" : "auto_all_test"; }

// The single-item menus: the enabled rows of a table, a handler per choice,
// the result files written after each. Logs under `name`, the menu's.
int show_case_menu(const char* name, const char* title, unsigned char mode, const mmi_case* table, int first,
                   int last, const char* const* files, int file_count) {
    // Set before any handler runs, because set_case_result picks its array by this mode: 1 stores
    // in the board array, 0 and 2 in the phone array.
    pcba_phone = mode;
    const mmi_case* rows[kMaxRows];
    // One slot more than rows, so that the null terminator still fits when all 26 rows of
    // case_table are enabled.
    const char* items[kMaxRows + 1];
    const int count = enabled_rows(table, first, last, rows);
    for (int i = 0; i < count; i++) {
        items[i] = rows[i]->title;
        LOGD_AS(name, "mmitest items[%d]=%s,pmenu[%d].title=%s\n", i, items[i], i, rows[i]->title);
    }
    items[count] = nullptr;
    int chosen_item = -1;
    for (;;) {
        chosen_item = ui_show_menu(title, items, 0, chosen_item, count);
        if (chosen_item < 0) return 0;
        // There is no entry in rows for such a value, so the menu is shown again instead of
        // indexing past the list.
        if (chosen_item >= count) continue;
        run_case_handler(name, rows[chosen_item]);
        // Handlers store their verdict in memory only; writing after each choice keeps it when the
        // program is left from here. write_bin also recomputes the overall verdict.
        for (int f = 0; f < file_count; f++) write_bin(files[f]);
        keep_page_of(chosen_item);
    }
}

// Walks a run's list in order, skipping the background ids; a handler's 4 or 5
// ends the walk and is returned, else 0.
int run_case_list(const mmi_case* const* list, int count, int board) {
    const char* name = run_name(board);
    for (int i = 0; i < count; i++) {
        const int id = list[i]->id;
        if (is_multi_id(id)) {
            LOGD_AS(name, "mmitest break, id=%d\n", id);
            continue;
        }
        if (board)
            LOGD_AS(name, "mmitest Do id=%d\n", id);
        else
            LOGD_AS(name, "mmitest Do, id=%d\n", id);
        const int ret = run_case_handler(name, list[i]);
        // Only 4 and 5 stop the walk. A fail (2) or back (0) goes on to the next case, so one bad
        // part does not hide the results of the others.
        if (ret == 4 || ret == 5) return ret;
    }
    return 0;
}

// The enabled rows of auto_case_table: the board run leaves out the LCD row.
int auto_run(int board) {
    const mmi_case* list[kMaxRows];
    // With 24 rows the board run considers rows 1 to 23 and the phone run rows 0 to 23. The list
    // lives in this frame, which is enough because automatic_run returns before it goes.
    const int count = enabled_rows(auto_case_table, board ? 1 : 0, std::size(auto_case_table) - 1, list);
    for (int i = 0; i < count; i++) LOGD_AS(run_name(board), "mmitest pmenu[%d].title=%s\n", i, list[i]->title);
    return automatic_run(board, list, count);
}

}  // namespace

int run_case_handler(const char* caller, const mmi_case* row) {
    LOGD_AS(caller, "mmitest select menu = <%s>\n", row->title);
    const time_t start = time(nullptr);
    // The verdict is only logged and passed on here; storing it under the case id is the handler's
    // own job.
    const int ret = row->func();
    LOGD_AS(caller, "mmitest result=%d\n", ret);
    LOGD_AS(caller, "mmitest select menu = <%s> consume time = %d\n", row->title,
            static_cast<int>(time(nullptr) - start));
    return ret;
}

int automatic_run(int board, const mmi_case* const* list, int count) {
    const char* name = run_name(board);
    // The phone run's GPS item is judged at its end too: its receiver runs in it as well.
    start_background(name, test_gps_open, nullptr, "test_gps_open");
    start_background(name, eng_bt_wifi_start, nullptr, "eng_bt_wifi_start");
    // Has to precede the walk: the handlers' set_case_result and the later get_case_result of the
    // retest both choose their array by this mode.
    pcba_phone = board ? 1 : 0;
    auto_test_running = 1;
    const char* path = board ? PCBA_RESULT_FILE : PHONE_RESULT_FILE;
    const int ret = run_case_list(list, count, board);
    // An aborted run shows neither the background results nor the retest prompt, but the verdicts
    // reached so far are still written.
    if (ret == 4 || ret == 5) {
        auto_test_running = 0;
        gpsClose();        // an aborted run leaves no receiver running
        eng_wifi_close();  // nor Wi-Fi, which the pre-test's scan may still hold
        write_bin(path);
        return 0;
    }
    // The background items are judged before gpsClose and eng_wifi_close, while what the pre-tests
    // opened may still be in use.
    show_multi_test_result();
    auto_test_running = 0;
    gpsClose();
    eng_wifi_close();
    // Only 4 starts the retest; any other answer goes straight to writing the file.
    if (ui_handle_button(nullptr, "test fail", "back") == 4) {
        LOGD_AS(name, "mmitest retest fail cases!\n");
        retest_fail_cases(list, count);
    }
    // Written after the retest, so that one write covers both the first verdicts and the repeated
    // ones.
    write_bin(path);
    return 0;
}

int retest_fail_cases(const mmi_case* const* list, int count) {
    // automatic_run has cleared the flag before its prompt, so it is raised again for the repeated
    // handlers.
    auto_test_running = 1;
    for (int i = 0; i < count; i++) {
        // Looks in the array of the current mode, so pcba_phone must still be that of the run.
        // Background ids are not skipped here: a failed one is repeated through its row in the
        // list.
        const mmi_result* rec = get_case_result(list[i]->id);
        if (rec == nullptr || rec->result != RESULT_FAIL) continue;
        const int ret = run_case_handler(__func__, list[i]);
        // Leaves the loop rather than the function, so the flag below is cleared on this path too.
        if (ret == 4 || ret == 5) break;
    }
    auto_test_running = 0;
    return 0;
}

constexpr mmi_case root_menu_table[] = {
    {0, "> board auto test", PCBA_auto_all_test},
    {0, "> phone auto test", auto_all_test},
    {0, "> board single test item", show_pcba_test_menu},
    {0, "> phone single test item", show_phone_test_menu},
    {0, "> sampling items", show_suggestion_test_menu},
    {0, "> phone info", show_phone_info_menu},
    {0, "> pcba test report", show_pcba_test_result},
    {0, "> phone test report", show_phone_test_result},
    {0, "> sampling items test report", show_suggestion_test_result},
    {0, "> reboot", phone_reboot},
    {0, "> poweroff", show_phone_poweroff},
    {0, "< factory reset", phone_shutdown},
};
// The omitted bound is taken from the header's declaration, 12, so a forgotten row would compile
// as zeros, with a null title and a null handler that show_root_menu would call.
static_assert(every_row_titled(root_menu_table), "a row of root_menu_table is missing");

void show_root_menu() {
    constexpr const char* kTitle = "* zelkora factory test ";
    constexpr int kCount = std::size(root_menu_table);
    ui_set_text_visible(1);
    const char* items[kCount + 1];
    for (int i = 0; i < kCount; i++) items[i] = root_menu_table[i].title;
    items[kCount] = nullptr;
    int chosen_item = -1;
    long total = 0;
    for (;;) {
        chosen_item = ui_show_menu(kTitle, items, 1, chosen_item, kCount);
        LOGD("mmitest chosen_item = %d\n", chosen_item);
        // A negative choice does not leave this menu, unlike the others; it just goes round again.
        if (chosen_item >= 0 && chosen_item < kCount) {
            const mmi_case& row = root_menu_table[chosen_item];
            LOGD("mmitest select menu = <%s>\n", row.title);
            const time_t start = time(nullptr);
            row.func();
            const int used = static_cast<int>(time(nullptr) - start);
            LOGD("mmitest select menu = <%s> consume time = %d\n", row.title, used);
            // Adds up over all choices since the menu started, including the time spent inside
            // submenus.
            total += used;
            LOGD("mmitest select menu = <%s> total time consume = %ld\n", row.title, total);
        }
        LOGD("mmitest chosen_item = %d,text_tp_rows=%d\n", chosen_item, text_tp_rows);
        keep_page_of(chosen_item);
    }
}

int show_pcba_test_menu() {
    static const char* const files[] = {PCBA_RESULT_FILE};
    // Starts at row 1, so the board menu leaves out row 0 of case_table, which the phone menu
    // lists.
    return show_case_menu(__func__, "* phone test item ", 1, case_table, 1, std::size(case_table) - 1, files, 1);
}

int show_phone_test_menu() {
    static const char* const files[] = {PHONE_RESULT_FILE};
    return show_case_menu(__func__, "* phone test item ", 0, case_table, 0, std::size(case_table) - 1, files, 1);
}

int show_suggestion_test_menu() {
    // Mode 2 stores verdicts in the phone array, yet both files are rewritten after each choice.
    static const char* const files[] = {PHONE_RESULT_FILE, PCBA_RESULT_FILE};
    return show_case_menu(__func__, "> sampling items", 2, sampling_case_table, 0, std::size(sampling_case_table) - 1,
                          files, 2);
}

int show_phone_info_menu() {
    constexpr int kCount = std::size(phone_info_table);
    const char* items[kCount + 1];
    for (int i = 0; i < kCount; i++) items[i] = phone_info_table[i].title;
    items[kCount] = nullptr;
    int chosen_item = -1;
    for (;;) {
        chosen_item = ui_show_menu("> phone info", items, 0, chosen_item, kCount);
        if (chosen_item < 0) return 0;
        if (chosen_item >= kCount) continue;
        // These rows are neither filtered by case_enabled nor followed by a file write, and the
        // mode stays as it was.
        run_case_handler(__func__, &phone_info_table[chosen_item]);
    }
}

int PCBA_auto_all_test() { return auto_run(1); }

int auto_all_test() { return auto_run(0); }

int show_multi_test_result() {
    ui_clear_screen();
    ui_show_title("> multiterm test result");
    fb_flip();
    int row = 3;
    for (const mmi_case& m : multi_case_table) {
        if (!case_enabled(m.id)) continue;
        const int ret = m.func();
        const char* title = m.title;
        // The title from auto_case_table wins when the id has a row there; otherwise the one from
        // multi_case_table stays.
        for (const mmi_case& a : auto_case_table)
            if (a.id == m.id) title = a.title;
        char line[128];
        // title + 1 drops the leading ">", so a title "> abc" with verdict 1 gives " abc:
        // success". Every verdict other than 1 reads as fail.
        snprintf(line, sizeof(line), "%s: %s", title + 1, ret == 1 ? "success" : "fail");
        ui_set_color(ret == 1 ? 4 : 2);
        row = ui_put_text(row, 0, line);
        // Flipped per line, so each result appears as soon as its handler returns.
        fb_flip();
    }
    // Leaves the finished list on screen for a second before automatic_run puts up its prompt.
    sleep(1);
    return 0;
}
