#include "bt_sim.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "sim/model.h"

namespace btsim {
namespace {

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string part; std::getline(in, part, sep);) out.push_back(part);
    return out;
}

bool parse_rssi(const std::string& s, int* out) {
    char* end = nullptr;
    errno = 0;
    const long v = strtol(s.c_str(), &end, 10);
    if (s.empty() || errno != 0 || *end != '\0' || v < -128 || v > 127) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

bool parse_address(const std::string& text, uint8_t out[6]) {
    if (text.size() != 17) return false;
    for (int i = 0; i < 6; i++) {
        const std::string pair = text.substr(static_cast<size_t>(3 * i), 2);
        char* end = nullptr;
        const long v = strtol(pair.c_str(), &end, 16);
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

std::vector<Device> devices() {
    std::string text;
    if (!sim::state_get(kModel, "devices", &text)) text = kDefaultDevice;
    std::vector<Device> out;
    for (const std::string& line : split(text, '\n')) {
        const std::vector<std::string> f = split(line, '\t');
        Device d;
        if (f.size() < 2 || !parse_address(f[0], d.address) || !parse_rssi(f[1], &d.rssi)) continue;
        d.name = f.size() > 2 ? f[2] : "";
        out.push_back(d);
    }
    return out;
}

bool set_devices(const std::vector<Device>& list) {
    std::string text;
    for (const Device& d : list) text += format_address(d.address) + "\t" + std::to_string(d.rssi) + "\t" + d.name + "\n";
    return sim::state_set(kModel, "devices", text);
}

std::vector<std::string> journal(const std::string& prefix) {
    std::string text;
    std::vector<std::string> out;
    if (!sim::state_get(kModel, "calls", &text)) return out;
    for (const std::string& line : split(text, '\n'))
        if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    return out;
}

void record(const std::string& line) { sim::state_append(kModel, "calls", line); }

}  // namespace btsim
