/*
 * Answers the ioctl requests of a TV tuner from state files: power on, power off and a scan of one
 * channel. A scan needs the power state set by an earlier power on, then looks up the channel in
 * the `errors` lines and in the `channels` list. Both are read afresh for each scan, so a change
 * to the files shows in the next one. Results travel inside as the driver's own values, negative
 * errno codes included; mtv_ioctl journals that raw value in `requests` and only then turns it
 * into the C library's form.
 */
#include "sim/mtv_model.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "sim/model.h"

namespace sim {
namespace {

bool parse_long(const std::string& s, long lo, long hi, long* out) {
    char* end = nullptr;
    errno = 0;
    const long v = strtol(s.c_str(), &end, 10);
    // The empty test is needed because strtol reads "" as 0 with nothing left over. Trailing text
    // and values outside lo..hi are refused, and *out is then untouched.
    if (s.empty() || errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool in_plan(long channel) { return channel >= kMtvFirstChannel && channel <= kMtvLastChannel; }

void record(const std::string& line) { state_append(kMtvModel, "requests", line); }

// What a scan of `channel` answers, as the driver returns it.
int scan(long channel) {
    if (state_get_long(kMtvModel, "power", 0) != 1) return -EPERM;
    if (!in_plan(channel)) return -EINVAL;
    // Errors come first, so a channel that is in both lists answers with its error. The first line
    // for a channel wins.
    for (const MtvError& e : mtv_errors())
        if (e.channel == channel) return e.value;
    for (int c : mtv_channels())
        if (c == channel) return 0;
    return kMtvNothing;
}

int power_on() {
    std::string fail;
    // A state value of "fail" makes power on fail and leaves the stored power as it was.
    if (state_get(kMtvModel, "power_on", &fail) && fail == "fail") return -EIO;
    state_set(kMtvModel, "power", "1");
    return 0;
}

}  // namespace

// Stops at the first bad item and names it in *bad; *out then holds the channels before it.
bool mtv_parse_channels(const std::vector<std::string>& items, std::vector<int>* out, std::string* bad) {
    out->clear();
    for (const std::string& item : items) {
        long c = 0;
        if (!parse_long(item, kMtvFirstChannel, kMtvLastChannel, &c)) {
            *bad = item;
            return false;
        }
        out->push_back(static_cast<int>(c));
    }
    return true;
}

std::vector<int> mtv_channels() {
    std::string text;
    if (!state_get(kMtvModel, "channels", &text)) text = kMtvDefaultChannels;
    std::vector<std::string> items;
    std::istringstream in(text);
    // "none" is dropped, so a file holding just that word means no channels, while a missing file
    // means the default list.
    for (std::string item; in >> item;)
        if (item != "none") items.push_back(item);
    std::vector<int> out;
    std::string bad;
    mtv_parse_channels(items, &out, &bad);  // a bad item ends the list there
    return out;
}

std::vector<MtvError> mtv_errors() {
    std::vector<std::string> lines;
    state_lines(kMtvModel, "errors", &lines);
    std::vector<MtvError> out;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string c, v;
        long channel = 0, value = 0;
        // Lines that do not parse are skipped, as are 0 and kMtvNothing, the answers scan gives by
        // itself for a channel found or not found.
        if (in >> c >> v && parse_long(c, kMtvFirstChannel, kMtvLastChannel, &channel) &&
            parse_long(v, INT32_MIN, INT32_MAX, &value) && value != 0 && value != kMtvNothing)
            out.push_back({static_cast<int>(channel), static_cast<int>(value)});
    }
    return out;
}

int mtv_ioctl(const Call&, unsigned long request, void* arg) {
    const int caller_errno = errno;  // the state files' calls must not show through
    int result;
    std::string line;
    switch (request) {
    case kMtvPowerOn:
        result = power_on();
        line = "power_on";
        break;
    case kMtvPowerOff:
        state_set(kMtvModel, "power", "0");
        result = 0;
        line = "power_off";
        break;
    case kMtvScan: {
        if (arg == nullptr) {
            result = -EFAULT;
            line = "scan -";
            break;
        }
        uint32_t channel;
        // Copied bytewise, since the caller's pointer need not be aligned for a uint32_t.
        memcpy(&channel, arg, sizeof channel);
        result = scan(static_cast<long>(channel));
        line = "scan " + std::to_string(channel);
        break;
    }
    default: {
        char text[32];
        snprintf(text, sizeof text, "request %08lx", request);
        line = text;
        result = -ENOTTY;
    }
    }
    record(line + " -> " + std::to_string(result));
    // The C library's rule for a system call's value: only the kernel's error
    // range becomes -1 and errno; -55555 and other values pass as they are.
    if (result < 0 && result >= -4095) {
        errno = -result;
        return -1;
    }
    errno = caller_errno;
    return result;
}

}  // namespace sim
