// The text console: geometry, palette, titles, wrapped test text, lines and
// the on-screen buttons.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <iterator>

#include "common/thread.h"
#include "toolkit/fb.h"
#include "toolkit/input.h"
#include "toolkit/ui.h"
#include "ui_internal.h"

// Lays text, titles, lines and buttons out in pixels and draws them into the memory surface
// through fb_fill and fb_text, so a caller still has to flip to show them. ui_init must run first:
// it derives the geometry from the framebuffer and font, then starts the input thread. The drawing
// calls share the calling thread's current colour. Titles, clears and buttons leave their own
// colour behind, so set the colour again before drawing text or a line.
int text_tp_rows = 0;
int page_num = 0;
int text_cols = 0;
int char_width = 18, char_height = 35, wide_char_width = 29;

namespace {

constexpr int kMaxRows = 48;
constexpr int kMaxCols = 63;
constexpr int kRowHeight = 80;
constexpr int kTextRowHeight = 35;
std::atomic<const char*> log_tag{"FACTORY"};

const unsigned char kPalette[][3] = {
    {255, 255, 255},  // 0 white: text, button labels
    {0, 0, 0},        // 1 black
    {255, 0, 0},      // 2 red: fail
    {0, 0, 255},      // 3 blue: middle button
    {0, 255, 0},      // 4 green: success, pass
    {255, 255, 0},    // 5 yellow
    {33, 16, 28},     // 6 screen background
    {255, 255, 255},  // 7 white: menu rows
    {62, 30, 51},     // 8 title bar
    {235, 214, 228},  // 9 title text
    {201, 143, 182},  // 10 highlight bar
    {17, 9, 14},      // 11 highlighted row text
};

// Bytes of the UTF-8 character that starts with `lead`: its leading one-bits, at least 1.
int char_bytes(unsigned char lead) {
    int n = 0;
    while (n < 8 && (lead & (0x80 >> n))) n++;
    // ASCII and stray zero bytes have no leading one-bit; counting them as 1 keeps callers' loops
    // moving. 0xE4 (11100100) gives 3.
    return n == 0 ? 1 : n;
}

// The devices are opened and the input thread started by the first ui_init only.
bool input_started = false;

}  // namespace

void ui_set_log_tag(const char* tag) { log_tag.store(tag); }
const char* ui_log_tag() { return log_tag.load(); }

void ui_init() {
    fb_init();
    if (!input_started) input_open_all();
    const int w = fb_width(), h = fb_height();
    font_sizes(&wide_char_width, &char_height, &char_width, nullptr);
    // The bottom eighth belongs to the buttons and one row to the title: at h = 1280, (1280 - 160)
    // / 80 - 1 = 13.
    text_tp_rows = std::min((h - (h >> 3)) / kRowHeight - 1, kMaxRows);
    page_num = (h - (h >> 3)) / kRowHeight - 1;
    const int text_rows = std::min(h / kRowHeight, kMaxRows);
    text_cols = std::min(w / char_width, kMaxCols);
    UI_LOGD("%s: mmitest fb_w=%d, cols=%d\n", __func__, w, text_cols);
    UI_LOGD("%s: mmitest fb_h=%d, text_rows=%d,text_tp_rows=%d,page_num=%d\n", __func__, h, text_rows, text_tp_rows,
            page_num);
    if (!input_started) {
        // Set before the start is tried, so a later ui_init neither reopens the devices nor
        // retries a failed thread. The thread starts only after the row count above is known.
        input_started = true;
        if (start_detached(input_thread, nullptr) != 0) UI_LOGD("%s: cannot start the input thread: no input\n", __func__);
    }
}

void ui_set_color(int index) {
    static const unsigned char kBlack[3] = {0, 0, 0};
    const unsigned char* c = index >= 0 && index < static_cast<int>(std::size(kPalette)) ? kPalette[index] : kBlack;
    fb_set_color(c[0], c[1], c[2], 255);
}

void ui_clear_screen() {
    ui_set_color(6);
    fb_fill(0, 0, fb_width(), fb_height());
}

