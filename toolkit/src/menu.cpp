// Paged menus: the menu state under the UI lock, the screen redraw, and the key
// handling of ui_show_menu.
#include <linux/input-event-codes.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "common/owners.h"
#include "toolkit/fb.h"
#include "toolkit/ui.h"
#include "ui_internal.h"

// Runs paged menus: ui_show_menu flushes the key source, lays out a page with ui_menu_begin and
// turns keys into actions with device_handle_key until an item is chosen or the menu is left.
// menu_change and page_shown pick the page: in modes 2 and 3 ui_menu_begin skips page_shown *
// page_num items, in modes 0 and 1 it starts at the first. Both outlive the call, so a later
// ui_show_menu can open on the page left behind. Layout, highlight and visibility are kept under
// ui_lock, and ui_draw_screen paints from them.
int menu_change = 0;
int page_shown = 0;

namespace {

constexpr int kLineBytes = 64;
constexpr int kMenuLines = 64;  // line 0 and up to 63 items of the current layout
constexpr int kRowHeight = 80;
constexpr int kKeyWaitSeconds = 20;

// Guards menu_title to text_visible. It is not recursive, so code that holds it redraws through
// redraw_and_flip and not through ui_reset_background, which locks it again.
pthread_mutex_t ui_lock = PTHREAD_MUTEX_INITIALIZER;
char menu_title[kLineBytes];
char menu[kMenuLines][kLineBytes];
int menu_head_lines = 0;
int menu_count = 0;
int menu_hilite = 0;
int menu_shown = 0;
int text_visible = 0;

const ui_key_source kKeyQueue = {ui_flush_keys, ui_wait_key};
const ui_key_source* key_source = &kKeyQueue;

// Copies text into a menu line, cut to the screen's columns - 1 bytes.
void copy_line(char* line, const char* text) {
    // A negative precision would count as none and let the whole text through, hence the floor of
    // 0.
    snprintf(line, kLineBytes, "%.*s", std::max(text_cols - 1, 0), text);
}

// Colour of a menu line that is not highlighted, from its text behind the first ":".
int line_color(const char* line) {
    // The search sees 15 bytes behind the colon: "a:b:success" is found, but "success" behind ten
    // blanks is cut short and keeps colour 7.
    const char* colon = strchr(line, ':');
    char result[16] = "";
    if (colon != nullptr) snprintf(result, sizeof result, "%s", colon + 1);
    if (strstr(result, "success")) return 4;
    if (strstr(result, "fail")) return 2;
    return 7;
}

void redraw_and_flip() {
    ui_draw_screen();
    fb_flip();
}

}  // namespace

void ui_draw_screen() {
    const int w = fb_width();
    ui_clear_screen();
    if (!text_visible || !menu_shown) return;
    // The highlight may be an index into the whole list when a menu opens on a later page: item 14
    // with 13 rows a page is row 1.
    const int pos = menu_hilite % page_num;
    ui_show_title(menu_title);
    ui_set_color(10);
    // The end is exclusive and the + 1 reaches into the next row: pos 1 under one head line fills
    // y 160 to 240.
    fb_fill(0, kRowHeight * (menu_head_lines + pos), w, kRowHeight * (menu_head_lines + pos + 1) + 1);
    const int lines = menu_head_lines + std::min(page_num, menu_count);
    for (int j = 0; j < lines; j++) {
        ui_set_color(j == menu_head_lines + pos ? 11 : line_color(menu[j]));
        if (menu[j][0] != '\0') fb_text(0, kRowHeight * j + 57, menu[j]);
    }
    ui_set_color(7);
    fb_fill(0, kRowHeight * lines, w, kRowHeight * lines + 1);
    ui_draw_buttons(nullptr, "Next", "back");
}

void ui_reset_background() {
    mutex_guard lock(&ui_lock);
    redraw_and_flip();
}

void ui_set_text_visible(int visible) {
    mutex_guard lock(&ui_lock);
    text_visible = visible;
}

int ui_text_visible() {
    int visible;
    {
        // The inner scope ends the lock before the log call.
        mutex_guard lock(&ui_lock);
        visible = text_visible;
    }
    UI_LOGD("%s: ui_text_visible %d\n", __func__, visible);
    return visible;
}

