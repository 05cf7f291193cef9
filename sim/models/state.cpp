// Model state files. Models run inside the simulated programs, so this code
// keeps to plain system calls and reports nothing but its return values.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/unique_fd.h"
#include "sim/model.h"

namespace sim {
namespace {

std::string state_dir(const char* model) {
    const char* root = getenv("DEVICE_ROOT");
    return std::string(root ? root : "") + "/sim/" + model;
}

bool read_fd(int fd, std::string* out) {
    out->clear();
    char buf[256];
    for (;;) {
        // Reads at the length gathered so far, so it starts at the beginning of the file wherever
        // the file position is.
        ssize_t n = pread(fd, buf, sizeof buf, static_cast<off_t>(out->size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out->append(buf, static_cast<size_t>(n));
    }
}

bool write_fd(int fd, const std::string& data) {
    // Emptied first, or a shorter value would keep the tail of the old one: "7" over "100" would
    // read "700".
    if (ftruncate(fd, 0) != 0) return false;
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = pwrite(fd, data.data() + off, data.size() - off, static_cast<off_t>(off));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

int open_state(const char* model, const char* key, int flags) {
    std::string dir = state_dir(model);
    std::string path = dir + "/" + key;
    int fd = open_file(path.c_str(), flags);
    // The directories are made only when a writer finds them missing; a read never creates
    // anything. The mkdir results are ignored, as another process may have made them meanwhile,
    // and the second open decides.
    if (fd < 0 && (flags & O_CREAT) && errno == ENOENT) {
        mkdir((std::string(getenv("DEVICE_ROOT") ? getenv("DEVICE_ROOT") : "") + "/sim").c_str(), 0755);
        mkdir(dir.c_str(), 0755);
        fd = open_file(path.c_str(), flags);
    }
    return fd;
}

}  // namespace

// Inside the preload library the C library's open is the library's own hook.
int open_file(const char* path, int flags) {
    // The mode matters only with O_CREAT. O_CLOEXEC keeps state descriptors, and the locks held
    // through them, from passing to a program started by exec.
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags | O_CLOEXEC, 0644));
}

// Trailing newlines and spaces are cut, so a value written with echo compares equal to the bare
// word. When the file cannot be opened, *value is left alone. Closing the descriptor at the end of
// the block releases the lock.
bool state_get(const char* model, const char* key, std::string* value) {
    bool ok;
    {
        unique_fd fd(open_state(model, key, O_RDONLY));
        if (!fd.ok()) return false;
        flock(fd.get(), LOCK_SH);
        ok = read_fd(fd.get(), value);
    }
    while (ok && !value->empty() && (value->back() == '\n' || value->back() == ' ')) value->pop_back();
    return ok;
}

long state_get_long(const char* model, const char* key, long fallback) {
    std::string s;
    if (!state_get(model, key, &s) || s.empty()) return fallback;
    char* end = nullptr;
    errno = 0;
    // Base 0 takes "0x10" as 16 and "010" as 8. Text after the number, as in "12ab", gives the
    // fallback.
    long v = strtol(s.c_str(), &end, 0);
    return (errno == 0 && *end == '\0') ? v : fallback;
}

bool state_set(const char* model, const char* key, const std::string& value) {
    // Opened without O_TRUNC on purpose: the file is emptied only under the lock, so a reader that
    // holds it never finds the value half replaced.
    unique_fd fd(open_state(model, key, O_RDWR | O_CREAT));
    if (!fd.ok()) return false;
    flock(fd.get(), LOCK_EX);
    return write_fd(fd.get(), value);
}

// Returns the new value, counting from 0 when there is none. The lock covers both read and write,
// so two processes adding 1 get different numbers. 0 is also the answer when the file cannot be
// opened.
long state_add(const char* model, const char* key, long delta) {
    unique_fd fd(open_state(model, key, O_RDWR | O_CREAT));
    if (!fd.ok()) return 0;
    flock(fd.get(), LOCK_EX);
    std::string s;
    long v = 0;
    if (read_fd(fd.get(), &s) && !s.empty()) v = strtol(s.c_str(), nullptr, 0);
    v += delta;
    write_fd(fd.get(), std::to_string(v));
    return v;
}

// Runs `fn` on the value with the file locked from read to write. `fn` must not use these
// functions on the same key: they open the file anew, and flock would wait for the lock held here.
int state_update(const char* model, const char* key, int (*fn)(std::string* value, void* ctx), void* ctx) {
    unique_fd fd(open_state(model, key, O_RDWR | O_CREAT));
    if (!fd.ok()) return -1;
    flock(fd.get(), LOCK_EX);
    std::string value;
    int rc = -1;
    if (read_fd(fd.get(), &value)) {
        const std::string before = value;
        rc = fn(&value, ctx);
        const int saved = errno;
        // Written only when `fn` returned 0 and changed the value. The caller sees errno as `fn`
        // left it, unless the write itself failed.
        if (rc == 0 && value != before && !write_fd(fd.get(), value)) rc = -1;
        else errno = saved;
    }
    return rc;
}

bool state_append(const char* model, const char* key, const std::string& line) {
    // With O_APPEND and a single write, lines from several processes do not overwrite each other.
    unique_fd fd(open_state(model, key, O_WRONLY | O_CREAT | O_APPEND));
    if (!fd.ok()) return false;
    flock(fd.get(), LOCK_EX);
    const std::string text = line + "\n";
    return write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool state_lines(const char* model, const char* key, std::vector<std::string>* lines) {
    std::string text;
    lines->clear();
    if (!state_get(model, key, &text)) return false;
    for (size_t at = 0; at < text.size();) {
        // With no newline left, find gives npos and min turns it into the end of the text. Blank
        // lines in the middle are kept; empty text gives no lines.
        const size_t nl = std::min(text.find('\n', at), text.size());
        lines->push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return true;
}

std::vector<std::string> state_lines_with(const char* model, const char* key, const std::string& prefix) {
    std::vector<std::string> lines, out;
    state_lines(model, key, &lines);
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    return out;
}

// Empty fields are kept: "a", two tabs and "b" give three fields, and an empty line gives one
// empty field.
std::vector<std::string> tab_fields(const std::string& line) {
    std::vector<std::string> fields;
    for (size_t at = 0;;) {
        const size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) return fields;
        at = tab + 1;
    }
}

// `lo` and `hi` must lie within int, as the value is narrowed after the range test.
bool parse_int(const std::string& s, long lo, long hi, int* out) {
    char* end = nullptr;
    errno = 0;
    const long v = strtol(s.c_str(), &end, 10);
    if (s.empty() || errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = static_cast<int>(v);
    return true;
}

std::string hex_bytes(const void* data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    const auto* p = static_cast<const unsigned char*>(data);
    std::string s;
    for (size_t i = 0; i < n; i++) {
        // High half first: 0x4f gives "4f".
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

}  // namespace sim
