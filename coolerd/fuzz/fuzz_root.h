// The simulated phone of a fuzz target: a temporary device root removed at
// exit, with a log that goes nowhere, so a campaign leaves nothing behind.
#pragma once

#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform_host/host.h"

namespace fuzzroot {

inline std::string& path() {
    static std::string root;
    return root;
}

inline void removeRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path(), ec);
}

// Makes the root under $TMPDIR (or /tmp) and points DEVICE_ROOT at it; aborts
// when it cannot.
inline void make() {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/coolerd-fuzz.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    path() = tmpl;
    atexit(removeRoot);
    setenv("DEVICE_ROOT", tmpl.c_str(), 1);
    mkdir((path() + "/sim").c_str(), 0755);
    mkdir((path() + "/sim/log").c_str(), 0755);
    if (symlink("/dev/null", (path() + "/sim/log/main").c_str()) != 0) abort();
    platform_host::set_log_stderr(false);
}

// Writes a file at a device path whose directory exists.
inline void put(const std::string& device_path, const void* data, size_t size) {
    if (FILE* f = fopen((path() + device_path).c_str(), "w")) {
        fwrite(data, 1, size, f);
        fclose(f);
    }
}
inline void put(const std::string& device_path, const std::string& text) { put(device_path, text.data(), text.size()); }

// A file at a device path that lives in memory, as a kernel attribute does:
// its descriptor, to be filled with fill(). Rewriting a disk file for every
// input would make the campaign wait on the disk.
inline int memoryFile(const std::string& device_path) {
    const int fd = memfd_create("coolerd-fuzz", MFD_CLOEXEC);
    if (fd < 0) abort();
    const std::string target = "/proc/self/fd/" + std::to_string(fd);
    if (symlink(target.c_str(), (path() + device_path).c_str()) != 0) abort();
    return fd;
}
inline void fill(int fd, const void* data, size_t size) {
    if (ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) abort();
}

}  // namespace fuzzroot
