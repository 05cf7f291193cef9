/*
 * Reads and changes the state of the simulated Wi-Fi and Bluetooth parts. Each command tries its
 * lists and journals first and then looks the first word up in its table of switches; a word found
 * nowhere ends in the usage. The helpers return the exit code directly, except that set_switch
 * uses -1 for a word it does not know. Lists are parsed whole before they replace what is stored.
 */
#include "wireless_cmd.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "sim/model.h"
#include "bt_sim.h"
#include "wifi_sim.h"

namespace devsim {
namespace {

// A switch: its name on the command line, its state key, and its values (a
// word per value, or a count when `words` is null).
struct Switch {
    const char* name;
    const char* key;
    const char* const* words;  // words[0] stands for 0, words[1] for 1
};

const char* const kOkFail[] = {"ok", "fail"};
const char* const kSupplicant[] = {"ok", "missing"};
const Switch kWifiSwitches[] = {
    {"driver", "driver_fails", kOkFail},
    {"supplicant", "no_supplicant", kSupplicant},
    {"connect-failures", "connect_failures", nullptr},
    {"empty-scans", "empty_scans", nullptr},
    {"scan-delay", "scan_delay_ms", nullptr},
};

const char* const kPower[] = {"on", "never"};
const char* const kDiscovery[] = {"ends", "endless"};
const Switch kBtSwitches[] = {
    {"enable", "enable_fails", kOkFail},
    {"power", "never_on", kPower},
    {"discovery", "endless_discovery", kDiscovery},
    {"repeat", "repeat", nullptr},
    {"state-delay", "state_delay_ms", nullptr},
};

int usage_of(const char* name) {
    command_usage(name);
    return 2;
}

// Takes a whole decimal number from 0 to INT_MAX, also where long is wider. `out` is written even
// when the text is refused.
bool count_arg(const std::string& s, long* out) {
    char* end = nullptr;
    errno = 0;
    *out = strtol(s.c_str(), &end, 10);
    return !s.empty() && errno == 0 && *end == '\0' && *out >= 0 && *out <= INT_MAX;
}

// SWITCH VALUE of a table: 0, 1 or 2; -1 when the first word names no switch.
template <size_t N>
int set_switch(const char* model, const Switch (&table)[N], const std::vector<std::string>& args, const char* cmd) {
    for (const Switch& s : table) {
        if (args[0] != s.name) continue;
        if (args.size() != 2) return usage_of(cmd);
        // Stays -1 unless a word or count matches, which is what the check below tells apart.
        long value = -1;
        if (s.words != nullptr) {
            // For "driver fail" the match is at index 1, so driver_fails is stored as "1"; "driver
            // ok" stores "0".
            for (long i = 0; i < 2; i++)
                if (args[1] == s.words[i]) value = i;
        } else if (!count_arg(args[1], &value)) {
            // count_arg may have left a number behind, such as 12 for "12x", which would otherwise
            // pass as a value.
            value = -1;
        }
        if (value < 0) {
            fprintf(stderr, "devsim: %s %s: not a value: %s\n", cmd, s.name, args[1].c_str());
            return 2;
        }
        if (!sim::state_set(model, s.key, std::to_string(value))) {
            fprintf(stderr, "devsim: cannot set %s %s: %s\n", model, s.key, strerror(errno));
            return 1;
        }
        return 0;
    }
    // Distinct from the exit codes 0, 1 and 2, so the caller can show the usage.
    return -1;
}

int print_lines(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) printf("%s\n", l.c_str());
    return 0;
}

// `... NAME` alone prints the list, "none" empties it, items replace it
// (each parsed; the first that is not one is a usage error).
template <typename T>
int list_command(const std::vector<std::string>& args, std::vector<T> (*current)(), void (*print)(const T&),
                 bool (*parse)(const std::string&, T*, std::string*), bool (*store)(const std::vector<T>&)) {
    if (args.size() == 1) {
        for (const T& item : current()) print(item);
        return 0;
    }
    // Collected completely before the store, so a bad item leaves the stored list untouched.
    std::vector<T> list;
    // "none" means an empty list only when it stands alone; among other items it goes to the
    // parser like them.
    if (!(args.size() == 2 && args[1] == "none")) {
        for (size_t i = 1; i < args.size(); i++) {
            T item;
            std::string why;
            if (!parse(args[i], &item, &why)) {
                fprintf(stderr, "devsim: %s\n", why.c_str());
                return 2;
            }
            list.push_back(item);
        }
    }
    if (!store(list)) {
        fprintf(stderr, "devsim: cannot set the %s: %s\n", args[0].c_str(), strerror(errno));
        return 1;
    }
    return 0;
}

void print_access_point(const wifisim::AccessPoint& ap) {
    printf("%s\t%d\t%d\t%s\t%s\n", ap.bssid.c_str(), ap.frequency, ap.level, ap.flags.c_str(), ap.ssid.c_str());
}

void print_device(const btsim::Device& d) {
    printf("%s\t%d\t%s\n", btsim::format_address(d.address).c_str(), d.rssi, d.name.c_str());
}

// Each argument becomes one line of the stored text, so a command quoted with its spaces stays
// together. "fail none" stores a text without lines.
int wifi_fail(const std::vector<std::string>& args) {
    std::string text;
    if (!(args.size() == 2 && args[1] == "none"))
        for (size_t i = 1; i < args.size(); i++) text += args[i] + "\n";
    // The count is tested first so that a bare "fail" never reaches the store and cannot clear the
    // list. The test inside then separates that usage error from a failed store.
    if (args.size() < 2 || !sim::state_set(wifisim::kModel, "fail_commands", text)) {
        if (args.size() < 2) return usage_of("wifi");
        fprintf(stderr, "devsim: cannot set the failing commands: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace

int bt_command(const std::vector<std::string>& args) {
    if (args.empty()) return usage_of("bt");
    if (args[0] == "devices")
        return list_command(args, btsim::devices, print_device, btsim::parse_device, btsim::set_devices);
    // With extra words "calls" falls through to the switches, where it is unknown and ends in the
    // usage.
    if (args[0] == "calls" && args.size() == 1) return print_lines(btsim::journal());
    const int rc = set_switch(btsim::kModel, kBtSwitches, args, "bt");
    return rc >= 0 ? rc : usage_of("bt");
}

int wifi_command(const std::vector<std::string>& args) {
    if (args.empty()) return usage_of("wifi");
    if (args[0] == "aps")
        return list_command(args, wifisim::access_points, print_access_point, wifisim::parse_access_point,
                            wifisim::set_access_points);
    if (args[0] == "fail") return wifi_fail(args);
    if (args[0] == "received" && args.size() == 1) return print_lines(wifisim::journal());
    const int rc = set_switch(wifisim::kModel, kWifiSwitches, args, "wifi");
    // Only -1 becomes the usage here; a failure that set_switch has already reported keeps its
    // code.
    return rc >= 0 ? rc : usage_of("wifi");
}

}  // namespace devsim
