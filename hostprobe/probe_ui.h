// The test daemon's screen layer, its key input and the on-device checks built
// on them: the pages the operator judges, the confirmation wait and the quick
// verdict, the stored verdicts that command 3 reads back, and the touch-panel
// checks.
//
// The screen uses the toolkit's framebuffer and font with the daemon's own
// palette and geometry: 35-pixel text rows (row r has its baseline at
// 35 r + 34, column c starts at x = 18 c), a 70-pixel title bar and a two-box
// choice bar. It is set up by the first check that draws (probe_screen_init),
// not at start-up. Nothing drawn is visible before fb_flip.
//
// Keys: hostprobe's own input thread reads every event device into the
// toolkit's key queue (hardware keys and relative Y motion only: no touch
// processing, no virtual keys). Its operations live in the namespace `probe`,
// beside the toolkit's names of the same kind, and answer -1 (kNoKey) where
// the toolkit's wait answers its time-out key.
#pragma once

#include <fcntl.h>
#include <linux/input.h>
#include <time.h>

#include <cstddef>

#include "common/unique_fd.h"

// ---------------------------------------------------------------- screen

// Palette indices of probe_set_color; any other index is black.
enum {
    PROBE_COLOR_TEXT = 0,        // 255, 255, 255: white text
    PROBE_COLOR_BLACK = 1,       // 0, 0, 0
    PROBE_COLOR_RED = 2,         // fail
    PROBE_COLOR_BLUE = 3,        // test again, time-out
    PROBE_COLOR_GREEN = 4,       // pass
    PROBE_COLOR_BACKGROUND = 5,  // 33, 16, 28
    PROBE_COLOR_WHITE = 6,       // 255, 255, 255
    PROBE_COLOR_TITLE_BAR = 7,   // 62, 30, 51
    PROBE_COLOR_TITLE_TEXT = 8,  // 235, 214, 228
};

// Sets up the framebuffer on the first call and computes the rows (H / 35, at
// most 48) and columns (W / 18, at most 63); every call logs one line.
void probe_screen_init();
// The text rows and columns of the screen (0 before probe_screen_init).
int probe_screen_rows();
int probe_screen_cols();

void probe_set_color(int index);
// Fills the whole screen with (r, g, b).
void probe_fill_screen(int r, int g, int b);
// Fills the whole screen with the background colour.
void probe_clear_screen();
// The title bar (0, 0)-(W, 70) with its text at baseline 52.
void probe_show_title(const char* text);
// Prints text in the current colour from text row `row`, column `col`: ASCII
// text in pieces of as many characters as there are columns, other text in
// pieces of columns - 10 characters, each piece on the next row. The next
// free row.
int probe_put_text(int row, int col, const char* text);
// Clears text rows row .. row + n - 1 to the background colour.
void probe_clear_rows(int row, int n);
// The choice bar: a green box bottom left, a red one bottom right, the left
// label in red and the right label in green; flips.
void probe_show_choice(const char* left, const char* right);

// ---------------------------------------------------------------- pages

// The text row where a page's first line goes (below the title bar).
inline constexpr int kProbeFirstRow = 3;

// A check's page: background, title, the first line in white at row 3; flips.
// The next free row.
int probe_show_page(const char* title, const char* first_line);
// The closing line(s) of a page from `row` in colour `color` (`second` may be
// null); flips. The next free row.
int probe_show_closing(int row, int color, const char* first, const char* second = nullptr);
// The text of a verdict at `row`, from column 0: 0 `pass` in green, 1 `fail`
// in red, anything else `other` in `other_color`; flips.
void probe_show_verdict_text(int row, int verdict, const char* pass, const char* fail, const char* other,
                             int other_color);
// The quick verdict's word at `row`: 0 "成功" green, 1 "失败" red, anything else
// "重试" blue; flips.
void probe_show_verdict_word(int row, int verdict);
// The result page of the touch-panel checks: the screen blue, the title
// "- 触摸屏", at row 3 verdict 0 green "测试成功!", 1 red "测试失败!", anything
// else white "未测"; flips.
void probe_show_tp_result(int verdict);

// ---------------------------------------------------------------- keys

namespace probe {

// What a key wait answers when no key came: no key code is negative.
inline constexpr int kNoKey = -1;

// Opens every event device of "/dev/input" (at most 16); the number opened.
int input_open_all();
// Reads one event from the devices opened (waiting for it unless dont_wait;
// then -1 when none is ready): the descriptor it came from.
int input_get_event(struct input_event* ev, int dont_wait);
// The input thread's body; it never returns.
void* input_thread(void* unused);
// Starts the input thread once (later calls do nothing): 0 or the error.
int input_thread_start();

// The oldest queued key, waiting until the absolute CLOCK_REALTIME deadline
// (null: no limit); kNoKey on time-out. A deadline already passed answers the
// oldest queued key, or kNoKey at once.
int ui_wait_key(const struct timespec* deadline);
// ui_wait_key with a deadline `seconds` ahead.
int ui_wait_key_seconds(int seconds);
// ui_wait_key with a deadline 10 s ahead.
int ui_wait_key_10s();
// The oldest queued key without waiting, or kNoKey.
int ui_take_key();
// Empties the key queue.
void ui_flush_keys();

// Key capture: start takes one test-driver reference (only when capture is
// not active already; without the driver capture goes on), empties the queue
// and then sets the capture flag; stop gives that reference back (only when
// it took one) and clears the flag. Both answer 1.
int key_capture_start();
int key_capture_stop();
bool key_capture_active();

}  // namespace probe