void ui_show_title(const char* text) {
    ui_set_color(8);
    fb_fill(0, 0, fb_width(), kRowHeight);
    ui_set_color(9);
    fb_text(0, 57, text);
}

int ui_text_pieces(int x, int y, int cols, const char* text) {
    const int len = static_cast<int>(strlen(text));
    bool wide = false;
    for (int i = 0; i < len; i += char_bytes(static_cast<unsigned char>(text[i])))
        wide = wide || char_bytes(static_cast<unsigned char>(text[i])) > 1;
    // One multi-byte character anywhere shortens every piece: 40 columns become 30. The minimum of
    // 1 keeps the loop below advancing on narrow screens.
    const int per_piece = std::max(wide ? cols - 10 : cols, 1);
    int pieces = 0;
    int at = 0;
    while (at < len) {
        int end = at;
        for (int n = 0; n < per_piece && end < len; n++) end += char_bytes(static_cast<unsigned char>(text[end]));
        // A character cut off at the end of the text can push end past len; clamping keeps the
        // copy inside the string.
        end = std::min(end, len);
        char piece[256];
        const int bytes = std::min(end - at, static_cast<int>(sizeof piece) - 1);
        memcpy(piece, text + at, static_cast<size_t>(bytes));
        piece[bytes] = '\0';
        fb_text(x, y + kTextRowHeight * pieces, piece);
        pieces++;
        at = end;
    }
    return pieces;
}

int ui_put_text(int row, int col, const char* text) {
    return row + ui_text_pieces(char_width * col, kTextRowHeight * (row - 1) + 79, fb_width() / char_width, text);
}

void ui_clear_rows(int row, int n) {
    ui_set_color(6);
    // Rows 3 and 4 (row = 3, n = 2) clear y 115 to 184; each row's band ends on its baseline.
    fb_fill(0, 35 * (row - 2) + 80, fb_width(), 35 * (row + n - 2) + 80);
}

void ui_draw_line(int x1, int y1, int x2, int y2) {
    const int dx = abs(x2 - x1), dy = abs(y2 - y1);
    if (dx >= dy) {
        // Stepping runs left to right, so after a swap the undrawn point is the caller's second
        // one. Equal endpoints draw nothing and never reach the division.
        if (x1 > x2) std::swap(x1, x2), std::swap(y1, y2);
        for (int k = 1; k <= dx; k++) {
            const int x = x1 + k, y = y1 + k * (y2 - y1) / dx;
            fb_fill(x, y, x + 1, y + 1);
        }
    } else {
        if (y1 > y2) std::swap(x1, x2), std::swap(y1, y2);
        for (int k = 1; k <= dy; k++) {
            const int y = y1 + k, x = x1 + k * (x2 - x1) / dy;
            fb_fill(x, y, x + 1, y + 1);
        }
    }
}

void ui_draw_buttons(const char* pass, const char* middle, const char* fail) {
    const int w = fb_width(), h = fb_height();
    const int s = h >> 3, h16 = h >> 4, label_y = h + 17 - h16;
    if (pass != nullptr) {
        ui_set_color(4);
        fb_fill(0, h - s, s, h);
        ui_set_color(0);
        // Centres a label of two 29-pixel glyphs in the square.
        fb_text(h16 - 29, label_y, pass);
    }
    if (fail != nullptr) {
        ui_set_color(2);
        fb_fill(w - s, h - s, w, h);
        ui_set_color(0);
        fb_text(w + h16 - s - 29, label_y, fail);
    }
    if (middle != nullptr) {
        ui_set_color(3);
        fb_fill(w / 2 - h16, h - s, w / 2 + h16, h);
        ui_set_color(0);
        const size_t n = strlen(middle);
        // Half the label's width, chosen by byte count: 15 bytes are five three-byte glyphs (145 /
        // 2 = 72), 9 are three (87 / 2 = 43), and other lengths are placed as two.
        fb_text(w / 2 - (n == 15 ? 72 : n == 9 ? 43 : 29), label_y, middle);
    }
}
