// The mount model (sim/mount_model.h). Runs inside the simulated programs:
// plain system calls, results in return values and errno.
#include "sim/mount_model.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/model.h"

namespace sim {

int mount_ioctl(const Call&, unsigned long, void*) {
    errno = ENOTTY;  // no node: reached through mount and umount
    return -1;
}

namespace {

const char* const kName = kMountModel;

int fail(int err) {
    errno = err;
    return -1;
}

// One row of the table text. The fields are separated by single spaces, so source, target and
// fstype must hold no space themselves; anything after the third space ends up in flags.
struct Entry {
    std::string source, target, fstype, flags;  // device paths; flags in decimal
};

// The last line may lack its newline: state_get strips it for mount_publish and mount_points_of,
// while attach and detach get the raw text from state_update.
std::vector<Entry> parse_table(const std::string& text) {
    std::vector<Entry> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(at, nl - at);
        at = nl + 1;
        Entry e;
        // Once a separator is missing, b and c stay npos, so a line with fewer than three spaces,
        // an empty one included, is skipped by the one test of c.
        size_t a = line.find(' '), b = a == std::string::npos ? a : line.find(' ', a + 1);
        size_t c = b == std::string::npos ? b : line.find(' ', b + 1);
        if (c == std::string::npos) continue;
        e.source = line.substr(0, a);
        e.target = line.substr(a + 1, b - a - 1);
        e.fstype = line.substr(b + 1, c - b - 1);
        e.flags = line.substr(c + 1);
        out.push_back(e);
    }
    return out;
}

std::string format_table(const std::vector<Entry>& table) {
    std::string out;
    for (const Entry& e : table) out += e.source + " " + e.target + " " + e.fstype + " " + e.flags + "\n";
    return out;
}

// Needs the path to exist. On failure the result is empty and errno is realpath's, which attach
// hands on to its caller.
std::string resolved(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The device path of host path `host` under `root` ("" when outside).
std::string device_of(const std::string& host, const std::string& root) {
    // A shared prefix alone is not enough: with root "/r/phone", "/r/phone/dev" gives "/dev", but
    // "/r/phone2/dev" gives "" because the character after the root is not a slash.
    if (host.compare(0, root.size(), root) != 0) return "";
    if (host.size() == root.size()) return "/";
    return host[root.size()] == '/' ? host.substr(root.size()) : "";
}

// `path` with its directory resolved and its last name kept, so that a mount
// point that is a link (a mounted medium) is found as itself.
std::string resolve_dir_of(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // These are not names that can be kept on their own, so the whole path is resolved. "/" comes
    // here too, with an empty base.
    if (base == "." || base == ".." || base.empty()) return resolved(path);
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string d = resolved(dir);
    if (d.empty()) return "";
    return (d == "/" ? "" : d) + "/" + base;
}

// The entry whose mount point `path` names, through links to it; -1 if none.
int find_mount_point(const std::vector<Entry>& table, const std::string& root, const char* path) {
    // A mounted target is a link to the medium's directory, so each path is compared with the
    // table before its link is followed. With "/sdcard" linking to "/storage/sdcard0", the first
    // pass finds no entry, and the second compares "/storage/sdcard0". Eight passes at most, so
    // that links in a circle end the search.
    std::string at = resolve_dir_of(path);
    for (int hop = 0; hop < 8 && !at.empty(); hop++) {
        const std::string dev = device_of(at, root);
        for (size_t i = 0; i < table.size(); i++)
            if (!dev.empty() && table[i].target == dev) return static_cast<int>(i);
        char link[PATH_MAX];
        // Fails on anything that is not a link, which ends the search with -1.
        const ssize_t n = readlink(at.c_str(), link, sizeof link - 1);
        if (n <= 0) break;
        link[n] = '\0';
        // A relative link counts from the directory that holds it: "c" read at "/r/a/b" becomes
        // "/r/a/c".
        at = link[0] == '/' ? resolve_dir_of(link) : resolve_dir_of(at.substr(0, at.rfind('/') + 1) + link);
    }
    return -1;
}

// Makes each prefix in turn: "/a/b" gives "/a", then "/a/b". Results are ignored because parents
// that already exist fail with EEXIST.
void make_dirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); i++)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

