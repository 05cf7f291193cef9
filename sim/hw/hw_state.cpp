/*
 * Gives the simulated hardware modules their common ground: it reads what should fail, fills
 * device headers, appends call records and parses the satellite timeline. The parser accepts only
 * strictly growing times, and the lookup at the end relies on that order.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "common/unique_fd.h"
#include "sim/hw_sim.h"
#include "sim/model.h"

namespace sim {

// Compares whole words, so "light" does not match inside a longer name. Without a readable list
// nothing fails.
bool sensor_fails(const char* name) {
    std::string list;
    if (!state_get(kSensorsModel, "fail", &list)) return false;
    std::istringstream in(list);
    for (std::string word; in >> word;)
        if (word == name) return true;
    return false;
}

SensorService sensor_service_state() {
    std::string state;
    if (!state_get(kSensorsModel, "service", &state)) return SensorService::absent;
    if (state == "on") return SensorService::on;
    // Any word other than "on" and "fail" counts as absent.
    return state == "fail" ? SensorService::fails : SensorService::absent;
}

void hw_device_init(hw_device_t* dev, const hw_module_t* module, int (*close)(hw_device_t*)) {
    dev->tag = HARDWARE_DEVICE_TAG;
    dev->version = 1;
    dev->module = const_cast<hw_module_t*>(module);
    dev->close = close;
}

void hw_record(const char* model, const char* key, const std::string& line) {
    const char* root = getenv("DEVICE_ROOT");
    const std::string dir = std::string(root ? root : "") + "/sim/" + model;
    // The result is not needed: the directory may exist already, and if it cannot be made the open
    // below fails and the line is dropped.
    mkdir(dir.c_str(), 0755);
    unique_fd fd(open_file((dir + "/" + key).c_str(), O_WRONLY | O_APPEND | O_CREAT));
    if (!fd.ok()) return;
    // The newline is joined first so that the line goes out in a single appending write and does
    // not mix with another thread's.
    const std::string text = line + "\n";
    ssize_t n = write(fd.get(), text.data(), text.size());
    (void)n;  // the record is for the tests; the call is answered either way
}

namespace {

bool parse_long(const std::string& s, long lo, long hi, long* v) {
    char* end = nullptr;
    errno = 0;
    *v = strtol(s.c_str(), &end, 10);
    return !s.empty() && errno == 0 && *end == '\0' && *v >= lo && *v <= hi;
}

bool parse_satellite(const std::string& word, Satellite* sat) {
    const size_t colon = word.find(':');
    if (colon == std::string::npos) return false;
    long prn;
    if (!parse_long(word.substr(0, colon), 1, 255, &prn)) return false;
    const std::string snr_text = word.substr(colon + 1);
    char* end = nullptr;
    const float snr = strtof(snr_text.c_str(), &end);
    // The finite test is needed for NaN, which would pass both range comparisons.
    if (snr_text.empty() || *end != '\0' || !std::isfinite(snr) || snr < 0 || snr > 99) return false;
    *sat = {static_cast<int>(prn), snr};
    return true;
}

}  // namespace

bool parse_timeline(const std::string& text, std::vector<TimelineEntry>* out, std::string* why) {
    // Filled aside, so `out` is unchanged when a line is refused.
    std::vector<TimelineEntry> entries;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first;
        if (!(words >> first)) continue;
        TimelineEntry e;
        if (!parse_long(first, 0, 1000000, &e.t)) {
            *why = "not a time in seconds: " + first;
            return false;
        }
        // Equal times are refused too: 10 after 10 is an error.
        if (!entries.empty() && e.t <= entries.back().t) {
            *why = "times must grow: " + line;
            return false;
        }
        // A line with only a time is valid and means no satellites from then on.
        for (std::string word; words >> word;) {
            Satellite s;
            if (!parse_satellite(word, &s)) {
                *why = "not PRN:SNR (PRN 1..255, SNR 0..99): " + word;
                return false;
            }
            if (static_cast<int>(e.satellites.size()) == kMaxSatellites) {
                *why = "more than " + std::to_string(kMaxSatellites) + " satellites: " + line;
                return false;
            }
            e.satellites.push_back(s);
        }
        entries.push_back(std::move(e));
    }
    *out = std::move(entries);
    return true;
}

// With entries at 5 and 20, second 4 gives null, 5 to 19 the first entry and 20 onwards the
// second. The pointer refers into `timeline` and is valid only as long as that vector is
// unchanged.
const TimelineEntry* timeline_at(const std::vector<TimelineEntry>& timeline, long seconds) {
    const TimelineEntry* at = nullptr;
    for (const TimelineEntry& e : timeline)
        if (e.t <= seconds) at = &e;
    return at;
}

}  // namespace sim
