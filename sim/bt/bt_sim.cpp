/*
 * Turns Bluetooth devices into text and back, and keeps the device list and the journal in the
 * model state. Two text forms share the same address and RSSI checks: the comma form that
 * parse_device takes, and the tab-separated records that set_devices writes and from_fields reads
 * back. Tabs and newlines separate those records and are not escaped, so names must not contain
 * them; parse_device refuses them for that reason.
 */
#include "bt_sim.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "sim/model.h"

namespace btsim {
namespace {

bool parse_rssi(const std::string& s, int* out) {
    char* end = nullptr;
    errno = 0;
    const long v = strtol(s.c_str(), &end, 10);
    // strtol reports overflow through errno alone, which is why it is cleared first.
    if (s.empty() || errno != 0 || *end != '\0' || v < -128 || v > 127) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

bool parse_address(const std::string& text, uint8_t out[6]) {
    // Six pairs and five colons make 17 characters, so the indexing below stays in range.
    if (text.size() != 17) return false;
    for (int i = 0; i < 6; i++) {
        const std::string pair = text.substr(static_cast<size_t>(3 * i), 2);
        char* end = nullptr;
        const long v = strtol(pair.c_str(), &end, 16);
        // strtol would take a leading space or sign, as in "+1", so the first character must be a
        // hex digit itself. On failure, bytes already parsed remain in `out`.
        if (*end != '\0' || !isxdigit(static_cast<unsigned char>(pair[0])) || (i < 5 && text[static_cast<size_t>(3 * i + 2)] != ':'))
            return false;
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

std::string format_address(const uint8_t a[6]) {
    char text[18];
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
}

bool parse_device(const std::string& arg, Device* dev, std::string* why) {
    const size_t c1 = arg.find(','), c2 = c1 == std::string::npos ? c1 : arg.find(',', c1 + 1);
    if (arg.find_first_of("\t\n") != std::string::npos || c2 == std::string::npos) {
        *why = "a device is ADDRESS,RSSI,NAME (no tab or newline): " + arg;
        return false;
    }
    if (!parse_address(arg.substr(0, c1), dev->address) || !parse_rssi(arg.substr(c1 + 1, c2 - c1 - 1), &dev->rssi)) {
        *why = "an address AA:BB:CC:DD:EE:FF and an RSSI -128..127: " + arg;
        return false;
    }
    dev->name = arg.substr(c2 + 1);
    return true;
}

namespace {

bool from_fields(const std::vector<std::string>& f, Device* d) {
    // The name may be missing; the address and RSSI may not.
    if (f.size() < 2 || !parse_address(f[0], d->address) || !parse_rssi(f[1], &d->rssi)) return false;
    d->name = f.size() > 2 ? f[2] : "";
    return true;
}

}  // namespace

std::vector<Device> devices() { return sim::state_records(kModel, "devices", kDefaultDevice, from_fields); }

bool set_devices(const std::vector<Device>& list) {
    std::string text;
    for (const Device& d : list) text += format_address(d.address) + "\t" + std::to_string(d.rssi) + "\t" + d.name + "\n";
    return sim::state_set(kModel, "devices", text);
}

std::vector<std::string> journal(const std::string& prefix) {
    return sim::state_lines_with(kModel, "calls", prefix);
}

void record(const std::string& line) { sim::state_append(kModel, "calls", line); }

}  // namespace btsim
