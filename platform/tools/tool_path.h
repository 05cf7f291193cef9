// Path arguments of the stand-in tools. A program of the phone passes paths
// through device_path(), so one under the device root already is taken as it
// is; a phone path (a person typing at `devsim run`) is resolved under the root.
#pragma once

#include <cstring>

#include "common/device_path.h"

inline device_path_buf tool_path(const char* path) {
    const char* root = device_root();
    size_t len = strlen(root);
    while (len > 0 && root[len - 1] == '/') len--;
    if (len > 0 && strncmp(path, root, len) == 0 && (path[len] == '\0' || path[len] == '/')) {
        device_path_buf out;
        out.path[0] = '\0';
        if (strlen(path) < sizeof out.path) strcpy(out.path, path);
        return out;
    }
    return device_path(path);
}
