// Property stand-in. The store is one file of name=value lines under the
// device root, replaced atomically under a file lock, so several processes can
// use it at once; like the phone's property area it need not survive a power
// loss, so it is not flushed to the disk. Persistent properties are also kept one file each in
// "/data/property", where the property service finds them again at boot.
// "ctl.*" and "sys.powerctl" are requests to init: they go to init's request
// queue.
#include <android/log.h>
#include <cutils/properties.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <utility>

#include "common/device_path.h"
#include "common/file_util.h"
#include "common/io.h"
#include "common/owners.h"
#include "common/unique_fd.h"
#include "platform_host/host.h"

namespace platform_host {
namespace {

const char kTag[] = "properties";

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Names as the phone's property service accepts them.
bool legal_name(const std::string& name) {
    if (name.empty() || name.size() >= PROPERTY_KEY_MAX) return false;
    if (name.front() == '.' || name.back() == '.') return false;
    for (size_t i = 0; i < name.size(); i++) {
        const char c = name[i];
        if (c == '.') {
            if (name[i + 1] == '.') return false;
            continue;
        }
        if (c == '_' || c == '-' || c == '@' || c == ':' || isalnum(static_cast<unsigned char>(c))) continue;
        return false;
    }
    return true;
}

// Exclusive lock over the store for one read-modify-write.
class StoreLock {
public:
    StoreLock() {
        device_path_buf path = device_path(kPropertyLock);
        fd_.reset(open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (!fd_.ok() && make_parent_dirs(path)) fd_.reset(open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (fd_.ok() && flock(fd_.get(), LOCK_EX) != 0) fd_.reset();
    }
    bool ok() const { return fd_.ok(); }

private:
    unique_fd fd_;  // closing it releases the lock
};

// Readers need no lock: the store is only ever replaced whole.
PropertyList load_store() {
    std::string text;
    if (device_root()[0] == '\0') return {};  // no simulated phone: no store
    if (!read_file(device_path(kPropertyStore), &text)) return {};
    return parse_property_store(text);
}

// The parsed store, kept per process while the store file stays the same
// file: the phone's readers look into a shared mapping, and reading and
// parsing the file for each property_get cost more than the caller's work.
// Writers replace the store whole by rename; the cache keeps one byte of its
// file mapped, so that inode cannot be freed and its number handed to a later
// store while it is kept, and a replaced store is a new (device, inode). Size
// and change times also catch a file rewritten in place (tests do). The mapping
// is never read (a file truncated in place would fault): the text is read.
class StoreCache {
public:
    // Never destroyed: property_get may be called while the process exits.
    static StoreCache& instance() {
        static StoreCache* cache = new StoreCache;
        return *cache;
    }

    // Calls fn(props) with the store as it is now, under the cache's lock;
    // false (fn not called) when the store cannot be read.
    template <typename Fn>
    bool with_store(Fn&& fn) {
        if (device_root()[0] == '\0') return false;  // no simulated phone: no store
        const device_path_buf path = device_path(kPropertyStore);
        register_fork_handlers();
        struct stat st;
        const bool present = stat(path, &st) == 0;
        {
            std::lock_guard<std::mutex> hold(mu_);
            if (present && kept_.pin != nullptr && kept_.path == path.c_str() && same_file(st, kept_.id)) {
                fn(static_cast<const PropertyList&>(kept_.props));
                return true;
            }
        }
        // Read and parsed without the lock: parsing may log, and around a fork
        // the log library's lock is taken before this one.
        Snapshot fresh;
        if (!present || !load(path, &fresh)) return false;
        std::lock_guard<std::mutex> hold(mu_);
        kept_.swap(fresh);  // `fresh` now holds the old one and unmaps it
        fn(static_cast<const PropertyList&>(kept_.props));
        return true;
    }

private:
    struct Snapshot {
        Snapshot() = default;
        Snapshot(const Snapshot&) = delete;
        Snapshot& operator=(const Snapshot&) = delete;
        ~Snapshot() {
            if (pin != nullptr) munmap(pin, 1);
        }
        void swap(Snapshot& o) {
            path.swap(o.path);
            std::swap(id, o.id);
            std::swap(pin, o.pin);
            props.swap(o.props);
        }
        std::string path;  // the store this is, "" when nothing is kept
        struct stat id {};
        void* pin = nullptr;  // one byte of the file mapped; none: not kept
        PropertyList props;
    };

    static bool same_time(const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    }
    static bool same_file(const struct stat& a, const struct stat& b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
               same_time(a.st_mtim, b.st_mtim) && same_time(a.st_ctim, b.st_ctim);
    }

    static bool load(const char* path, Snapshot* out) {
        unique_fd fd(open(path, O_RDONLY | O_CLOEXEC));
        std::string text;
        if (!fd.ok() || fstat(fd.get(), &out->id) != 0 || !read_fd(fd.get(), &text)) return false;
        out->props = parse_property_store(text);
        // An empty file cannot be mapped: it is read again at each call.
        if (out->id.st_size > 0) {
            void* pin = mmap(nullptr, 1, PROT_READ, MAP_SHARED, fd.get(), 0);
            if (pin != MAP_FAILED) out->pin = pin;
        }
        out->path = path;
        return true;
    }

    // A child forked while another thread held the lock gets it free.
    static void register_fork_handlers() {
        static std::once_flag once;
        std::call_once(once, [] {
            pthread_atfork([] { instance().mu_.lock(); }, [] { instance().mu_.unlock(); },
                           [] { instance().mu_.unlock(); });
        });
    }

    std::mutex mu_;
    Snapshot kept_;
};

bool save_store(const PropertyList& props) {
    device_path_buf path = device_path(kPropertyStore);
    return make_parent_dirs(path) && replace_file(path, format_property_store(props));
}

const std::string* find(const PropertyList& props, const std::string& name) {
    auto it = std::lower_bound(props.begin(), props.end(), name,
                               [](const auto& p, const std::string& n) { return p.first < n; });
    return (it != props.end() && it->first == name) ? &it->second : nullptr;
}

void put(PropertyList& props, const std::string& name, const std::string& value) {
    auto it = std::lower_bound(props.begin(), props.end(), name,
                               [](const auto& p, const std::string& n) { return p.first < n; });
    if (it != props.end() && it->first == name)
        it->second = value;
    else
        props.insert(it, {name, value});
}

// Init reads its requests one line each: "<name> <value>".
int queue_init_request(const std::string& name, const std::string& value) {
    device_path_buf path = device_path(kInitRequests);
    std::string line = name + " " + escape_field(value) + "\n";
    if (!make_parent_dirs(path)) return -1;
    unique_fd fd(open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.ok() || !write_all(fd.get(), line.data(), line.size())) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot queue %s=%s for init: %s", name.c_str(), value.c_str(),
                            strerror(errno));
        return -1;
    }
    __android_log_print(ANDROID_LOG_DEBUG, kTag, "%s=%s queued for init", name.c_str(), value.c_str());
    return 0;
}

bool save_persistent(const std::string& name, const std::string& value) {
    std::string path = std::string(device_path(kPersistDir)) + "/" + name;
    replace_options durable;
    durable.mode = 0600;
    durable.sync = true;
    return make_parent_dirs(path.c_str()) && replace_file(path.c_str(), value, durable);
}

bool add_prop_file(PropertyList& props, const char* device_file) {
    std::string text;
    if (!read_file(device_path(device_file), &text)) return false;
    size_t start = 0;
    int line_no = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        start = nl == std::string::npos ? text.size() : nl + 1;
        line_no++;
        size_t b = line.find_first_not_of(" \t\r");
        if (b == std::string::npos || line[b] == '#') continue;
        size_t e = line.find_last_not_of(" \t\r");
        line = line.substr(b, e - b + 1);
        size_t eq = line.find('=');
        std::string name = eq == std::string::npos ? line : line.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
        while (!name.empty() && isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
        size_t vb = value.find_first_not_of(" \t");
        value = vb == std::string::npos ? "" : value.substr(vb);
        if (eq == std::string::npos || !legal_name(name) || value.size() >= PROPERTY_VALUE_MAX) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "%s:%d: bad property line skipped", device_file, line_no);
            continue;
        }
        put(props, name, value);
    }
    return true;
}

}  // namespace

