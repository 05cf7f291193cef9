// Phone paths in the commands of the simulated phone's programs (see shell_guard.h).
#include "shell_guard.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "phone_root.h"

namespace simguard {
namespace {

using simroot::phone_root;

// The phone's own trees; any of them on the workstation is the host's.
const char* const kPhoneTrees[] = {"/sys",     "/dev",    "/data",   "/productinfo", "/system",
                                   "/vendor", "/storage", "/sdcard", "/cache",       "/proc"};

// Devices a shell uses for itself; they stand for nothing of the phone.
const char* const kHarmlessDevices[] = {"/dev/null", "/dev/zero",   "/dev/full",    "/dev/tty",
                                        "/dev/random", "/dev/urandom", "/dev/stdin", "/dev/stdout",
                                        "/dev/stderr"};

// Characters after which a path may begin, and at which one ends.
bool is_boundary(char c) { return c == '\0' || strchr(" \t\n\r'\"=:,<>()`;|&\\{}", c) != nullptr; }

// `s` (n bytes) is `prefix` or lies below it.
bool is_under(const char* s, size_t n, const char* prefix) {
    const size_t len = strlen(prefix);
    return n >= len && memcmp(s, prefix, len) == 0 && (n == len || s[len] == '/');
}

bool is_exactly(const char* s, size_t n, const char* name) { return strlen(name) == n && memcmp(s, name, n) == 0; }

// The path that starts at `at` is a redirection target for output: "> P", ">>P", ">| P", "&> 'P'".
bool is_written(const char* text, size_t at) {
    size_t k = at;
    while (k > 0 && strchr(" \t'\"", text[k - 1]) != nullptr) k--;
    if (k > 0 && text[k - 1] == '>') return true;
    return k > 1 && text[k - 1] == '|' && text[k - 2] == '>';
}

bool is_phone_path(const char* s, size_t n, bool written) {
    const char* tree = nullptr;
    for (const char* t : kPhoneTrees)
        if (is_under(s, n, t)) tree = t;
    if (tree == nullptr) return false;
    if (strcmp(tree, "/dev") == 0) {
        for (const char* d : kHarmlessDevices)
            if (is_exactly(s, n, d)) return false;
        return !is_under(s, n, "/dev/fd");
    }
    if (strcmp(tree, "/proc") == 0) {
        // Reading the host's /proc harms nothing; writing it (or its sysctls) would.
        return written || is_under(s, n, "/proc/sys") || is_exactly(s, n, "/proc/sysrq-trigger");
    }
    return true;
}

// The root `root` without its trailing slashes: its length.
size_t root_length(const char* root) {
    size_t len = root ? strlen(root) : 0;
    while (len > 0 && root[len - 1] == '/') len--;
    return len;
}

// As find_phone_path, a path under any of `roots` (null entries skipped) passing.
bool find_outside(const char* text, const char* const roots[], size_t nroots, char* path, size_t len) {
    for (size_t i = 0; text[i] != '\0'; i++) {
        if (text[i] != '/' || (i > 0 && !is_boundary(text[i - 1]))) continue;
        size_t end = i;
        while (!is_boundary(text[end])) end++;
        bool in_root = false;
        for (size_t r = 0; r < nroots && !in_root; r++) {
            const size_t rl = root_length(roots[r]);
            in_root = rl > 0 && end - i >= rl && memcmp(text + i, roots[r], rl) == 0 &&
                      (end - i == rl || text[i + rl] == '/');
        }
        if (in_root) continue;
        // "//data" and "/./data" are "/data".
        size_t p = i;
        for (;;) {
            if (p + 1 < end && text[p + 1] == '/') {
                p++;
            } else if (p + 2 < end && text[p + 1] == '.' && text[p + 2] == '/') {
                p += 2;
            } else {
                break;
            }
        }
        if (!is_phone_path(text + p, end - p, is_written(text, i))) continue;
        if (len > 0) snprintf(path, len, "%.*s", static_cast<int>(end - i), text + i);
        return true;
    }
    return false;
}

// Appends `s` to the record line, escaped as the log store keeps fields.
void append_escaped(char* out, size_t cap, size_t* at, const char* s) {
    for (; *s != '\0' && *at + 3 < cap; s++) {
        const char c = *s;
        if (c == '\\' || c == '\n' || c == '\t') {
            out[(*at)++] = '\\';
            out[(*at)++] = c == '\n' ? 'n' : c == '\t' ? 't' : '\\';
        } else {
            out[(*at)++] = c;
        }
    }
    out[*at] = '\0';
}

void write_all(int fd, const char* data, size_t len) {
    while (len > 0) {
        const ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        len -= static_cast<size_t>(n);
    }
}

// Refuses `call` of `command` for `path`: the log line, errno EPERM, false.
bool refuse(const char* call, const char* command, const char* path) {
    char message[1400];
    snprintf(message, sizeof message,
             "refused %.32s(\"%.700s\"): %.256s is a phone path outside the device root %.256s", call, command, path,
             phone_root());
    log_refusal(message);
    errno = EPERM;
    return false;
}

// The device root as given and as resolved: a path under either is in the tree.
struct Tree {
    const char* roots[2];
    Tree() : roots{phone_root(), simroot::real_phone_root()} {}
    bool find(const char* text, char* path, size_t len) const { return find_outside(text, roots, 2, path, len); }
};

}  // namespace

bool find_phone_path(const char* text, const char* root, char* path, size_t len) {
    const char* roots[1] = {root};
    return text != nullptr && find_outside(text, roots, 1, path, len);
}

bool command_allowed(const char* call, const char* text) {
    char path[PATH_MAX];
    if (phone_root() == nullptr || text == nullptr || !Tree().find(text, path, sizeof path)) return true;
    return refuse(call, text, path);
}

bool argv_allowed(const char* call, const char* file, char* const argv[]) {
    if (phone_root() == nullptr) return true;
    const bool has_args = argv != nullptr && argv[0] != nullptr;
    const Tree tree;
    char path[PATH_MAX];
    bool found = file != nullptr && tree.find(file, path, sizeof path);
    for (size_t i = 1; has_args && !found && argv[i] != nullptr; i++) found = tree.find(argv[i], path, sizeof path);
    if (!found) return true;

    // The command as the log line shows it: the program, then its arguments.
    char command[1024];
    size_t at = static_cast<size_t>(snprintf(command, sizeof command, "%s", file ? file : has_args ? argv[0] : ""));
    for (size_t i = 1; has_args && argv[i] != nullptr && at < sizeof command; i++)
        at += static_cast<size_t>(snprintf(command + at, sizeof command - at, " %s", argv[i]));
    return refuse(call, command, path);
}

bool under_root(const char* path) {
    const char* rroot = simroot::real_phone_root();
    char resolved[PATH_MAX];
    if (rroot == nullptr || path == nullptr) return false;
    if (realpath(path, resolved) == nullptr) {
        // A path that does not exist (yet): its directory decides.
        char dir[PATH_MAX];
        if (snprintf(dir, sizeof dir, "%s", path) >= static_cast<int>(sizeof dir)) return false;
        char* slash = strrchr(dir, '/');
        if (slash == nullptr) {
            snprintf(dir, sizeof dir, ".");
        } else if (slash == dir) {
            dir[1] = '\0';
        } else {
            *slash = '\0';
        }
        if (realpath(dir, resolved) == nullptr) return false;
    }
    const size_t rl = strlen(rroot);
    return strncmp(resolved, rroot, rl) == 0 && (resolved[rl] == '\0' || resolved[rl] == '/');
}

void log_refusal(const char* message) {
    char line[1400];
    int n = snprintf(line, sizeof line, "shellguard: %s\n", message);
    if (n > 0) write_all(STDERR_FILENO, line, strlen(line));

    const char* root = phone_root();
    if (root == nullptr) return;
    // A record of the log store: "<sec>.<nsec> <pid> <tid> <prio> <tag>\t<message>\n", priority error.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    n = snprintf(line, sizeof line, "%lld.%09ld %d %d 6 shellguard\t", static_cast<long long>(ts.tv_sec), ts.tv_nsec,
                 static_cast<int>(getpid()), static_cast<int>(gettid()));
    if (n <= 0 || static_cast<size_t>(n) >= sizeof line) return;
    size_t at = static_cast<size_t>(n);
    append_escaped(line, sizeof line - 1, &at, message);
    line[at++] = '\n';

    char store[PATH_MAX], dir[PATH_MAX];
    snprintf(store, sizeof store, "%.*s/sim/log/main", static_cast<int>(root_length(root)), root);
    int fd = open(store, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        snprintf(dir, sizeof dir, "%.*s/sim", static_cast<int>(root_length(root)), root);
        mkdir(dir, 0755);
        snprintf(dir, sizeof dir, "%.*s/sim/log", static_cast<int>(root_length(root)), root);
        mkdir(dir, 0755);
        fd = open(store, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    if (fd < 0) return;  // standard error has the line
    write_all(fd, line, at);  // one write: records of several processes never interleave
    close(fd);
}

}  // namespace simguard
