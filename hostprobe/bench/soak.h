// A soak of the PC link: mixed requests from the line's PC through the
// engineering service stand-in to hostprobe, each answer checked against
// what the daemon must answer. Used by the soak program and its short e2e run.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hpsoak {

// The engineering service and hostprobe running in a phone tree (DEVICE_ROOT
// names it), each in a process group of its own; both killed at the end.
class Link {
public:
    Link() = default;
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Starts both and waits until the service has taken the daemon's greeting.
    bool start(const std::string& root, std::string* why);
    pid_t engservice() const { return engservice_; }
    pid_t hostprobe() const { return hostprobe_; }

private:
    pid_t engservice_ = -1;
    pid_t hostprobe_ = -1;
};

struct Options {
    long requests = 100000;
    uint32_t seed = 19;
    // The first request switches the debug-log file on, and no later one off.
    bool debug_log = true;
    // Progress lines on standard error every this many requests (0: none).
    long progress_every = 0;
};

struct Figures {
    long requests = 0;
    long valid = 0, random = 0, short_ones = 0, cut = 0, oversized = 0, megabyte = 0;
    long wrong = 0;
    std::vector<std::string> first_wrong;  // the first few, described
    long long longest_ms = 0;              // the longest request, from connect to its reply
    long longest_at = -1;
    double seconds = 0;
    // Resident sizes in KiB: after the warm-up (request 1000 or the first
    // tenth) and at the end; the largest seen between.
    long rss_hostprobe_start = 0, rss_hostprobe_end = 0, rss_hostprobe_max = 0;
    long rss_engservice_start = 0, rss_engservice_end = 0, rss_engservice_max = 0;
};

// Runs the soak against `link` (its phone tree is DEVICE_ROOT).
void run(const Link& link, const Options& opt, Figures* out);

// Resident size of a process in KiB, or -1.
long rss_kib(pid_t pid);

}  // namespace hpsoak
