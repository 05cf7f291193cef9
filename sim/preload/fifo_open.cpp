// Opening the simulated input nodes. On the phone an event device opened
// read-only never blocks; the simulator's nodes are FIFOs, whose read-only open
// would wait for a writer and which end with a hang-up whenever the writing
// devsim goes. A read-only open of a FIFO under DEVICE_ROOT/dev/ therefore opens
// it for reading and writing: it returns at once and keeps the node alive while
// devsim commands come and go. Every other open goes to the kernel unchanged.
// open and open64 are defined apart here, so the headers must not rename one into the other.
#undef _FILE_OFFSET_BITS
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool fifo_under_device_dev(int dirfd, const char* path) {
    struct stat st;
    if (fstatat(dirfd, path, &st, 0) != 0 || !S_ISFIFO(st.st_mode)) return false;
    const char* root_env = getenv("DEVICE_ROOT");
    char root[PATH_MAX];
    if (root_env == nullptr || root_env[0] == '\0' || realpath(root_env, root) == nullptr) return false;
    const int fd = static_cast<int>(syscall(SYS_openat, dirfd, path, O_PATH | O_CLOEXEC));
    if (fd < 0) return false;
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    syscall(SYS_close, fd);
    if (n <= 0) return false;
    target[n] = '\0';
    const size_t len = strlen(root);
    return strncmp(target, root, len) == 0 && strncmp(target + len, "/dev/", 5) == 0;
}

int sim_openat(int dirfd, const char* path, int flags, mode_t mode) {
    if ((flags & O_ACCMODE) == O_RDONLY && (flags & (O_CREAT | O_PATH)) == 0 && path != nullptr &&
        fifo_under_device_dev(dirfd, path))
        flags = (flags & ~O_ACCMODE) | O_RDWR;
    return static_cast<int>(syscall(SYS_openat, dirfd, path, flags | O_LARGEFILE, mode));
}

mode_t mode_arg(int flags, va_list ap) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return sim_openat(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return sim_openat(AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return sim_openat(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return sim_openat(dirfd, path, flags, mode);
}

}  // extern "C"
