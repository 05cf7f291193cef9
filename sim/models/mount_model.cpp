// The mount model (sim/mount_model.h). Runs inside the simulated programs:
// plain system calls, results in return values and errno.
#include "sim/mount_model.h"

#include <limits.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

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

const char kName[] = "mount";

int fail(int err) {
    errno = err;
    return -1;
}

struct Entry {
    std::string source, target, fstype, flags;  // device paths; flags in decimal
};

std::vector<Entry> parse_table(const std::string& text) {
    std::vector<Entry> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(at, nl - at);
        at = nl + 1;
        Entry e;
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

std::string resolved(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The device path of host path `host` under `root` ("" when outside).
std::string device_of(const std::string& host, const std::string& root) {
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
    if (base == "." || base == ".." || base.empty()) return resolved(path);
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string d = resolved(dir);
    if (d.empty()) return "";
    return (d == "/" ? "" : d) + "/" + base;
}

// The entry whose mount point `path` names, through links to it; -1 if none.
int find_mount_point(const std::vector<Entry>& table, const std::string& root, const char* path) {
    std::string at = resolve_dir_of(path);
    for (int hop = 0; hop < 8 && !at.empty(); hop++) {
        const std::string dev = device_of(at, root);
        for (size_t i = 0; i < table.size(); i++)
            if (!dev.empty() && table[i].target == dev) return static_cast<int>(i);
        char link[PATH_MAX];
        const ssize_t n = readlink(at.c_str(), link, sizeof link - 1);
        if (n <= 0) break;
        link[n] = '\0';
        at = link[0] == '/' ? resolve_dir_of(link) : resolve_dir_of(at.substr(0, at.rfind('/') + 1) + link);
    }
    return -1;
}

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

struct Request {
    std::string root;
    const char* source;
    const char* target;
    const char* fstype;
    unsigned long flags;
};

int attach(std::string* text, void* ctx) {
    const Request& r = *static_cast<const Request*>(ctx);
    std::vector<Entry> table = parse_table(*text);
    const int existing = find_mount_point(table, r.root, r.target);
    if (r.flags & MS_REMOUNT) {
        if (existing < 0) return fail(EINVAL);
        table[static_cast<size_t>(existing)].flags = std::to_string(r.flags & ~static_cast<unsigned long>(MS_REMOUNT));
        *text = format_table(table);
        return 0;
    }
    if (r.fstype == nullptr || r.fstype[0] == '\0') return fail(ENODEV);
    if (r.source == nullptr) return fail(EINVAL);
    const std::string source = resolved(r.source);
    if (source.empty()) return -1;  // ENOENT, ENOTDIR, ... as realpath found it
    struct stat st;
    const std::string source_dev = device_of(source, r.root);
    if (source_dev.compare(0, 11, "/dev/block/") != 0 || stat(source.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return fail(ENOTBLK);
    if (existing >= 0) return fail(EBUSY);
    const std::string target = resolved(r.target);
    if (target.empty()) return -1;
    const std::string media_root = r.root + "/sim/" + kName + "/media/";
    if (target.compare(0, media_root.size(), media_root) == 0) return fail(EBUSY);  // a medium's own files
    if (stat(target.c_str(), &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
    const std::string target_dev = device_of(target, r.root);
    if (target_dev.empty() || target_dev == "/") return fail(EPERM);
    for (const Entry& e : table)
        if (e.source == source_dev) return fail(EBUSY);

    const std::string media = media_root + source_dev.substr(source_dev.rfind('/') + 1);
    const std::string covered = covered_dir(r.root, target_dev);
    make_dirs(media);
    make_dirs(covered.substr(0, covered.rfind('/')));
    if (rename(target.c_str(), covered.c_str()) != 0) return -1;
    if (symlink(media.c_str(), target.c_str()) != 0) {
        const int err = errno;
        rename(covered.c_str(), target.c_str());
        return fail(err);
    }
    unsigned long flags = r.flags;
    if ((flags & MS_MGC_MSK) == MS_MGC_VAL) flags &= ~static_cast<unsigned long>(MS_MGC_MSK);
    table.push_back(Entry{source_dev, target_dev, r.fstype, std::to_string(flags)});
    *text = format_table(table);
    return 0;
}

int detach(std::string* text, void* ctx) {
    const Request& r = *static_cast<const Request*>(ctx);
    std::vector<Entry> table = parse_table(*text);
    const int i = find_mount_point(table, r.root, r.target);
    if (i < 0) {
        struct stat st;
        return fail(lstat(r.target, &st) != 0 ? ENOENT : EINVAL);
    }
    const std::string target = r.root + table[static_cast<size_t>(i)].target;
    const std::string covered = covered_dir(r.root, table[static_cast<size_t>(i)].target);
    if (unlink(target.c_str()) != 0 || rename(covered.c_str(), target.c_str()) != 0) return -1;
    table.erase(table.begin() + i);
    *text = format_table(table);
    return 0;
}

int with_root(Request* r, int (*fn)(std::string*, void*)) {
    const char* env = getenv("DEVICE_ROOT");
    r->root = env ? resolved(env) : std::string();
    if (r->root.empty() || r->target == nullptr) return fail(r->target == nullptr ? EFAULT : EPERM);
    return state_update(kName, "table", fn, r);
}

}  // namespace

int mount_attach(const char* source, const char* target, const char* fstype, unsigned long flags, const void*) {
    if (flags & (MS_BIND | MS_MOVE)) return fail(EINVAL);
    Request r{"", source, target, fstype, flags};
    return with_root(&r, attach);
}

int mount_detach(const char* target, int flags) {
    if (flags & ~(MNT_FORCE | MNT_DETACH | MNT_EXPIRE | UMOUNT_NOFOLLOW)) return fail(EINVAL);
    Request r{"", nullptr, target, nullptr, 0};
    return with_root(&r, detach);
}

}  // namespace sim
