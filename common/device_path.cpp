/*
 * Joins the device root and a phone path in a fixed buffer that is returned by value, so callers
 * free nothing. The environment is read on each call, so a changed root applies from the next one.
 */
#include "common/device_path.h"

#include <cstdlib>
#include <cstring>

const char* device_root() {
    const char* root = getenv("DEVICE_ROOT");
    return root ? root : "";
}

device_path_buf device_path(const char* path) {
    device_path_buf out;
    out.path[0] = '\0';
    if (path == nullptr) return out;

    const char* root = device_root();
    size_t root_len = strlen(root);
    while (root_len > 0 && root[root_len - 1] == '/') root_len--;  // "/tmp/x/" -> "/tmp/x", "/" -> ""
    size_t path_len = strlen(path);

    if (root_len == 0) {
        if (path_len < sizeof(out.path)) memcpy(out.path, path, path_len + 1);
        return out;
    }
    const bool need_slash = path[0] != '/';
    // "/tmp/x" and "dev/input" give 6 + 1 + 9 = 16. The terminator is not counted, so a total
    // equal to the buffer size is already too long.
    const size_t total = root_len + (need_slash ? 1 : 0) + path_len;
    if (total >= sizeof(out.path)) return out;
    memcpy(out.path, root, root_len);
    size_t at = root_len;
    if (need_slash) out.path[at++] = '/';
    memcpy(out.path + at, path, path_len + 1);
    return out;
}