// The first input device of "/dev/input" whose name is one of `names`, open
// with `flags`; the others looked at are closed again. Each name read is
// logged as "<label>-=-name is <name>".
unique_fd probe_find_input(const char* const* names, size_t count, const char* label, int flags = O_RDONLY);
// One event of the device `fd` within a second: 1, or 0 when none came (each
// case logged with `who`).
int probe_next_event(int fd, const char* who, struct input_event* ev);

// A key with its information from the test driver.
struct probe_key_info {
    int key;  // the key code, 0xFFFF for none
    int row, col, gio;
};
inline constexpr int kProbeNoKeyCode = 0xFFFF;

// The oldest queued key without waiting (0xFFFF when the queue is empty) and
// its driver information. While capture is not active no driver call is made
// and the record is key 0xFFFF, row 0xFFFF, column 0xFFFF, gio 0.
void probe_take_key_info(probe_key_info* out);
// The same after waiting for a key until `deadline`.
void probe_wait_key_info(const struct timespec* deadline, probe_key_info* out);

// Verdicts of the on-device checks.
enum { PROBE_PASS = 0, PROBE_FAIL = 1, PROBE_TEST_AGAIN = 2 };

// How long a confirmation wait lasts without an answer, in seconds.
inline constexpr int kProbeConfirmSeconds = 5000;

// The confirmation wait: starts key capture and waits for key 114 (pass, 0),
// 116 (fail, 1) or 115 (test again, 2); other keys are ignored. The outcome is
// logged with the check's log name ("testLcd pressed vol down pass"); with
// `two_blanks` the fail line reads "pressed power  fail" (the camera and flash
// checks). When no answer comes within kProbeConfirmSeconds the wait ends with
// 2: an absent operator does not hold the link for ever. The caller stores the
// verdict, undoes its set-up and then calls probe::key_capture_stop().
int probe_confirm(const char* log_name, bool two_blanks = false);

// The quick verdict: empties the key queue, waits up to 10 s for one key and
// shows the word at `row` (probe_show_verdict_word): 114 gives 0, 116 gives
// 1, anything else (no key too) 2.
int probe_quick_verdict(int row);

// ---------------------------------------------------------------- stored verdicts

// Selectors of command 3 and the checks whose verdicts they hold (one byte
// each, for the life of the process).
enum {
    PROBE_SEL_LCD = 5,        // command 2/32, initially 2
    PROBE_SEL_BACKLIGHT = 6,  // command 12/32/0, initially 2
    PROBE_SEL_CAMERA1 = 7,    // command 5/6 32/1, initially 2
    PROBE_SEL_CAMERA0 = 8,    // command 5/6 32/0, initially 2
    PROBE_SEL_FLASH = 9,      // command 12/32/4, initially 2
    PROBE_SEL_TP = 11,        // command 12/32/7, initially 1
    PROBE_SEL_FM = 21,        // command 13/32: the FM auto test's record
    PROBE_SEL_GSENSOR = 28,   // command 21/32/1, initially 1
    PROBE_SEL_LSENSOR = 32,   // command 21/32/2, initially 1
};

// Stores a verdict byte under one of the one-byte selectors; -1 for another
// selector (nothing stored), else 0.
int probe_set_verdict(int selector, int verdict);
// The stored byte of a one-byte selector, -1 for another selector.
int probe_get_verdict(int selector);
// The FM auto test's record: status (initially 2), frequency in 100 kHz
// units, RSSI.
void probe_set_fm_result(int status, int freq, int rssi);
void probe_get_fm_result(int* status, int* freq, int* rssi);

// ---------------------------------------------------------------- touch panel

// Command 12/7/1: finds the panel and reads its X axis; 0 when its maximum is
// above 0, else 1. Shows the result page.
int TouchPanel_Id();
// Command 12/7/2: captures up to two touch points within 5 s (or until a key):
// the previous and the last point, each x and y as 16-bit big-endian values,
// or the verdict byte alone when none was recorded. The response length (1,
// 4 or 8); `rsp_size` must be at least 8.
int tp_capture_points(unsigned char* rsp, int rsp_size);
// The border walk: the operator traces the screen's border cells within 20 s
// and presses a key; the key (kNoKey when none).
int testTpStart();
// Command 12/32/7: the border walk, its verdict overridden by the key (115 2,
// 116 1, 114 0), stored under PROBE_SEL_TP; the verdict.
int probe_tp_check();
