/*
 * Turns text profiles into timed temperature writes to a sensor file, and holds the node table
 * that the header's inline helpers work on. parse_segment makes one Segment of each piece of text;
 * play then takes them in order, carrying the current value, the noise amplitude and the profile
 * time from one to the next. Each reading goes out through set_temperature, and the first failed
 * write ends the run with -1. Waits are counted from a single start time, so a slow write delays
 * its own step but not the whole profile.
 */
#include "thermal_sim.h"

#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/device_path.h"
#include "common/file_util.h"

namespace thermalsim {
namespace {

// The rows marked true are the throttling nodes, whose writes are recorded in the file kTable
// names; the others are sensor files with a reading or a type.
const Node kNodes[] = {
    {"cpu", "/sys/class/thermal/thermal_zone0/temp", "35000", false},
    {"cpu-type", "/sys/class/thermal/thermal_zone0/type", "cpu", false},
    {"battery", "/sys/class/thermal/thermal_zone1/temp", "30000", false},
    {"battery-type", "/sys/class/thermal/thermal_zone1/type", "battery", false},
    {"cpufreq", "/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq", "", true},
    {"charge", "/sys/class/power_supply/battery/constant_charge_current_max", "", true},
};

const simnodes::NodeTable kTable = {"thermalsim", "/sim/thermal/writes", kNodes, std::size(kNodes)};

bool parse_long(const std::string& s, long* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    // strtol reports overflow only through errno and leaves it alone on success, so an old ERANGE
    // would refuse a good number.
    errno = 0;
    long v = strtol(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *out = v;
    return true;
}

bool parse_seconds(const std::string& s, double* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    double v = strtod(s.c_str(), &end);
    // strtod also reads "inf" and "nan" and turns an overflow into infinity; the finite check
    // refuses all three, so no endless wait gets into a profile.
    if (*end != '\0' || !std::isfinite(v) || v < 0) return false;
    *out = v;
    return true;
}

// Sleeps until `seconds` after `start` on the phone's monotonic clock (faster
// than real inside a phone with DEVSIM_TIME_SCALE), so steps never drift.
void sleep_until(const timespec& start, double seconds) {
    const double whole = std::floor(seconds);
    timespec at = start;
    at.tv_sec += static_cast<time_t>(whole);
    at.tv_nsec += static_cast<long>((seconds - whole) * 1e9);
    // Both parts are below one second, so one carry is enough: 0.7 s plus 1.5 s gives 1.2e9 ns,
    // which becomes 2 s and 2e8 ns. clock_nanosleep refuses a nanosecond field of 1e9 or more.
    if (at.tv_nsec >= 1000000000) {
        at.tv_sec++;
        at.tv_nsec -= 1000000000;
    }
    // The target is absolute, so a sleep cut short by a signal resumes with the same time, and a
    // time already past returns at once.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

}  // namespace

const simnodes::NodeTable& default_nodes() { return kTable; }

int set_temperature(const std::string& path, long value) {
    const device_path_buf host = device_path(path.c_str());
    if (host.path[0] == '\0' || !make_parent_dirs(host)) {
        fprintf(stderr, "thermalsim: bad sensor path %s\n", path.c_str());
        return -1;
    }
    if (!replace_file(host, std::to_string(value) + "\n")) {
        fprintf(stderr, "thermalsim: cannot write %s: %s\n", path.c_str(), strerror(errno));
        return -1;
    }
    return 0;
}

bool parse_segment(const std::string& text, Segment* out, std::string* error) {
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
        // Empty fields are kept, so "step:" gives "step" and "", which the number parser refuses.
        // At least one field is pushed even for an empty text, so f[0] exists.
        size_t colon = text.find(':', start);
        f.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    Segment s{};
    bool ok = false;
    if (f.size() == 1) {
        s.kind = Segment::Step;
        ok = parse_long(f[0], &s.value);
    } else if (f[0] == "step" && f.size() == 2) {
        s.kind = Segment::Step;
        ok = parse_long(f[1], &s.value);
    } else if (f[0] == "ramp" && f.size() == 3) {
        s.kind = Segment::Ramp;
        ok = parse_long(f[1], &s.value) && parse_seconds(f[2], &s.seconds);
    } else if (f[0] == "hold" && f.size() == 2) {
        s.kind = Segment::Hold;
        ok = parse_seconds(f[1], &s.seconds);
    } else if (f[0] == "noise" && f.size() == 2) {
        s.kind = Segment::Noise;
        ok = parse_long(f[1], &s.value) && s.value >= 0;
    }
    if (!ok) {
        *error = "bad profile piece \"" + text +
                 "\" (TEMP, step:TEMP, ramp:TEMP:SECONDS, hold:SECONDS or noise:AMPLITUDE)";
        return false;
    }
    *out = s;
    return true;
}

int play(const std::string& path, const std::vector<Segment>& segments, long start, int tick_ms, unsigned seed) {
    const double tick = tick_ms / 1000.0;
    long value = start, noise = 0;
    timespec t0{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    double at = 0;  // seconds of the profile played
    auto emit = [&](long v) {
        seed = seed * 1103515245u + 12345u;  // a fixed sequence, so a run can be repeated
        // With noise 500 the remainder runs from 0 to 1000 and the jitter from -500 to 500. It is
        // added only to what is written, not to value, so it does not build up.
        const long jitter = noise > 0 ? static_cast<long>((seed >> 8) % static_cast<unsigned>(2 * noise + 1)) - noise : 0;
        return set_temperature(path, v + jitter);
    };
    for (const Segment& s : segments) {
        switch (s.kind) {
            case Segment::Noise:
                noise = s.value;
                break;
            case Segment::Step:
                value = s.value;
                if (emit(value) != 0) return -1;
                break;
            case Segment::Ramp:
            case Segment::Hold: {
                const long from = value;
                const long to = s.kind == Segment::Ramp ? s.value : value;
                // The piece is split into equal steps near the tick: 1 s at 300 ms is 3.33, so 3
                // steps of a third of a second. The minimum of 1 makes a ramp of 0 seconds still
                // write its target.
                const int steps = std::max(1, static_cast<int>(std::lround(s.seconds / tick)));
                for (int i = 1; i <= steps; i++) {
                    sleep_until(t0, at + s.seconds * i / steps);
                    // A ramp from 35000 to 75000 in 30 steps writes 55000 at step 15 and exactly
                    // 75000 at the last. A hold has the same start and target, so it rewrites one
                    // value with new jitter.
                    value = from + static_cast<long>(std::lround(static_cast<double>(to - from) * i / steps));
                    if (emit(value) != 0) return -1;
                }
                at += s.seconds;
                break;
            }
        }
    }
    return 0;
}

}  // namespace thermalsim
