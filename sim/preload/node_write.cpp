// Writes into the store-only nodes of the simulated phone (sysfs driver
// attributes). A node named in the registry (see sim/nodes/store_only.h)
// behaves as the attribute does: every write() is one store, reading the node
// gives the last stored value (or what its driver shows for it, and a store
// the driver refuses fails: sim/attributes.h), and two writes never run into
// each other. The store is recorded in the writing process, before the write
// returns, with the phone's time, the writer's pid and the bytes, so no write
// is merged or missed.
//
// Covered: write, pwrite, writev, pwritev (each one store; the position is
// ignored, as by the attribute) and stdio streams opened on a node (the C
// library writes their buffer without calling write(): fflush and fclose store
// what is pending, and so does the end of the program). Writes (write, pwrite)
// into a file on a faulty medium fail or garble as the mount model says
// (sim/mount_model.h). Every other descriptor and stream goes to the C
// library unchanged.
//
// These functions are defined apart here, so the headers must not rename them.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "node_write.h"
#include "phone_root.h"
#include "sim/attributes.h"
#include "sim/mount_model.h"
#include "store_only.h"

namespace {

using simnodes::kMaxPath;
using simnodes::kMaxStore;

// The C library's own functions, found once the library is loaded.
using write_fn = ssize_t (*)(int, const void*, size_t);
using pwrite_fn = ssize_t (*)(int, const void*, size_t, off_t);
using pwrite64_fn = ssize_t (*)(int, const void*, size_t, off64_t);
using writev_fn = ssize_t (*)(int, const iovec*, int);
using pwritev_fn = ssize_t (*)(int, const iovec*, int, off_t);
using pwritev64_fn = ssize_t (*)(int, const iovec*, int, off64_t);
using fopen_fn = FILE* (*)(const char*, const char*);
using fdopen_fn = FILE* (*)(int, const char*);
using fclose_fn = int (*)(FILE*);
using fflush_fn = int (*)(FILE*);

struct Real {
    write_fn write;
    pwrite_fn pwrite;
    pwrite64_fn pwrite64;
    writev_fn writev;
    pwritev_fn pwritev;
    pwritev64_fn pwritev64;
    fopen_fn fopen;
    fopen_fn fopen64;
    fdopen_fn fdopen;
    fclose_fn fclose;
    fflush_fn fflush;
};
Real real;

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

__attribute__((constructor)) void find_real_functions() {
    real.write = next<write_fn>("write");
    real.pwrite = next<pwrite_fn>("pwrite");
    real.pwrite64 = next<pwrite64_fn>("pwrite64");
    real.writev = next<writev_fn>("writev");
    real.pwritev = next<pwritev_fn>("pwritev");
    real.pwritev64 = next<pwritev64_fn>("pwritev64");
    real.fopen = next<fopen_fn>("fopen");
    real.fopen64 = next<fopen_fn>("fopen64");
    real.fdopen = next<fdopen_fn>("fdopen");
    real.fclose = next<fclose_fn>("fclose");
    real.fflush = next<fflush_fn>("fflush");
}

// A registered node: its device path and the device path of its records.
struct Entry {
    char node[kMaxPath];
    char records[kMaxPath];
};

const char* root() {
    const char* r = simroot::phone_root();
    return r != nullptr && strlen(r) < PATH_MAX - 2 * kMaxPath ? r : nullptr;
}

bool host_path(const char* device, char* out) {
    const char* r = root();
    if (r == nullptr) return false;
    strcpy(out, r);
    strcat(out, device);
    return true;
}

// Reads the registry line by line; `line` gets each line without its newline.
// Stops when `each` returns true. Plain system calls and a small buffer: this
// runs inside any write, a signal handler's too.
template <typename F>
void each_line(const char* registry, F each) {
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, registry, O_RDONLY | O_CLOEXEC));
    if (fd < 0) return;
    char buf[512], line[2 * kMaxPath + 64];
    size_t len = 0;
    bool too_long = false;
    for (;;) {
        const ssize_t n = syscall(SYS_read, fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; i++) {
            if (buf[i] != '\n') {
                if (len + 1 < sizeof line) line[len++] = buf[i];
                else too_long = true;
                continue;
            }
            line[len] = '\0';
            const bool done = !too_long && each(line);
            len = 0;
            too_long = false;
            if (done) {
                syscall(SYS_close, fd);
                return;
            }
        }
    }
    syscall(SYS_close, fd);
}

