// The device root: where the phone's root file system is.
//
// On the phone DEVICE_ROOT is unset and every path is used as it stands. When
// it is set (a simulated phone on a workstation), every path the programs open,
// stat, create, list or remove resolves under it. Call sites keep the path
// texts exactly as the phone uses them:
//
//     int fd = open(device_path("/proc/cmdline"), O_RDONLY);
//
// A relative path is taken relative to the root, as the phone's programs, which
// run in "/", see it.
#pragma once

#include <climits>
#include <cstddef>

struct device_path_buf {
    char path[PATH_MAX];
    operator const char*() const { return path; }  // NOLINT: used in place of a C string
    const char* c_str() const { return path; }
};

// Resolves `path` under the device root. A result that would not fit PATH_MAX
// comes back empty, so opening it fails with ENOENT instead of opening a
// truncated path.
device_path_buf device_path(const char* path);

// The device root itself ("" when unset, that is on the phone).
const char* device_root();
