// Text console, pages and menus of the factory screens.
//
// Layout (y grows downwards): an 80-pixel title bar, 80-pixel menu rows below
// it (row k from y = 80k, text baseline 80k + 57), the on-screen buttons in the
// bottom eighth, and 35-pixel test text rows (row r has its baseline at
// 35 (r - 1) + 79). Everything draws into the memory surface; nothing is
// visible before fb_flip.
#pragma once

#include <time.h>

#include <atomic>

// Screen geometry, set by ui_init: touchable menu rows and menu items per page.
extern int text_tp_rows;
extern int page_num;
// Page state of the menus. menu_change: 0 or 1 lay a menu out from its first
// item, 2 or 3 from the page `page_shown` (first page 0). A caller that shows a
// menu again sets menu_change to 2 to come back to the page of its last choice.
extern int menu_change;
extern int page_shown;

// Sets up the framebuffer and the screen geometry.
void ui_init();
// The tag of the toolkit's log lines, "FACTORY" unless a program sets its own
// (a static string).
void ui_set_log_tag(const char* tag);

// Colour from the palette: 0 white, 1 black, 2 red, 3 blue, 4 green, 5 yellow,
// 6 background, 7 white (menu rows), 8 title bar, 9 title text, 10 highlight
// bar, 11 highlighted text; others black.
void ui_set_color(int index);
void ui_clear_screen();
// Redraws the screen as the menu state says and flips.
void ui_reset_background();
void ui_show_title(const char* text);
// Prints text on the test text rows from `row`, column `col`, wrapping ASCII
// text at the screen's columns and other text 10 characters earlier; the next
// free row.
int ui_put_text(int row, int col, const char* text);
// Clears text rows row .. row + n - 1.
void ui_clear_rows(int row, int n);
// Draws text in the pieces ui_put_text makes for a screen of `cols` columns
// (at least one character a piece), the first with its baseline at y, each
// further one 35 pixels lower, all from x; the number of pieces.
int ui_text_pieces(int x, int y, int cols, const char* text);
// A one-pixel line in the current colour; its starting point is not drawn.
void ui_draw_line(int x1, int y1, int x2, int y2);
// Draws the on-screen buttons whose label is given (each may be null): pass
// bottom left in green, fail bottom right in red, middle in blue.
void ui_draw_buttons(const char* pass, const char* middle, const char* fail);
void ui_set_text_visible(int visible);
int ui_text_visible();

// Key codes of the on-screen buttons (touches on their squares) and the code
// ui_wait_key returns on time-out. A touch on menu row k is key k.
enum {
    UI_KEY_VIRTUAL_PASS = 105,
    UI_KEY_VIRTUAL_FAIL = 106,
    UI_KEY_VIRTUAL_NEXT = 107,
    UI_KEY_TIMEOUT = 110,
};

// Menu actions of device_handle_key; a touched row k (1..text_tp_rows) is k.
enum {
    NO_ACTION = -1,
    HIGHLIGHT_DOWN = -3,
    SELECT_ITEM = -4,
    GO_BACK = -5,
    GO_HOME = -6,
    KEY_VIR_NEXT_PAGE = -7,
};

// Shows a paged menu and handles its keys until a choice: the chosen item's
// index over all items, or -1 for back (never in the root menu). items ends
// with a null pointer; initial is the item to highlight (-1 for none).
int ui_show_menu(const char* title, const char* const* items, int is_root, int initial, int itemnum);
// Lays the menu out for the current page mode, draws and flips; the highlighted item.
int ui_menu_begin(const char* title, const char* const* items, int initial);
// Moves the highlight (wrapping within a single page); the highlighted item.
int ui_update_menu(int sel, int itemnum);
// Hides the menu and redraws.
void ui_menu_finish();
// The menu action of a key, -1 while the text is not visible.
int device_handle_key(int key, int visible);

// Where ui_show_menu takes its keys from: the key queue, unless another source
// is set (null sets the key queue again).
struct ui_key_source {
    void (*flush)();
    int (*wait)(const struct timespec* deadline);
};
void ui_set_key_source(const ui_key_source* source);

// The key queue: 256 key codes, filled by the input side and by test workers.
// The oldest key, waiting until the absolute CLOCK_REALTIME deadline (null: no
// limit); 110 on time-out.
int ui_wait_key(const struct timespec* deadline);
void ui_flush_keys();
// Queues a key code (dropped when 256 wait already) and wakes a waiter.
void ui_queue_key(int code);
// Ends a verdict wait: 1 queues 114 (pass), 2 queues 116 (fail), 0 queues 158
// (back), anything else nothing; a waiter is woken in every case.
void ui_push_result(int verdict);

// A case's own verdict, from a worker that decides by itself: queued as
// ui_push_result does and also kept until a verdict wait takes it, so that a
// verdict posted before the wait has started (the wait empties the queue) is
// not lost. A case clears it when it starts and once its worker has ended.
void ui_post_verdict(int verdict);
void ui_clear_verdict();

// The verdict wait of a test screen: draws the on-screen buttons whose label is
// given (each may be null; the middle one reads "back" during an automatic run)
// and waits for a key that counts: 1 pass (105, 114), 2 fail (106, 116), 4 next
// (107), 5 volume-up (115), 0 back (158). A button's virtual key counts only
// with its label, 115 only with a middle label. A verdict posted before the
// wait began counts as the first key.
int ui_handle_button(const char* pass, const char* middle, const char* fail);

// Flags of the verdict wait, set by test screens: pass_blocked ignores the pass
// keys 105 and 114 (cleared when the wait returns), vbutton_blocked the three
// virtual buttons, vpass_blocked the virtual pass.
extern std::atomic<int> pass_blocked;
extern std::atomic<int> vbutton_blocked;
extern std::atomic<int> vpass_blocked;
// Set by the factory menu while an automatic run or a retest is in progress.
extern unsigned char auto_test_running;