// "<dev> <ino> <node> <records>": false for anything else.
bool parse_line(char* line, unsigned long long* dev, unsigned long long* ino, const char** node, const char** records) {
    unsigned long long v[2] = {0, 0};
    char* p = line;
    for (unsigned long long& x : v) {
        if (*p < '0' || *p > '9') return false;
        while (*p >= '0' && *p <= '9') x = x * 10 + static_cast<unsigned>(*p++ - '0');
        if (*p++ != ' ') return false;
    }
    char* space = strchr(p, ' ');
    if (space == nullptr || space == p || space[1] == '\0' || strlen(p) >= kMaxPath) return false;
    *space = '\0';
    *dev = v[0];
    *ino = v[1];
    *node = p;
    *records = space + 1;
    return true;
}

// The registry's identities, kept while the registry file stays the same, so
// that a write into an ordinary file costs one stat. Taken with a try-lock: a
// writer that finds it busy (another thread, or a signal handler of this one)
// reads the registry itself.
struct Ids {
    bool loaded = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    bool overflow = false;
    int n = 0;
    struct {
        unsigned long long dev, ino;
    } ids[256];
};
Ids g_ids;
std::atomic_flag g_ids_busy = ATOMIC_FLAG_INIT;

// 1: registered, 0: not, -1: unknown (look it up in the file).
int cached(const char* registry, const struct stat& reg, const struct stat& st) {
    if (g_ids_busy.test_and_set(std::memory_order_acquire)) return -1;
    if (!g_ids.loaded || g_ids.dev != reg.st_dev || g_ids.ino != reg.st_ino || g_ids.size != reg.st_size ||
        g_ids.mtime.tv_sec != reg.st_mtim.tv_sec || g_ids.mtime.tv_nsec != reg.st_mtim.tv_nsec) {
        g_ids.n = 0;
        g_ids.overflow = false;
        each_line(registry, [](char* line) {
            unsigned long long dev, ino;
            const char *node, *records;
            if (!parse_line(line, &dev, &ino, &node, &records)) return false;
            if (g_ids.n == static_cast<int>(sizeof g_ids.ids / sizeof g_ids.ids[0])) {
                g_ids.overflow = true;
                return true;
            }
            g_ids.ids[g_ids.n++] = {dev, ino};
            return false;
        });
        g_ids.loaded = true;
        g_ids.dev = reg.st_dev;
        g_ids.ino = reg.st_ino;
        g_ids.size = reg.st_size;
        g_ids.mtime = reg.st_mtim;
    }
    int found = g_ids.overflow ? -1 : 0;
    for (int i = 0; i < g_ids.n && found != 1; i++)
        if (g_ids.ids[i].dev == st.st_dev && g_ids.ids[i].ino == st.st_ino) found = 1;
    g_ids_busy.clear(std::memory_order_release);
    return found;
}

// Whether the file `st` is a registered node; its entry in *e.
bool registered(const struct stat& st, Entry* e) {
    if (!S_ISREG(st.st_mode)) return false;
    char registry[PATH_MAX];
    struct stat reg;
    if (!host_path(simnodes::kRegistry, registry) || stat(registry, &reg) != 0) return false;
    if (cached(registry, reg, st) == 0) return false;
    bool found = false;
    each_line(registry, [&](char* line) {
        unsigned long long dev, ino;
        const char *node, *records;
        if (!parse_line(line, &dev, &ino, &node, &records) || dev != st.st_dev || ino != st.st_ino) return false;
        strcpy(e->node, node);
        strcpy(e->records, records);
        found = true;
        return true;
    });
    return found;
}

bool node_of_fd(int fd, Entry* e) {
    if (root() == nullptr) return false;
    struct stat st;
    return fstat(fd, &st) == 0 && registered(st, e);
}

}  // namespace

bool simnodes::store_only_node(int dirfd, const char* path) {
    if (root() == nullptr || path == nullptr) return false;
    struct stat st;
    Entry e;
    return fstatat(dirfd, path, &st, 0) == 0 && registered(st, &e);
}

