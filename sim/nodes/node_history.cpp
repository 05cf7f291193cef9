#include "node_history.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "common/device_path.h"
#include "common/io.h"
#include "common/unique_fd.h"

namespace simnodes {
namespace {

long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Takes what was written into a node and empties it; "" when nothing was.
std::string take(const std::string& host_path, const char* who) {
    unique_fd fd(open(host_path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.ok()) return "";
    std::string data;
    char buf[256];
    ssize_t n;
    while ((n = read(fd.get(), buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
    if (!data.empty() && ftruncate(fd.get(), 0) != 0) fprintf(stderr, "%s: cannot empty %s\n", who, host_path.c_str());
    return data;
}

}  // namespace

int watch(const std::vector<std::string>& nodes, const char* history_file, const char* ready, const char* who) {
    unique_fd in(inotify_init1(IN_CLOEXEC));
    if (!in.ok()) {
        fprintf(stderr, "%s: inotify: %s\n", who, strerror(errno));
        return -1;
    }
    std::map<int, std::string> by_watch;
    for (const std::string& node : nodes) {
        const std::string host = device_path(node.c_str()).c_str();
        int wd = inotify_add_watch(in.get(), host.c_str(), IN_CLOSE_WRITE);
        if (wd < 0) {
            fprintf(stderr, "%s: cannot watch %s: %s\n", who, node.c_str(), strerror(errno));
            return -1;
        }
        by_watch[wd] = node;
        take(host, who);  // what was there before is no write of the program
    }
    const std::string history = device_path(history_file).c_str();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(history).parent_path(), ec);
    if (ec) {
        fprintf(stderr, "%s: cannot make the directory of %s\n", who, history_file);
        return -1;
    }
    unique_fd(open(device_path(ready), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));

    char buf[4096];
    for (;;) {
        ssize_t n = read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fprintf(stderr, "%s: inotify read: %s\n", who, strerror(errno));
            return -1;
        }
        for (ssize_t off = 0; off < n;) {
            inotify_event ev;
            memcpy(&ev, buf + off, sizeof ev);
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev.len);
            auto it = by_watch.find(ev.wd);
            if (it == by_watch.end()) continue;
            const std::string value = take(device_path(it->second.c_str()).c_str(), who);
            if (value.empty()) continue;
            char line[512];
            snprintf(line, sizeof line, "%lld %s %s\n", now_ms(), it->second.c_str(), value.c_str());
            unique_fd h(open(history.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
            if (!h.ok() || !write_all(h.get(), line, strlen(line))) fprintf(stderr, "%s: cannot keep %s", who, line);
        }
    }
}

std::vector<Write> history(const char* history_file, const std::string& node) {
    std::vector<Write> out;
    FILE* f = fopen(device_path(history_file), "re");
    if (f == nullptr) return out;
    char line[512];
    while (fgets(line, sizeof line, f)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        const size_t a = s.find(' ');
        const size_t b = a == std::string::npos ? a : s.find(' ', a + 1);
        if (b == std::string::npos) continue;
        Write w{atoll(s.substr(0, a).c_str()), s.substr(a + 1, b - a - 1), s.substr(b + 1)};
        if (node.empty() || w.node == node) out.push_back(w);
    }
    fclose(f);
    return out;
}

}  // namespace simnodes
