// A device root for a fuzz target: made once at start with the directories the
// target needs, removed with everything in it when the process exits. Its log
// store is a directory, so the log records of the runs do not pile up.
#pragma once

#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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
// paths), under $TMPDIR when it is set. Otherwise in memory where the machine
// has /dev/shm: the readers under test sync what they write, which on a disk
// would bound the runs per second.
inline const std::string& make_device_root(const char* name, std::initializer_list<const char*> dirs = {}) {
    std::error_code ec;
    const char* tmp = getenv("TMPDIR");
    const std::string base = tmp != nullptr && *tmp != '\0'                      ? std::string(tmp) + "/"
                             : std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm/"
                                                                              : "/tmp/";
    std::string tmpl = base + name + ".XXXXXX";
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
inline void write_file(const char* device_path, const std::string& text) {
    write_file(device_path, text.data(), text.size());
}

// A file at a device path that lives in memory, as a kernel attribute does:
// its descriptor, to be filled with fill(). Rewriting a disk file for every
// input would make a campaign wait on the disk.
inline int memory_file(const char* device_path) {
    const int fd = memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd < 0) abort();
    const std::string target = "/proc/self/fd/" + std::to_string(fd);
    if (symlink(target.c_str(), at(device_path).c_str()) != 0) abort();
    return fd;
}
inline void fill(int fd, const void* data, size_t size) {
    if (ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) abort();
}

}  // namespace fuzzsupport
