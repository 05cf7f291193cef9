// The OTG controller's attributes that answer a store (sim/otg_model.h).
// Runs inside the simulated programs: no allocation, no log.
#include "sim/otg_model.h"

#include <cerrno>
#include <cstring>

namespace sim {
namespace {

// `value` is `word`, with one newline after it at most (as "echo" writes it).
bool is_word(const unsigned char* value, size_t n, const char* word) {
    const size_t len = strlen(word);
    if (n == len + 1 && value[len] == '\n') n = len;
    return n == len && memcmp(value, word, len) == 0;
}

int show(const char* text, char* shown, size_t cap, size_t* shown_len) {
    const size_t len = strlen(text);
    if (len > cap) {
        errno = EINVAL;
        return -1;
    }
    memcpy(shown, text, len);
    *shown_len = len;
    return 1;
}

}  // namespace

int otg_host_enable_store(const unsigned char* value, size_t n, char* shown, size_t cap, size_t* shown_len) {
    if (is_word(value, n, "disable")) return show(kOtgHostDisabled, shown, cap, shown_len);
    if (is_word(value, n, "enable")) return show(kOtgHostEnabled, shown, cap, shown_len);
    errno = EINVAL;
    return -1;
}

}  // namespace sim
