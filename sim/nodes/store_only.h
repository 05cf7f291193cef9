// Store-only driver attributes of the simulated phone: the registry that names
// them and the form of their write records. Shared by the preload library,
// which stores and records every write in the writing process, and the tools
// that register nodes and read the records. Plain constants and inline
// functions only: the preload library runs inside programs of any build.
//
// Registry DIR/sim/nodes/store-only, one line per node:
//     "<st_dev> <st_ino> <node> <records>"
// node and records are device paths ("/sys/class/leds/red/brightness",
// "/sim/lights/writes"); st_dev and st_ino identify the node's file, so a write
// is matched by its descriptor without a path lookup. A node file replaced
// later must be registered again.
//
// Record, appended to the node's records file with one write (O_APPEND):
//     "<ms> <pid> <node> <value>\n"
// ms: the phone's CLOCK_REALTIME in milliseconds; value: the bytes written,
// printable ASCII as it is, '\' as "\\", newline as "\n", any other byte as
// "\xHH".
#pragma once

#include <stddef.h>

namespace simnodes {

inline constexpr const char* kRegistry = "/sim/nodes/store-only";
// A store takes at most this many bytes, as a sysfs attribute does (one page).
inline constexpr size_t kMaxStore = 4096;
// Longest device path of a node or records file.
inline constexpr size_t kMaxPath = 256;

// Escapes `n` bytes into `out` (room for 4 * n + 1); the length written.
inline size_t escape_value(const unsigned char* in, size_t n, char* out) {
    static const char hex[] = "0123456789abcdef";
    size_t k = 0;
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = in[i];
        if (c == '\\') {
            out[k++] = '\\';
            out[k++] = '\\';
        } else if (c == '\n') {
            out[k++] = '\\';
            out[k++] = 'n';
        } else if (c >= 0x20 && c < 0x7f) {
            out[k++] = static_cast<char>(c);
        } else {
            out[k++] = '\\';
            out[k++] = 'x';
            out[k++] = hex[c >> 4];
            out[k++] = hex[c & 15];
        }
    }
    out[k] = '\0';
    return k;
}

}  // namespace simnodes
