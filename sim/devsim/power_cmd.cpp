/*
 * Handles the charger and battery commands on the simulated power supply. The power model's state
 * is what counts: a command checks its arguments, stores them with set_state and then calls sync,
 * which brings the nodes into line with the state. Without arguments a command prints the state
 * instead. The kSettings table drives the battery's listing as well as its parsing, so a new
 * setting needs an entry there, and a new kind of value needs a case in stored_value.
 */
#include "power_cmd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "node_history.h"
#include "sim/model.h"
#include "sim/power_model.h"

namespace devsim {
namespace {

// A battery setting: its word, which is also its state key, and what it takes.
enum class Takes { Text, MilliUnits, Count, OnOff };
struct Setting {
    const char* key;
    Takes takes;
};
const Setting kSettings[] = {
    {"health", Takes::Text},      {"voltage", Takes::MilliUnits}, {"current", Takes::MilliUnits},
    {"noise", Takes::Count},      {"ext-ic", Takes::OnOff},       {"fgu", Takes::MilliUnits},
    {"fgu-stopped", Takes::MilliUnits},
};

int usage(const char* cmd) {
    command_usage(cmd);
    return 2;
}

// The whole text must be a decimal number from `lo` to 100000: "4200" passes, "4200mV" stops at
// the "m" and fails. `out` is written even on failure, so callers use it only after true.
bool milli_arg(const std::string& s, long lo, long* out) {
    char* end = nullptr;
    errno = 0;
    *out = strtol(s.c_str(), &end, 10);
    return !s.empty() && errno == 0 && *end == '\0' && *out >= lo && *out <= 100000;
}

// The value a setting stores for `arg`; false when it takes no such value.
bool stored_value(const Setting& s, const std::string& arg, std::string* out) {
    long v = 0;
    switch (s.takes) {
        case Takes::Text:
            *out = arg;
            // A line break is refused because the listing prints one setting to a line.
            return !arg.empty() && arg.find('\n') == std::string::npos;
        case Takes::MilliUnits:
            if (!milli_arg(arg, -100000, &v)) return false;
            break;
        case Takes::Count:
            if (!milli_arg(arg, 0, &v)) return false;
            break;
        case Takes::OnOff:
            if (arg != "on" && arg != "off") return false;
            // Stored as 1 or 0; the listing turns it back into on or off.
            v = arg == "on";
            break;
    }
    *out = std::to_string(v);
    return true;
}

int set_state(const char* key, const std::string& value) {
    if (sim::state_set(sim::kPowerModel, key, value)) return 0;
    fprintf(stderr, "devsim: cannot set power %s: %s\n", key, strerror(errno));
    return 1;
}

// The nodes show what the state now says.
int sync() {
    if (sim::power_sync() == 0) return 0;
    fprintf(stderr, "devsim: cannot write the power-supply nodes: %s\n", strerror(errno));
    return 1;
}

int cmd_charger(std::vector<std::string>& args) {
    if (args.empty()) {
        const std::string kind = sim::power_state("charger");
        if (kind == "none")
            printf("none\n");
        else
            printf("%s %s\n", kind.c_str(), sim::power_state("charger-voltage").c_str());
        return 0;
    }
    const std::string& kind = args[0];
    // A voltage makes sense only with a charger plugged in, so "none" takes no second argument.
    if (args.size() > 2 || (kind != "usb" && kind != "ac" && kind != "none") || (kind == "none" && args.size() == 2))
        return usage("charger");
    // The voltage when none is given, in millivolts. It is stored for "none" too, though the
    // listing then leaves it out.
    long mv = 5000;
    if (args.size() == 2 && !milli_arg(args[1], 0, &mv)) return usage("charger");
    // Both values must be stored before sync runs, or the nodes would show the new charger with
    // the old voltage.
    if (set_state("charger", kind) != 0 || set_state("charger-voltage", std::to_string(mv)) != 0) return 1;
    return sync();
}

int print_writes(const std::vector<std::string>& args) {
    const bool times = args.size() == 2 && args[1] == "-t";
    if (args.size() > 2 || (args.size() == 2 && !times)) return usage("battery");
    for (const simnodes::Write& w : simnodes::history(sim::kPowerWrites, sim::kPowerStopCharge)) {
        if (times) printf("%lld ", w.ms);
        printf("%s\n", simnodes::shown_value(w.value).c_str());
    }
    return 0;
}

int cmd_battery(std::vector<std::string>& args) {
    if (args.empty()) {
        for (const Setting& s : kSettings) {
            const std::string v = sim::power_state(s.key);
            printf("%s %s\n", s.key, s.takes == Takes::OnOff ? (v == "0" ? "off" : "on") : v.c_str());
        }
        printf("charging %s\n", sim::power_charging() ? "on" : "off");
        return 0;
    }
    if (args[0] == "writes") return print_writes(args);
    // Settings come as name and value pairs: "voltage 4200 ext-ic on" is four arguments and two
    // settings.
    if (args.size() % 2 != 0) return usage("battery");
    // All settings are checked before any is made.
    std::vector<std::pair<const char*, std::string>> values;
    for (size_t i = 0; i < args.size(); i += 2) {
        const Setting* setting = nullptr;
        for (const Setting& s : kSettings)
            if (args[i] == s.key) setting = &s;
        std::string value;
        if (setting == nullptr) return usage("battery");
        if (!stored_value(*setting, args[i + 1], &value)) {
            fprintf(stderr, "devsim: battery %s: not a value: %s\n", setting->key, args[i + 1].c_str());
            return 2;
        }
        // The key points into kSettings, which lives as long as the program, so no copy is needed.
        // A setting named twice is stored twice, in order, and the later value wins.
        values.emplace_back(setting->key, value);
    }
    for (const auto& [key, value] : values)
        if (set_state(key, value) != 0) return 1;
    // One sync after the whole batch, so the nodes are brought up to date once for all the
    // settings.
    return sync();
}

}  // namespace

// Any name but "charger" runs the battery command, so the caller must pass only these two.
int power_command(const char* cmd, std::vector<std::string>& args) {
    if (strcmp(cmd, "charger") == 0) return cmd_charger(args);
    return cmd_battery(args);
}

int power_lay_out() {
    if (sim::power_sync() != 0) {
        fprintf(stderr, "devsim: cannot make the power-supply nodes: %s\n", strerror(errno));
        return -1;
    }
    return simnodes::register_node(sim::kPowerStopCharge, sim::kPowerWrites, "devsim");
}

}  // namespace devsim