int ui_menu_begin(const char* title, const char* const* items, int initial) {
    mutex_guard lock(&ui_lock);
    if (text_tp_rows <= 0 || text_cols <= 0) return menu_hilite;
    menu[0][0] = '\0';
    copy_line(menu_title, title);
    menu_head_lines = 1;
    // With page_shown 1 and 13 rows a page the first 13 items are skipped; the null test below
    // stops the skip at the end of a shorter list.
    int first = menu_change == 2 || menu_change == 3 ? page_shown * page_num : 0;
    while (first > 0 && *items != nullptr) items++, first--;
    int n = 0;
    // Copies on past the page, up to 63 items; ui_draw_screen limits what is shown to page_num
    // rows.
    for (; items[n] != nullptr && menu_head_lines + n < kMenuLines; n++) copy_line(menu[menu_head_lines + n], items[n]);
    menu_shown = 1;
    menu_count = n;
    menu_hilite = std::max(initial, 0);
    redraw_and_flip();
    return menu_hilite;
}

int ui_update_menu(int sel, int itemnum) {
    UI_LOGD("%s: mmitest sel = %d\n", __func__, sel);
    mutex_guard lock(&ui_lock);
    if (menu_shown) {
        const int old = menu_hilite;
        menu_hilite = sel;
        // Wraps a list shorter than a page: with 5 items, 5 becomes 0 and -1 becomes 4. From
        // page_num items on, ui_show_menu wraps by itself and passes a row of the page.
        if (itemnum < page_num) {
            if (sel < 0) menu_hilite = menu_count - 1;
            if (sel >= menu_count) menu_hilite = 0;
        }
        if (menu_hilite != old) redraw_and_flip();
    }
    return menu_hilite;
}

void ui_menu_finish() {
    mutex_guard lock(&ui_lock);
    if (!menu_shown) return;
    menu_shown = 0;
    redraw_and_flip();
}

int device_handle_key(int key, int visible) {
    if (!visible) return NO_ACTION;
    // A touched row arrives as its number from 1 and is passed on as the action. The named actions
    // must lie outside 1 to text_tp_rows, or ui_show_menu would take them for rows.
    if (key >= 1 && key <= text_tp_rows) return key;
    switch (key) {
        case UI_KEY_VIRTUAL_FAIL:  // the "back" button
            return GO_HOME;
        case UI_KEY_VIRTUAL_NEXT:  // the "Next" button
            return KEY_VIR_NEXT_PAGE;
        case KEY_VOLUMEDOWN:
            return HIGHLIGHT_DOWN;
        case KEY_VOLUMEUP:
            return SELECT_ITEM;
        case KEY_POWER:
            return GO_BACK;
        default:
            return NO_ACTION;
    }
}

// Keeps the pointer, so the source must outlive the menus that use it; null brings back the key
// queue.
void ui_set_key_source(const ui_key_source* source) { key_source = source != nullptr ? source : &kKeyQueue; }

namespace {

// Page mode after a highlight step to `sel` (not a wrap) on page p of a menu
// with more than one page.
int page_mode_after_step(int sel, int p, int itemnum) {
    // Compares with the page and mode from before the step. With 20 items and 8 a page, the step
    // from 0 to 1 gives 2, from 7 to 8 gives 2, from 15 to 16 gives 3, and 17 keeps 3.
    const bool same_page = page_shown == p;
    const bool was_last = menu_change == 3;
    if (sel < page_num) return same_page ? (was_last ? 3 : 2) : 0;                 // first page
    if (itemnum - sel <= page_num) return !same_page ? 3 : (was_last ? 3 : 2);    // last page
    return !was_last ? 2 : (same_page ? 3 : 0);                                     // a middle page
}

int wait_menu_key() {
    for (;;) {
        struct timespec deadline;
        // The key queue's condition variable has default attributes, so its timed wait takes an
        // absolute CLOCK_REALTIME time; it is computed anew for each wait.
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += kKeyWaitSeconds;
        const int key = key_source->wait(&deadline);
        if (key != UI_KEY_TIMEOUT) return key;
    }
}

int finish(int result) {
    ui_menu_finish();
    return result;
}

}  // namespace