namespace {

void complain(const char* what, const char* path) {
    char msg[PATH_MAX + 128];
    const int n = snprintf(msg, sizeof msg, "devsim preload: cannot %s %s: %s\n", what, path, strerror(errno));
    if (n > 0) syscall(SYS_write, 2, msg, static_cast<size_t>(n) < sizeof msg ? static_cast<size_t>(n) : sizeof msg - 1);
}

// Appends the record of a store to the node's records file, in one write.
void record(const Entry& e, const unsigned char* value, size_t n) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);  // the phone's clock, which the preload library may run faster
    char line[2 * kMaxPath + 64 + 4 * kMaxStore];
    int k = snprintf(line, sizeof line, "%lld %d %s ",
                     static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000, static_cast<int>(getpid()),
                     e.node);
    if (k <= 0) return;
    size_t len = static_cast<size_t>(k);
    len += simnodes::escape_value(value, n, line + len);
    line[len++] = '\n';

    char path[PATH_MAX];
    if (!host_path(e.records, path)) return;
    int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd < 0 && errno == ENOENT) {
        char dir[PATH_MAX];
        strcpy(dir, path);
        if (char* slash = strrchr(dir, '/')) *slash = '\0';
        mkdir(dir, 0755);
        fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    }
    if (fd < 0 || syscall(SYS_write, fd, line, len) != static_cast<ssize_t>(len)) complain("record into", e.records);
    if (fd >= 0) syscall(SYS_close, fd);
}

// One store into the node open on fd: the node holds the value alone (or what
// its driver shows after it, sim/attributes.h), and its record is appended
// under the same lock, so records come in store order.
ssize_t store(int fd, const Entry& e, const void* buf, size_t n) {
    if (n == 0) return 0;  // an attribute stores nothing for an empty write
    if (n > kMaxStore) n = kMaxStore;
    if (real.pwrite64 == nullptr) find_real_functions();
    char shown[kMaxStore];
    size_t shown_len = n;
    const int model = sim::attribute_store(e.node, static_cast<const unsigned char*>(buf), n, shown, sizeof shown,
                                           &shown_len);
    if (model < 0) return -1;  // the driver refused it
    const char* data = model > 0 ? shown : static_cast<const char*>(buf);
    while (syscall(SYS_flock, fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    ssize_t rc = -1;
    if (syscall(SYS_ftruncate, fd, 0) != 0) {
        errno = EBADF;  // not open for writing
    } else {
        size_t off = 0;
        while (off < shown_len) {
            const ssize_t w = real.pwrite64(fd, data + off, shown_len - off, static_cast<off64_t>(off));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            off += static_cast<size_t>(w);
        }
        if (off == shown_len) {
            record(e, static_cast<const unsigned char*>(buf), n);
            rc = static_cast<ssize_t>(n);
        }
    }
    const int saved = errno;
    syscall(SYS_flock, fd, LOCK_UN);
    errno = saved;
    return rc;
}

// A gathered write is one store of its pieces, as far as one store takes.
ssize_t store_iov(int fd, const Entry& e, const iovec* iov, int count) {
    unsigned char buf[kMaxStore];
    size_t n = 0;
    for (int i = 0; i < count && n < sizeof buf; i++) {
        const size_t take = iov[i].iov_len < sizeof buf - n ? iov[i].iov_len : sizeof buf - n;
        memcpy(buf + n, iov[i].iov_base, take);
        n += take;
    }
    return store(fd, e, buf, n);
}

// Streams open on a node: what they hold unwritten is stored when they are
// flushed or closed, or when the program ends.
FILE* g_streams[64];
std::atomic_flag g_streams_busy = ATOMIC_FLAG_INIT;

void lock_streams() {
    while (g_streams_busy.test_and_set(std::memory_order_acquire)) {
    }
}
void unlock_streams() { g_streams_busy.clear(std::memory_order_release); }

void track(FILE* f) {
    lock_streams();
    for (FILE*& s : g_streams)
        if (s == nullptr) {
            s = f;
            break;
        }
    unlock_streams();
}

// Whether f was tracked; it is no longer when `forget` is set.
bool tracked(FILE* f, bool forget) {
    bool found = false;
    lock_streams();
    for (FILE*& s : g_streams)
        if (s == f) {
            found = true;
            if (forget) s = nullptr;
        }
    unlock_streams();
    return found;
}

// Stores the bytes a node's stream holds and drops them from its buffer.
void store_pending(FILE* f) {
    const size_t n = __fpending(f);
    Entry e;
    const int fd = fileno(f);
    if (n > 0 && fd >= 0 && node_of_fd(fd, &e)) {
        store(fd, e, f->_IO_write_base, n);
        __fpurge(f);
    }
}

__attribute__((destructor)) void store_streams_at_exit() {
    FILE* open[sizeof g_streams / sizeof g_streams[0]];
    lock_streams();
    memcpy(open, g_streams, sizeof open);
    unlock_streams();
    for (FILE* s : open)
        if (s != nullptr) store_pending(s);
}

bool writes(const char* mode) { return mode != nullptr && strpbrk(mode, "wa+") != nullptr; }

// A node opened for writing through stdio: opened without truncation (an
// attribute keeps its value) and tracked. nullptr with errno 0 when `path` is
// no node.
FILE* open_node_stream(const char* path, const char* mode) {
    errno = 0;
    if (path == nullptr || !writes(mode) || root() == nullptr) return nullptr;
    struct stat st;
    Entry e;
    if (stat(path, &st) != 0 || !registered(st, &e)) {
        errno = 0;
        return nullptr;
    }
    const int flags = (strchr(mode, '+') != nullptr ? O_RDWR : O_WRONLY) | (strchr(mode, 'e') != nullptr ? O_CLOEXEC : 0);
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags | O_LARGEFILE));
    if (fd < 0) return nullptr;
    FILE* f = real.fdopen(fd, mode);
    if (f == nullptr) {
        const int saved = errno;
        syscall(SYS_close, fd);
        errno = saved;
        return nullptr;
    }
    track(f);
    return f;
}

