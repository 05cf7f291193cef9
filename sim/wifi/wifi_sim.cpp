/*
 * Converts access points between three text forms: the comma-separated argument, the tab-separated
 * lines kept in model state, and the table sent as scan results. set_access_points() writes the
 * fields in the order from_fields() takes them back, so the two must change together.
 */
#include "wifi_sim.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "sim/model.h"

namespace wifisim {
namespace {

bool parse_int(const std::string& s, int* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long v = strtol(s.c_str(), &end, 10);
    // strtol reports overflow through errno and leaves it alone on success, hence the reset above;
    // the INT bounds matter where long is wider than int.
    if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
    *out = static_cast<int>(v);
    return true;
}

bool from_fields(const std::vector<std::string>& f, AccessPoint* ap) {
    if (f.size() < 4 || !parse_int(f[1], &ap->frequency) || !parse_int(f[2], &ap->level)) return false;
    ap->bssid = f[0];
    ap->flags = f[3];
    ap->ssid = f.size() > 4 ? f[4] : "";
    return true;
}

}  // namespace

bool parse_access_point(const std::string& arg, AccessPoint* ap, std::string* why) {
    // Tab and newline delimit the stored fields and lines, so one inside an SSID would break up
    // its record.
    if (arg.find_first_of("\t\n") != std::string::npos) {
        *why = "no tab or newline in an access point";
        return false;
    }
    // Each search depends on the one before: npos + 1 wraps to 0 and would find the first comma
    // again.
    const size_t c1 = arg.find(','), c2 = c1 == std::string::npos ? c1 : arg.find(',', c1 + 1),
                 c3 = c2 == std::string::npos ? c2 : arg.find(',', c2 + 1);
    if (c3 == std::string::npos) {
        *why = "an access point is BSSID,FREQUENCY,LEVEL,SSID: " + arg;
        return false;
    }
    ap->bssid = arg.substr(0, c1);
    // "aa,2412,-60,my,net" has c3 = 11, so the SSID is "my,net".
    ap->ssid = arg.substr(c3 + 1);
    if (ap->bssid.empty() || !parse_int(arg.substr(c1 + 1, c2 - c1 - 1), &ap->frequency) ||
        !parse_int(arg.substr(c2 + 1, c3 - c2 - 1), &ap->level)) {
        *why = "a BSSID and two decimal numbers: " + arg;
        return false;
    }
    return true;
}

std::vector<AccessPoint> access_points() { return sim::state_records(kModel, "aps", kDefaultAccessPoint, from_fields); }

bool set_access_points(const std::vector<AccessPoint>& aps) {
    std::string text;
    for (const AccessPoint& ap : aps)
        text += ap.bssid + "\t" + std::to_string(ap.frequency) + "\t" + std::to_string(ap.level) + "\t" + ap.flags + "\t" +
                ap.ssid + "\n";
    return sim::state_set(kModel, "aps", text);
}

std::string scan_results(const std::vector<AccessPoint>& aps, size_t limit) {
    std::string out = "bssid / frequency / signal level / flags / ssid\n";
    for (const AccessPoint& ap : aps) {
        const std::string line = ap.bssid + "\t" + std::to_string(ap.frequency) + "\t" + std::to_string(ap.level) +
                                 "\t" + ap.flags + "\t" + ap.ssid + "\n";
        // Stops at the first line that does not fit, even if a shorter one follows.
        if (out.size() + line.size() > limit) break;
        out += line;
    }
    return out;
}

std::vector<std::string> journal(const std::string& prefix) {
    return sim::state_lines_with(kModel, "received", prefix);
}

}  // namespace wifisim
