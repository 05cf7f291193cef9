// A device root for a fuzz target: made once at start with the directories the
// target needs, removed with everything in it when the process exits. Its log
// store is a directory, so the log records of the runs do not pile up.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "platform_host/host.h"

namespace fuzzsupport {

inline std::string& device_root() {
    static std::string root;
    return root;
}

// DEVICE_ROOT for this process: "<tmp>/<name>.XXXXXX" with `dirs` (device
// paths). In memory where the machine has /dev/shm: the readers under test
// sync what they write, which on a disk would bound the runs per second.
inline const std::string& make_device_root(const char* name, std::initializer_list<const char*> dirs) {
    std::error_code ec;
    const char* base = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm/" : "/tmp/";
    std::string tmpl = std::string(base) + name + ".XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    device_root() = tmpl;
    atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(device_root(), ec);
    });
    setenv("DEVICE_ROOT", tmpl.c_str(), 1);
    std::filesystem::create_directories(tmpl + "/sim/log/main", ec);
    for (const char* dir : dirs) std::filesystem::create_directories(tmpl + dir, ec);
    if (ec) abort();
    platform_host::set_log_stderr(false);
    return device_root();
}

// The host path of a device path of the root.
inline std::string at(const char* device_path) { return device_root() + device_path; }

// Replaces the file at a device path with `size` bytes of `data`.
inline void write_file(const char* device_path, const void* data, size_t size) {
    std::ofstream f(at(device_path), std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    f.close();
    if (!f) abort();
}

}  // namespace fuzzsupport
