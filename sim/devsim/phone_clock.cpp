#include "phone_clock.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/device_path.h"
#include "common/file_util.h"
#include "common/io.h"
#include "common/unique_fd.h"
#include "sim/time_scale.h"

namespace devsim {
namespace {

// The stored "<scale> <epoch>", false when there is none or it is malformed.
bool read_stored(const std::string& file, double* scale, sim::TimeEpoch* epoch) {
    unique_fd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return false;
    char buf[256];
    const ssize_t n = read(fd.get(), buf, sizeof buf - 1);
    if (n <= 0) return false;
    buf[n] = '\0';
    if (buf[n - 1] == '\n') buf[n - 1] = '\0';
    char* rest = nullptr;
    *scale = strtod(buf, &rest);
    return rest != buf && *rest == ' ' && sim::parse_time_epoch(rest + 1, epoch);
}

// Stores a new epoch from now: made beside the file, then linked in place when
// there is none (so of two programs started together one epoch wins and the
// other reads it) or renamed over one of another scale.
bool store_new(const std::string& file, double scale, bool replace) {
    sim::TimeEpoch epoch{};
    for (int i = 0; i < sim::kTimeBases; i++) {
        timespec ts{};
        clock_gettime(sim::kTimeBaseClock[i], &ts);
        epoch.ns[i] = sim::timespec_ns(ts);
    }
    char text[256];
    const int len = snprintf(text, sizeof text, "%.17g ", scale);
    const int more = sim::format_time_epoch(epoch, text + len, sizeof text - static_cast<size_t>(len) - 1);
    const size_t total = static_cast<size_t>(len + more);
    text[total] = '\n';
    const std::string tmp = file + "." + std::to_string(getpid());
    unique_fd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    bool ok = fd.ok() && write_all(fd.get(), text, total + 1);
    fd.reset();
    if (ok) ok = replace ? rename(tmp.c_str(), file.c_str()) == 0 : (link(tmp.c_str(), file.c_str()) == 0 || errno == EEXIST);
    const int saved = errno;
    unlink(tmp.c_str());
    errno = saved;
    return ok;
}

}  // namespace

int pass_time_epoch() {
    const double scale = sim::time_scale();
    if (scale == 1.0 || getenv(sim::kTimeEpochEnv) != nullptr) return 0;
    const std::string file = device_path(sim::kTimeEpochFile).c_str();
    make_parent_dirs(file.c_str());  // a tree devsim init never laid out too
    double stored = 0;
    sim::TimeEpoch epoch{};
    for (int attempt = 0; attempt < 2; attempt++) {
        const bool have = read_stored(file, &stored, &epoch);
        if (have && stored == scale) {
            char text[128];
            sim::format_time_epoch(epoch, text, sizeof text);
            setenv(sim::kTimeEpochEnv, text, 1);
            return 0;
        }
        // One of another scale, or malformed, is replaced.
        if (!store_new(file, scale, have || access(file.c_str(), F_OK) == 0)) break;
    }
    fprintf(stderr, "devsim: cannot keep the phone's time epoch in %s: %s\n", file.c_str(), strerror(errno));
    return -1;
}

int forget_time_epoch() {
    if (unlink(device_path(sim::kTimeEpochFile).c_str()) == 0 || errno == ENOENT) return 0;
    fprintf(stderr, "devsim: cannot remove %s: %s\n", device_path(sim::kTimeEpochFile).c_str(), strerror(errno));
    return -1;
}

}  // namespace devsim
