/*
 * Creates missing parent directories, reads whole files and replaces a file's content through a
 * temporary neighbour renamed over it.
 */
#include "store_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/unique_fd.h"

namespace platform_host {

bool make_parent_dirs(const char* path) {
    std::string dir(path);
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos || slash == 0) return true;
    dir.resize(slash);
    // For "/a/b/c.txt", dir is "/a/b": this makes "/a" at i = 2, then "/a/b" at i = 4. Starting at
    // 1 skips the root slash.
    for (size_t i = 1; i <= dir.size(); i++) {
        if (i == dir.size() || dir[i] == '/') {
            std::string part = dir.substr(0, i);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

bool read_file(const char* path, std::string* out) {
    unique_fd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return false;
    // A failed open leaves the caller's string untouched; a later read error leaves the part read
    // so far.
    out->clear();
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out->append(buf, static_cast<size_t>(n));
    }
}

bool replace_file(const char* path, const std::string& data, mode_t mode, Durability durable) {
    // Being in the target's directory keeps the rename within one filesystem, where it swaps the
    // files atomically.
    std::string tmp = std::string(path) + ".tmp." + std::to_string(getpid());
    {
        unique_fd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
        if (!fd.ok()) return false;
        // Durable data must reach storage before the rename makes it visible under the final name.
        if (!write_all(fd.get(), data.data(), data.size()) ||
            (durable == Durability::Durable && fsync(fd.get()) != 0)) {
            unlink(tmp.c_str());
            return false;
        }
    }
    if (rename(tmp.c_str(), path) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace platform_host