int ui_show_menu(const char* title, const char* const* items, int is_root, int initial, int itemnum) {
    const int start_page_shown = page_shown;
    int last_change = menu_change;
    for (;;) {  // once, and again for GO_HOME in the root menu away from the first page
        key_source->flush();
        // A start on the first page drops the page left by an earlier menu; a higher start keeps
        // it.
        if (initial < text_tp_rows) page_shown = 0;
        UI_LOGD("%s: mmitest uishow menu_change=%d,page_shown=%d\n", __func__, menu_change, page_shown);
        int sel = ui_menu_begin(title, items, initial);
        bool restart = false;
        while (!restart) {
            const int key = wait_menu_key();
            UI_LOGD("%s: mmitest ui_wait_key is %d\n", __func__, key);
            const int action = device_handle_key(key, ui_text_visible());
            UI_LOGD("%s: mmitest device_handle_key %d\n", __func__, action);
            if (action >= 1 && action <= text_tp_rows) {
                UI_LOGD("%s: mmitest TOUCH SELECT_ITEM\n", __func__);
                // With 20 items and 13 a page, page 1 has 7 items, so a touch on row 8 is ignored.
                if (action > itemnum - page_shown * page_num) continue;  // an empty row
                ui_update_menu(action - 1, itemnum);
                // Row 3 of page 1 with 13 rows a page is item 13 + 2 = 15.
                const int chosen = page_shown * page_num + action - 1;
                UI_LOGD("%s: mmitest uishow chosen_item = %d\n", __func__, chosen);
                return finish(chosen);
            }
            switch (action) {
                case SELECT_ITEM:
                    UI_LOGD("%s: mmitest SELECT_ITEM\n", __func__);
                    return finish(sel);
                case HIGHLIGHT_DOWN: {
                    UI_LOGD("%s: mmitest HIGHLIGHT_DOWN\n", __func__);
                    if (page_num <= 0) break;  // no rows, no layout
                    sel++;
                    if (itemnum < page_num) {
                        menu_change = 0;
                        sel = ui_update_menu(sel, itemnum);
                    } else {
                        int r = sel % page_num;
                        if (sel >= itemnum) {
                            sel = 0;
                            r = 0;
                            page_shown = 0;
                            menu_change = 1;
                        } else {
                            const int p = sel / page_num;
                            menu_change = page_mode_after_step(sel, p, itemnum);
                            page_shown = p;
                        }
                        // Items are laid out again when the mode changes or, in mode 2, at the top
                        // of a page: from item 7 to 8 with 8 a page the mode stays 2 but other
                        // items are due.
                        if (menu_change != 0 && (menu_change != last_change || (menu_change == 2 && r == 0)))
                            ui_menu_begin(title, items, r);
                        // Draws the step within a page; after a new layout the highlight is
                        // already r and nothing is redrawn.
                        ui_update_menu(r, itemnum);
                        last_change = menu_change;
                    }
                    UI_LOGD("%s: mmitest uishow select=%d\n", __func__, sel);
                    break;
                }
                case KEY_VIR_NEXT_PAGE:
                    UI_LOGD("%s: mmitest KEY_VIR_NEXT_PAGE\n", __func__);
                    if (page_num > 0 && itemnum > page_num) {
                        page_shown++;
                        sel = page_shown * page_num;
                        // With 20 items and 13 a page, the first press gives page 1, item 13 and
                        // mode 3; the second reaches 26 and wraps to the first page.
                        if (sel >= itemnum) {
                            page_shown = 0;
                            menu_change = 1;
                            sel = 0;
                        } else {
                            menu_change = itemnum - sel <= page_num ? 3 : 2;
                        }
                        UI_LOGD("%s: mmitest itemnum=%d,page_shown=%d,menu_change = %d\n", __func__, itemnum,
                                page_shown, menu_change);
                        ui_menu_begin(title, items, 0);
                        ui_update_menu(0, itemnum);
                    } else {
                        menu_change = 0;
                        sel = ui_update_menu(sel, itemnum);
                        UI_LOGD("%s: mmitest uishow one has one page\n", __func__);
                    }
                    break;
                case GO_HOME:
                    UI_LOGD("%s: mmitest GO_HOME\n", __func__);
                    if (is_root) {
                        menu_change = 0;
                        // The restart runs the outer loop again with the caller's initial; on the
                        // first page the key changes nothing on the screen.
                        if (page_shown != 0) {
                            UI_LOGD("%s: mmitest sel=%d\n", __func__, initial);
                            restart = true;
                        }
                        break;
                    }
                    [[fallthrough]];
                case GO_BACK:
                    UI_LOGD("%s: mmitest GO_BACK\n", __func__);
                    if (is_root) break;
                    menu_change = 0;
                    // The paging done in this menu is undone, so the caller finds page_shown as it
                    // was on entry.
                    page_shown = start_page_shown;
                    return finish(-1);
                default:
                    UI_LOGD("%s: mmitest NO_ACTION\n", __func__);
                    break;
            }
        }
    }
}