PropertyList parse_property_store(const std::string& text) {
    PropertyList props;
    size_t start = 0;
    int line_no = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "property store line %d: unterminated, skipped", line_no + 1);
            break;
        }
        std::string line = text.substr(start, nl - start);
        start = nl + 1;
        line_no++;
        size_t eq = line.find('=');
        std::string value;
        if (eq == std::string::npos || !legal_name(line.substr(0, eq)) || !unescape_field(line.substr(eq + 1), &value) ||
            value.size() >= PROPERTY_VALUE_MAX || value.find('\0') != std::string::npos) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "property store line %d: malformed, skipped", line_no);
            continue;
        }
        put(props, line.substr(0, eq), value);
    }
    return props;
}

std::string format_property_store(const PropertyList& props) {
    std::string out;
    for (const auto& [name, value] : props) out += name + "=" + escape_field(value) + "\n";
    return out;
}

int property_service_boot() {
    if (device_root()[0] == '\0') {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "no DEVICE_ROOT, no property store");
        return -1;
    }
    StoreLock lock;
    if (!lock.ok()) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot lock the property store: %s", strerror(errno));
        return -1;
    }
    PropertyList props;
    add_prop_file(props, "/default.prop");
    add_prop_file(props, "/system/build.prop");

    device_path_buf dir_path = device_path(kPersistDir);
    if (unique_dir dir{opendir(dir_path)}) {
        for (;;) {
            errno = 0;
            struct dirent* e = readdir(dir.get());
            if (e == nullptr) {
                if (errno != 0)
                    __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot list %s: %s", kPersistDir, strerror(errno));
                break;
            }
            std::string name = e->d_name;
            if (!starts_with(name, "persist.")) continue;  // also skips unfinished temporaries
            if (!legal_name(name)) continue;
            std::string value;
            if (!read_file((std::string(dir_path) + "/" + name).c_str(), &value) || value.size() >= PROPERTY_VALUE_MAX) {
                __android_log_print(ANDROID_LOG_ERROR, kTag, "persistent property %s unreadable, skipped", name.c_str());
                continue;
            }
            put(props, name, value);
        }
    }
    if (!save_store(props)) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot write the property store: %s", strerror(errno));
        return -1;
    }
    return 0;
}

}  // namespace platform_host

