// Texts of several lines held in one string (the help of a command table):
// their lines one at a time, without copying.
#pragma once

#include <cstring>

// The length of the line `text` starts, up to its '\n' or the end.
inline int line_length(const char* text) {
    const char* end = strchr(text, '\n');
    return end ? static_cast<int>(end - text) : static_cast<int>(strlen(text));
}

// The line after the one `text` starts, or nullptr after the last.
inline const char* next_line(const char* text) {
    const char* end = strchr(text, '\n');
    return end ? end + 1 : nullptr;
}
