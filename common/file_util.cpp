/*
 * Reads whole files, creates missing parent directories and replaces files through a temporary. A
 * replacement is written in full to a file beside the target, optionally synced, and then renamed
 * over it. Failures up to and including the rename remove the temporary and keep the errno that
 * explains them. Once the rename has succeeded, the only failure left is the directory sync.
 */
#include "common/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "common/io.h"
#include "common/unique_fd.h"

bool make_parent_dirs(const char* path, mode_t mode) {
    std::string dir(path);
    const size_t slash = dir.rfind('/');
    // A bare name or a file directly under "/" has no directory to make.
    if (slash == std::string::npos || slash == 0) return true;
    dir.resize(slash);
    // A directory that exists gets no mkdir: that locks the directory above it,
    // which on a busy /tmp can take seconds.
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    // For "/a/b/c" the prefixes tried are "/a", "/a/b" and "/a/b/c". Starting at 1 skips the empty
    // one before the leading slash.
    for (size_t i = 1; i <= dir.size(); i++) {
        if (i < dir.size() && dir[i] != '/') continue;
        const std::string part = dir.substr(0, i);
        if (stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        // EEXIST is accepted because another process may make the directory between the stat and
        // the mkdir.
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool read_file(const char* path, std::string* out) {
    unique_fd fd(open(path, O_RDONLY | O_CLOEXEC));
    return fd.ok() && read_fd(fd.get(), out);
}

bool read_fd(int fd, std::string* out) {
    // Collected apart from *out, so an error halfway leaves the caller's string alone.
    std::string data;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    out->swap(data);
    return true;
}

namespace {

// The bytes that went out before a write failed or moved nothing.
size_t write_counted(int fd, const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < len) {
        const ssize_t n = write(fd, p + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so one is supplied for the caller.
            if (n == 0) errno = ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

replace_result fail(const char* tmp, replace_result why) {
    // unlink may change errno, which must still tell why the replacement failed.
    const int saved = errno;
    unlink(tmp);
    errno = saved;
    return why;
}

}  // namespace

replace_result replace_file(const char* path, const void* data, size_t len, const replace_options& options,
                            size_t* written) {
    if (written) *written = 0;
    char tmp[PATH_MAX];
    const int n = options.temp_suffix ? snprintf(tmp, sizeof tmp, "%s%s", path, options.temp_suffix)
                                      : snprintf(tmp, sizeof tmp, "%s.tmp.%d", path, static_cast<int>(getpid()));
    // snprintf returns the length it needed, so a value equal to the buffer size already means a
    // cut name.
    if (n < 0 || n >= static_cast<int>(sizeof tmp)) {
        errno = ENAMETOOLONG;
        return replace_result::no_temp;
    }
    {
        // The inner scope closes the temporary before it is renamed.
        unique_fd fd(open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, options.mode));
        if (!fd.ok()) return replace_result::no_temp;
        // The umask trims the mode given to open, but not the one given to fchmod.
        if (options.exact_mode && fchmod(fd.get(), options.mode) != 0) return fail(tmp, replace_result::no_temp);
        const size_t done = write_counted(fd.get(), data, len);
        if (written) *written = done;
        if (done != len) return fail(tmp, replace_result::short_write);
        // Synced before the rename, so that a crash can't leave the new name on data that never
        // reached the disk.
        if (options.sync && fsync(fd.get()) != 0) return fail(tmp, replace_result::not_synced);
    }
    if (rename(tmp, path) != 0) return fail(tmp, replace_result::not_renamed);
    if (!options.sync_dir) return replace_result::done;
    std::string dir(path);
    const size_t slash = dir.rfind('/');
    // "file" gives ".", "/file" gives "/" and "/a/file" gives "/a".
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    unique_fd dfd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dfd.ok() || fsync(dfd.get()) != 0) return replace_result::dir_not_synced;
    return replace_result::done;
}
