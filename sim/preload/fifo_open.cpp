// Opening the simulated input nodes. On the phone an event device opened
// read-only never blocks; the simulator's nodes are FIFOs, whose read-only open
// would wait for a writer and which end with a hang-up whenever the writing
// devsim goes. A read-only open of a FIFO under DEVICE_ROOT/dev/ therefore opens
// it for reading and writing: it returns at once and keeps the node alive while
// devsim commands come and go. An input node that some program reads already
// is opened as a copy of its own (see kInputReadersDir), so every reader sees
// every event as on the phone. Before a node of the power supply is opened for
// reading, its model writes the value it shows now (sim/power_model.h). An open
// that finds nothing gives a node that appears late its chance
// (sim/late_nodes.h), a file opened for writing on a faulty medium is marked
// (sim/mount_model.h), and a store-only node is never truncated (node_write.h).
// Every other open goes to the kernel unchanged.
// open and open64 are defined apart here, so the headers must not rename one into the other.
#undef _FILE_OFFSET_BITS
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "node_write.h"
#include "phone_root.h"
#include "sim/input_model.h"
#include "sim/power_model.h"
#include "sim/late_nodes.h"
#include "sim/mount_model.h"

namespace {

// The node's name below DIR/dev/input/ ("event1"), or null for any other FIFO.
const char* input_node(const char* target, size_t root_len) {
    const char* dev = target + root_len;
    const size_t dir_len = strlen(sim::kInputDir);
    if (strncmp(dev, sim::kInputDir, dir_len) != 0 || dev[dir_len] != '/') return nullptr;
    const char* name = dev + dir_len + 1;
    return strchr(name, '/') == nullptr && name[0] != '.' ? name : nullptr;
}

// A FIFO of the device root's /dev/: its host path in `target` (PATH_MAX) and
// the length of the root's host path in `root_len`.
bool fifo_under_device_dev(int dirfd, const char* path, char* target, size_t* root_len) {
    struct stat st;
    if (fstatat(dirfd, path, &st, 0) != 0 || !S_ISFIFO(st.st_mode)) return false;
    const char* root = simroot::real_phone_root();
    if (root == nullptr) return false;
    const int fd = static_cast<int>(syscall(SYS_openat, dirfd, path, O_PATH | O_CLOEXEC));
    if (fd < 0) return false;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, PATH_MAX - 1);
    syscall(SYS_close, fd);
    if (n <= 0) return false;
    target[n] = '\0';
    *root_len = strlen(root);
    return strncmp(target, root, *root_len) == 0 && strncmp(target + *root_len, "/dev/", 5) == 0;
}

// Opens a copy of input node `name` for this reader when the node has one
// already; -1 (and errno EAGAIN) when it has none, so the node itself is opened.
int open_reader_copy(const char* target, size_t root_len, const char* name, int flags) {
    const int probe = static_cast<int>(syscall(SYS_openat, AT_FDCWD, target, O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (probe < 0) {
        errno = EAGAIN;
        return -1;  // nobody reads it (ENXIO)
    }
    syscall(SYS_close, probe);
    static int counter = 0;
    char copy[PATH_MAX];
    const int len = snprintf(copy, sizeof copy, "%.*s%s", static_cast<int>(root_len), target, sim::kInputReadersDir);
    if (len <= 0 || static_cast<size_t>(len) >= sizeof copy) return -1;
    mkdir(copy, 0755);
    snprintf(copy + len, sizeof copy - static_cast<size_t>(len), "/%s.%d.%d", name, static_cast<int>(getpid()),
             __atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED));
    if (mkfifo(copy, 0666) != 0) return -1;
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, copy, flags | O_LARGEFILE, 0));
}

// A new reader of an input node: its events come in this build's layout.
int reader_opened(int fd) {
    const int saved = errno;
    sim::input_reader_opened(fd);
    errno = saved;
    return fd;
}

int sim_openat(int dirfd, const char* path, int flags, mode_t mode) {
    // A power-supply node shows its driver's value of this moment.
    if ((flags & O_ACCMODE) != O_WRONLY && (flags & O_PATH) == 0) sim::power_show(path);
    // A driver attribute keeps its value whatever the opener asks ("echo x > node").
    if ((flags & O_TRUNC) != 0 && simnodes::store_only_node(dirfd, path)) flags &= ~O_TRUNC;
    char target[PATH_MAX];
    size_t root_len = 0;
    bool input = false;
    if ((flags & O_ACCMODE) == O_RDONLY && (flags & (O_CREAT | O_PATH)) == 0 && path != nullptr &&
        fifo_under_device_dev(dirfd, path, target, &root_len)) {
        flags = (flags & ~O_ACCMODE) | O_RDWR;
        if (const char* name = input_node(target, root_len)) {
            input = true;
            const int fd = open_reader_copy(target, root_len, name, flags);
            if (fd >= 0) return reader_opened(fd);
            if (errno != EAGAIN) return fd;
        }
    }
    int fd = static_cast<int>(syscall(SYS_openat, dirfd, path, flags | O_LARGEFILE, mode));
    if (input && fd >= 0) return reader_opened(fd);
    if (simroot::phone_root() == nullptr) return fd;
    // A node that appears late comes when it is looked for; a file on a
    // faulty medium is marked for its writes.
    const int err = errno;
    if (fd < 0 && err == ENOENT && path != nullptr && path[0] == '/' && sim::late_node_due(path) == 1)
        fd = static_cast<int>(syscall(SYS_openat, dirfd, path, flags | O_LARGEFILE, mode));
    else
        errno = err;
    if (fd >= 0) {
        const int saved = errno;
        sim::medium_opened(fd, flags);
        errno = saved;
    }
    return fd;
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