using namespace platform_host;

extern "C" int property_get(const char* key, char* value, const char* default_value) {
    size_t len = 0;
    bool found = false;
    auto copy = [&](const char* src) {
        len = std::min(strlen(src), static_cast<size_t>(PROPERTY_VALUE_MAX - 1));
        memcpy(value, src, len);
    };
    if (key != nullptr) {
        StoreCache::instance().with_store([&](const PropertyList& props) {
            const std::string* v = find(props, key);
            if (v != nullptr) copy(v->c_str());
            found = v != nullptr;
        });
    }
    if (!found && default_value != nullptr) copy(default_value);
    value[len] = '\0';
    return static_cast<int>(len);
}

extern "C" int property_set(const char* key, const char* value) {
    if (key == nullptr) return -1;
    if (value == nullptr) value = "";
    const std::string name = key;
    if (!legal_name(name) || strlen(value) >= PROPERTY_VALUE_MAX) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "property_set(\"%s\", \"%s\"): invalid name or value", key, value);
        return -1;
    }
    if (device_root()[0] == '\0') {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "property_set(\"%s\"): no DEVICE_ROOT, no property store", key);
        return -1;
    }
    if (starts_with(name, "ctl.")) return queue_init_request(name, value);

    StoreLock lock;
    if (!lock.ok()) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "property_set(\"%s\"): cannot lock the store: %s", key,
                            strerror(errno));
        return -1;
    }
    PropertyList props = load_store();
    if (starts_with(name, "ro.") && find(props, name) != nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "property_set(\"%s\", \"%s\"): read-only property already set",
                            key, value);
        return -1;
    }
    put(props, name, value);
    if (!save_store(props)) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "property_set(\"%s\"): cannot write the store: %s", key,
                            strerror(errno));
        return -1;
    }
    if (starts_with(name, "persist.") && !save_persistent(name, value)) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "property_set(\"%s\"): cannot keep it across boots: %s", key,
                            strerror(errno));
        return -1;
    }
    if (name == "sys.powerctl") return queue_init_request(name, value);
    return 0;
}

namespace {

bool parse_intmax(const char* key, intmax_t lo, intmax_t hi, intmax_t* out) {
    char buf[PROPERTY_VALUE_MAX];
    if (property_get(key, buf, "") <= 0) return false;
    char* end = nullptr;
    errno = 0;
    intmax_t v = strtoimax(buf, &end, 0);
    if (errno != 0 || end == buf || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

}  // namespace

extern "C" int32_t property_get_int32(const char* key, int32_t default_value) {
    intmax_t v;
    return parse_intmax(key, INT32_MIN, INT32_MAX, &v) ? static_cast<int32_t>(v) : default_value;
}

extern "C" int64_t property_get_int64(const char* key, int64_t default_value) {
    intmax_t v;
    return parse_intmax(key, INT64_MIN, INT64_MAX, &v) ? static_cast<int64_t>(v) : default_value;
}

extern "C" int8_t property_get_bool(const char* key, int8_t default_value) {
    char buf[PROPERTY_VALUE_MAX];
    if (property_get(key, buf, "") <= 0) return default_value;
    static const char* const yes[] = {"1", "y", "yes", "on", "true"};
    static const char* const no[] = {"0", "n", "no", "off", "false"};
    for (const char* s : yes)
        if (strcmp(buf, s) == 0) return 1;
    for (const char* s : no)
        if (strcmp(buf, s) == 0) return 0;
    return default_value;
}

extern "C" int property_list(void (*fn)(const char* key, const char* value, void* cookie), void* cookie) {
    std::string text;
    if (device_root()[0] == '\0' || !read_file(device_path(kPropertyStore), &text)) return -1;
    for (const auto& [name, value] : parse_property_store(text)) fn(name.c_str(), value.c_str(), cookie);
    return 0;
}
