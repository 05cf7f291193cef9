// Shared state of the console and the menus.
#pragma once

#include <android/log.h>

#define UI_LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, ui_log_tag(), __VA_ARGS__)

// The tag of the toolkit's log lines (ui_set_log_tag).
const char* ui_log_tag();

// Text columns of the screen (W / 18, at most 63) and the glyph sizes, set by ui_init.
extern int text_cols;
extern int char_width, char_height, wide_char_width;

// Redraws the whole screen from the menu state; the UI lock must be held.
void ui_draw_screen();