// Where a mount point's own directory waits while covered: "/storage/sdcard0" -> "_storage_sdcard0".
std::string covered_dir(const std::string& root, const std::string& target_dev) {
    std::string name = target_dev;
    for (char& c : name)
        if (c == '/') c = '_';
    return root + "/sim/" + kName + "/covered/" + name;
}

// The fault of medium `node` ("mmcblk1p1") named in the state value `faults`, or "".
std::string fault_of(const std::string& node) {
    // Each line is a node, a space and the fault. The whole first word must match, so "mmcblk1"
    // does not pick up the line of "mmcblk1p1", and the first matching line wins.
    std::vector<std::string> lines;
    if (!state_lines(kName, kMountFaults, &lines)) return "";
    for (const std::string& line : lines) {
        const size_t space = line.find(' ');
        if (space != std::string::npos && line.compare(0, space, node) == 0) return line.substr(space + 1);
    }
    return "";
}

// The phone's /proc/mounts as the kernel lists the mounts: the root file
// system, then every mount of the table.
int publish(const std::string& root, const std::vector<Entry>& table) {
    std::string text = "rootfs / rootfs ro 0 0\n";
    for (const Entry& e : table) {
        const unsigned long flags = strtoul(e.flags.c_str(), nullptr, 10);
        text += e.source + " " + e.target + " " + e.fstype + ((flags & MS_RDONLY) ? " ro" : " rw") + " 0 0\n";
    }
    // The text goes to a second file that is then renamed over the first, so a program reading the
    // mounts sees the old list or the new one, never a part.
    const std::string path = root + kProcMounts, tmp = path + ".new";
    const int fd = open_file(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return -1;
    const bool ok = syscall(SYS_write, fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok && rename(tmp.c_str(), path.c_str()) == 0 ? 0 : -1;
}

const char* errno_name(int err) {
    static const struct {
        int err;
        const char* name;
    } kNames[] = {{EPERM, "EPERM"},   {ENOENT, "ENOENT"}, {EIO, "EIO"},       {EFAULT, "EFAULT"},
                  {ENOTBLK, "ENOTBLK"}, {EBUSY, "EBUSY"}, {ENOTDIR, "ENOTDIR"}, {EINVAL, "EINVAL"},
                  {ENODEV, "ENODEV"}, {EACCES, "EACCES"}, {ELOOP, "ELOOP"}, {ENAMETOOLONG, "ENAMETOOLONG"}};
    for (const auto& n : kNames)
        if (n.err == err) return n.name;
    // Any other error is still journalled as a failure, only without its own name.
    return "errno";
}

// A path of the call as the journal shows it: a device path under the root.
std::string shown_path(const std::string& root, const char* path) {
    if (path == nullptr) return "(none)";
    const std::string p = path;
    // A path that already starts with the root is shown as the caller spelled it, links and all.
    // Only others, such as relative paths, are resolved, and one that leads outside the root is
    // shown unchanged.
    const std::string dev = device_of(p, root);
    if (!dev.empty()) return dev;
    const std::string real = resolve_dir_of(p);
    const std::string real_dev = real.empty() ? "" : device_of(real, root);
    return real_dev.empty() ? p : real_dev;
}

// Appends the call and its result (`err` the errno of a failure) to the journal `calls`.
void journal(const std::string& call, int rc, int err) {
    std::string line = call + " -> " + std::to_string(rc);
    if (rc != 0) line += std::string(" ") + errno_name(err);
    state_append(kName, kMountCalls, line);
}

// What with_root passes through state_update to attach or detach. The pointers are the caller's
// own and are used only during that call; root is filled in by with_root.
struct Request {
    std::string root;
    const char* source;
    const char* target;
    const char* fstype;
    unsigned long flags;
};

// Runs inside state_update, with the table file locked. A return of 0 lets the changed text be
// written back; any other return leaves the table as it was and errno for the caller. The argument
// checks all come before the first change to the tree, so a refused mount moves nothing.
int attach(std::string* text, void* ctx) {
    const Request& r = *static_cast<const Request*>(ctx);
    std::vector<Entry> table = parse_table(*text);
    const int existing = find_mount_point(table, r.root, r.target);
    // A remount changes only the flags of an existing entry; source and fstype are not looked at.
    // MS_REMOUNT itself is not stored: 33 (MS_REMOUNT and MS_RDONLY) becomes "1", which publish
    // lists as ro.
    if (r.flags & MS_REMOUNT) {
        if (existing < 0) return fail(EINVAL);
        table[static_cast<size_t>(existing)].flags = std::to_string(r.flags & ~static_cast<unsigned long>(MS_REMOUNT));
        *text = format_table(table);
        publish(r.root, table);
        return 0;
    }
    if (r.fstype == nullptr || r.fstype[0] == '\0') return fail(ENODEV);
    if (r.source == nullptr) return fail(EINVAL);
    const std::string source = resolved(r.source);
    if (source.empty()) return -1;  // ENOENT, ENOTDIR, ... as realpath found it
    struct stat st;
    const std::string source_dev = device_of(source, r.root);
    // 11 is the length of "/dev/block/". The path was resolved first, so a link elsewhere that
    // leads to a node there is accepted. The node may be a plain file; only a directory is turned
    // away.
    if (source_dev.compare(0, 11, "/dev/block/") != 0 || stat(source.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return fail(ENOTBLK);
    if (fault_of(source_dev.substr(source_dev.rfind('/') + 1)) == "mount") return fail(EINVAL);  // no file system it reads
    // Tested only now, so that a bad source is reported ahead of a busy mount point.
    if (existing >= 0) return fail(EBUSY);
    // Resolved through to the end, because the rename below must move the real directory and not a
    // link to it.
    const std::string target = resolved(r.target);
    if (target.empty()) return -1;
    const std::string media_root = r.root + "/sim/" + kName + "/media/";
    if (target.compare(0, media_root.size(), media_root) == 0) return fail(EBUSY);  // a medium's own files
    if (stat(target.c_str(), &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
    const std::string target_dev = device_of(target, r.root);
    // Outside the root nothing may be moved, and covering "/" would move the whole tree.
    if (target_dev.empty() || target_dev == "/") return fail(EPERM);
    // A medium is mounted in one place at a time.
    for (const Entry& e : table)
        if (e.source == source_dev) return fail(EBUSY);

    const std::string media = media_root + source_dev.substr(source_dev.rfind('/') + 1);
    const std::string covered = covered_dir(r.root, target_dev);
    make_dirs(media);
    // Only the parent is made: the rename creates the covered name itself.
    make_dirs(covered.substr(0, covered.rfind('/')));
    // Mounting is two steps: the target directory moves aside with its contents, then a link to
    // the medium's directory takes its name. Programs that open files below the target thus reach
    // the medium.
    if (rename(target.c_str(), covered.c_str()) != 0) return -1;
    if (symlink(media.c_str(), target.c_str()) != 0) {
        // Saved because putting the directory back may change errno, and the caller needs the
        // reason the link failed.
        const int err = errno;
        rename(covered.c_str(), target.c_str());
        return fail(err);
    }
    unsigned long flags = r.flags;
    // Old callers put the magic number in the upper 16 bits; it is dropped so that only real flags
    // are stored. 0xC0ED0001 becomes 1.
    if ((flags & MS_MGC_MSK) == MS_MGC_VAL) flags &= ~static_cast<unsigned long>(MS_MGC_MSK);
    table.push_back(Entry{source_dev, target_dev, r.fstype, std::to_string(flags)});
    *text = format_table(table);
    publish(r.root, table);
    return 0;
}

// Undoes attach under the same lock. The medium's files stay in its media directory, so a later
// mount shows them again.
int detach(std::string* text, void* ctx) {
    const Request& r = *static_cast<const Request*>(ctx);
    std::vector<Entry> table = parse_table(*text);
    const int i = find_mount_point(table, r.root, r.target);
    if (i < 0) {
        // No entry matched: a path that does not exist gives ENOENT, one that exists but is no
        // mount point gives EINVAL.
        struct stat st;
        return fail(lstat(r.target, &st) != 0 ? ENOENT : EINVAL);
    }
    const std::string target = r.root + table[static_cast<size_t>(i)].target;
    const std::string covered = covered_dir(r.root, table[static_cast<size_t>(i)].target);
    // The link must go first: a directory cannot be renamed onto something that is not a
    // directory.
    if (unlink(target.c_str()) != 0 || rename(covered.c_str(), target.c_str()) != 0) return -1;
    table.erase(table.begin() + i);
    *text = format_table(table);
    publish(r.root, table);
    return 0;
}

// Resolved because device_of compares it with the start of realpath results; a root spelled
// through a link would never match. Empty when the variable is unset or names nothing.
std::string phone_root_dir() {
    const char* env = getenv("DEVICE_ROOT");
    return env ? resolved(env) : std::string();
}

// Fills in the root and runs `fn` on the table under its lock. A null target gives EFAULT and a
// missing root EPERM, both before `fn` is called, so attach and detach may rely on having both.
int with_root(Request* r, int (*fn)(std::string*, void*)) {
    r->root = phone_root_dir();
    if (r->root.empty() || r->target == nullptr) return fail(r->target == nullptr ? EFAULT : EPERM);
    return state_update(kName, "table", fn, r);
}

}  // namespace

int mount_attach(const char* source, const char* target, const char* fstype, unsigned long flags, const void*) {
    Request r{"", source, target, fstype, flags};
    const int rc = (flags & (MS_BIND | MS_MOVE)) ? fail(EINVAL) : with_root(&r, attach);
    // Taken before the journal is written, whose file calls may change errno, and put back at the
    // end. Failed calls are journalled too.
    const int err = errno;
    const std::string root = phone_root_dir();
    if (!root.empty())
        journal("mount " + shown_path(root, source) + " " + shown_path(root, target) + " " +
                    (fstype ? fstype : "(none)") + " " + std::to_string(flags),
                rc, err);
    errno = err;
    return rc;
}

int mount_detach(const char* target, int flags) {
    Request r{"", nullptr, target, nullptr, 0};
    // The four accepted flags are only let through: detach does not receive them, so each gives
    // the same plain unmount. Any other bit gives EINVAL.
    const int rc = (flags & ~(MNT_FORCE | MNT_DETACH | MNT_EXPIRE | UMOUNT_NOFOLLOW)) ? fail(EINVAL)
                                                                                      : with_root(&r, detach);
    const int err = errno;
    const std::string root = phone_root_dir();
    if (!root.empty()) journal("umount " + shown_path(root, target) + " " + std::to_string(flags), rc, err);
    errno = err;
    return rc;
}

int mount_publish() {
    const std::string root = phone_root_dir();
    if (root.empty()) return fail(EPERM);
    std::string text;
    // With no table yet, the text stays empty and only the root file system is listed.
    state_get(kName, "table", &text);
    return publish(root, parse_table(text));
}

// `source` must be spelled as attach stored it: the resolved device path, not a link to it.
std::vector<std::string> mount_points_of(const std::string& source) {
    std::string text;
    std::vector<std::string> out;
    if (!state_get(kName, "table", &text)) return out;
    for (const Entry& e : parse_table(text))
        if (e.source == source) out.push_back(e.target);
    return out;
}

namespace {

// Files on a faulty medium that this process opened for writing: the kernel
// would fail or garble their writes. Kept per process, filled at the open.
struct FaultyFile {
    // Device and inode name the file itself, so a write is recognised through any descriptor of
    // it, not just the one seen at the open.
    dev_t dev;
    ino_t ino;
    bool corrupts;  // else its writes fail
};
// Guarded by g_faulty_busy. When all 32 places are taken, further files are not recorded and their
// writes go through as normal.
FaultyFile g_faulty[32];
// Atomic so that medium_write can see 0 without taking the lock. It never goes down.
std::atomic<int> g_faulty_count{0};
std::atomic_flag g_faulty_busy = ATOMIC_FLAG_INIT;

// A spin lock, fit only for short holds: its users scan or fill the array inside it and make no
// system call there.
void lock_faulty() {
    while (g_faulty_busy.test_and_set(std::memory_order_acquire)) {
    }
}
void unlock_faulty() { g_faulty_busy.clear(std::memory_order_release); }

// Writes `n` bytes of `buf` at `offset` (-1: the file position); the count, or -1.
ssize_t raw_write(int fd, const void* buf, size_t n, long long offset) {
    // A plain write moves the file position, while pwrite64 leaves it alone, so the two cases must
    // stay apart.
    if (offset < 0) return syscall(SYS_write, fd, buf, n);
    return syscall(SYS_pwrite64, fd, buf, n, static_cast<off_t>(offset));
}

}  // namespace

void medium_opened(int fd, int flags) {
    if ((flags & O_ACCMODE) == O_RDONLY) return;
    {
        // No medium fails on almost every phone: one look, no allocation.
        const char* env = getenv("DEVICE_ROOT");
        char faults[PATH_MAX];
        if (env == nullptr ||
            snprintf(faults, sizeof faults, "%s/sim/%s/%s", env, kName, kMountFaults) >= static_cast<int>(sizeof faults) ||
            access(faults, F_OK) != 0)
            return;
    }
    std::vector<std::string> lines;
    if (!state_lines(kName, kMountFaults, &lines) || lines.empty()) return;
    const std::string root = phone_root_dir();
    if (root.empty()) return;
    char link[64], target[PATH_MAX];
    // The kernel gives the opened file's path with links resolved, so a file opened through a
    // mount point shows up under the media directory.
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t len = readlink(link, target, sizeof target - 1);
    if (len <= 0) return;
    target[len] = '\0';
    const std::string media = root + "/sim/" + kName + "/media/";
    if (strncmp(target, media.c_str(), media.size()) != 0) return;
    const std::string rest = target + media.size();
    // The first name below the media directory is the node: "mmcblk1p1/a/b" gives "mmcblk1p1".
    const std::string kind = fault_of(rest.substr(0, rest.find('/')));
    if (kind != "write" && kind != "corrupt") return;
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    lock_faulty();
    int i = 0;
    const int count = g_faulty_count.load();
    while (i < count && !(g_faulty[i].dev == st.st_dev && g_faulty[i].ino == st.st_ino)) i++;
    if (i < static_cast<int>(sizeof g_faulty / sizeof g_faulty[0])) {
        // Here `i` is the file's earlier entry, whose kind is renewed, or the first free place.
        // Only a new entry raises the count, and only after it is filled.
        g_faulty[i] = FaultyFile{st.st_dev, st.st_ino, kind == "corrupt"};
        if (i == count) g_faulty_count.store(count + 1);
    }
    unlock_faulty();
}

// False means that nothing was written and the caller must do the write itself. True means the
// write has been dealt with: *result is its return value, with errno set when that is -1.
bool medium_write(int fd, const void* buf, size_t n, long long offset, ssize_t* result) {
    if (g_faulty_count.load(std::memory_order_relaxed) == 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    int kind = -1;
    lock_faulty();
    for (int i = 0; i < g_faulty_count.load(); i++)
        if (g_faulty[i].dev == st.st_dev && g_faulty[i].ino == st.st_ino) kind = g_faulty[i].corrupts ? 1 : 0;
    unlock_faulty();
    if (kind < 0) return false;
    // An empty write succeeds even on a failing medium, and must not go on to the code below,
    // which reads a middle byte.
    if (kind == 0 || n == 0) {
        *result = n == 0 ? 0 : fail(EIO);
        return true;
    }
    // One bit of the middle byte lands wrong; the rest as written.
    const unsigned char* bytes = static_cast<const unsigned char*>(buf);
    // With n = 5, mid is 2: bytes 0 and 1 go out as they are, byte 2 with its bit flipped (0x41
    // becomes 0x51), then bytes 3 and 4. With n = 1 the first part is empty and the only byte is
    // the wrong one.
    const size_t mid = n / 2;
    const unsigned char wrong = static_cast<unsigned char>(bytes[mid] ^ 0x10);
    ssize_t done = mid > 0 ? raw_write(fd, bytes, mid, offset) : 0;
    // Goes on only after a complete first part; otherwise the short count, or -1, is the result,
    // as with an ordinary write.
    if (done == static_cast<ssize_t>(mid)) {
        const ssize_t one = raw_write(fd, &wrong, 1, offset < 0 ? -1 : offset + static_cast<long long>(mid));
        if (one == 1) {
            done += 1;
            if (mid + 1 < n) {
                const ssize_t rest = raw_write(fd, bytes + mid + 1, n - mid - 1,
                                               offset < 0 ? -1 : offset + static_cast<long long>(mid) + 1);
                if (rest > 0) done += rest;
            }
        }
    }
    *result = done;
    return true;
}

}  // namespace sim