FILE* sim_fopen(fopen_fn next_fopen, const char* path, const char* mode) {
    if (FILE* f = open_node_stream(path, mode)) return f;
    if (errno != 0) return nullptr;
    return next_fopen(path, mode);
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buf, size_t n) {
    Entry e;
    if (node_of_fd(fd, &e)) return store(fd, e, buf, n);
    ssize_t faulty;
    if (sim::medium_write(fd, buf, n, -1, &faulty)) return faulty;
    if (real.write == nullptr) return syscall(SYS_write, fd, buf, n);  // before the library's constructor ran
    return real.write(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
    Entry e;
    if (node_of_fd(fd, &e)) return store(fd, e, buf, n);
    ssize_t faulty;
    if (sim::medium_write(fd, buf, n, offset, &faulty)) return faulty;
    if (real.pwrite == nullptr) find_real_functions();
    return real.pwrite(fd, buf, n, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t offset) {
    Entry e;
    if (node_of_fd(fd, &e)) return store(fd, e, buf, n);
    ssize_t faulty;
    if (sim::medium_write(fd, buf, n, offset, &faulty)) return faulty;
    if (real.pwrite64 == nullptr) find_real_functions();
    return real.pwrite64(fd, buf, n, offset);
}

ssize_t writev(int fd, const iovec* iov, int count) {
    Entry e;
    if (node_of_fd(fd, &e)) return store_iov(fd, e, iov, count);
    if (real.writev == nullptr) return syscall(SYS_writev, fd, iov, count);
    return real.writev(fd, iov, count);
}

ssize_t pwritev(int fd, const iovec* iov, int count, off_t offset) {
    Entry e;
    if (node_of_fd(fd, &e)) return store_iov(fd, e, iov, count);
    if (real.pwritev == nullptr) find_real_functions();
    return real.pwritev(fd, iov, count, offset);
}

ssize_t pwritev64(int fd, const iovec* iov, int count, off64_t offset) {
    Entry e;
    if (node_of_fd(fd, &e)) return store_iov(fd, e, iov, count);
    if (real.pwritev64 == nullptr) find_real_functions();
    return real.pwritev64(fd, iov, count, offset);
}

FILE* fopen(const char* path, const char* mode) {
    if (real.fopen == nullptr) find_real_functions();
    return sim_fopen(real.fopen, path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    if (real.fopen64 == nullptr) find_real_functions();
    return sim_fopen(real.fopen64, path, mode);
}

FILE* fdopen(int fd, const char* mode) {
    if (real.fdopen == nullptr) find_real_functions();
    FILE* f = real.fdopen(fd, mode);
    Entry e;
    if (f != nullptr && writes(mode) && node_of_fd(fd, &e)) track(f);
    return f;
}

int fflush(FILE* f) {
    if (real.fflush == nullptr) find_real_functions();
    if (f == nullptr) {
        store_streams_at_exit();
    } else if (tracked(f, false)) {
        store_pending(f);
    }
    return real.fflush(f);
}

int fclose(FILE* f) {
    if (real.fclose == nullptr) find_real_functions();
    if (f != nullptr && tracked(f, true)) store_pending(f);
    return real.fclose(f);
}

}  // extern "C"
