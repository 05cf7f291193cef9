/*
 * Turns command words into values of the simulator's per-model state store and prints recorded
 * values back from it. Each command function tries its accepted argument shapes in turn and ends
 * at the usage text, returning 0 for done, 1 for a value that could not be stored and 2 for bad
 * arguments. hw_lay_out stands apart: it fills the module directory with symlinks to the built
 * libraries.
 */
#include "hw_cmd.h"

#include <android/log.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "common/device_path.h"
#include "bt_sim.h"
#include "sim/hw_sim.h"
#include "sim/model.h"

namespace devsim {
namespace {

const char kTag[] = "devsim";

bool known_sensor(const std::string& name) {
    if (name == "poll") return true;
    for (const sim::SimSensor& s : sim::kSimSensors)
        if (name == s.name) return true;
    return false;
}

int set_state(const char* model, const char* key, const std::string& value) {
    if (sim::state_set(model, key, value)) return 0;
    fprintf(stderr, "devsim: cannot set %s %s: %s\n", model, key, strerror(errno));
    return 1;
}

}  // namespace

int print_record(const char* model, const char* key) {
    std::string text;
    if (sim::state_get(model, key, &text) && !text.empty()) printf("%s\n", text.c_str());
    return 0;
}

int set_fail_list(const char* model, const std::vector<std::string>& args, bool (*known)(const std::string&),
                  const char* noun, const char* choices) {
    std::string list;
    // args[0] is the subcommand word, so names start at 1, and without names an empty list
    // replaces the old one. Nothing is stored before every name has passed, so a bad last name
    // leaves the earlier list in force.
    for (size_t i = 1; i < args.size(); i++) {
        if (!known(args[i])) {
            fprintf(stderr, "devsim: no %s %s (%s)\n", noun, args[i].c_str(), choices);
            return 2;
        }
        list += (list.empty() ? "" : " ") + args[i];
    }
    return set_state(model, "fail", list);
}

int sensors_command(std::vector<std::string>& args) {
    if (args.size() == 1 && args[0] == "requests") return print_record(sim::kSensorsModel, "requests");
    if (args.size() == 2 && args[0] == "service" && (args[1] == "on" || args[1] == "off" || args[1] == "fail"))
        return set_state(sim::kSensorsModel, "service", args[1]);
    if (args.empty() || args[0] != "fail") {
        command_usage("sensors");
        return 2;
    }
    return set_fail_list(sim::kSensorsModel, args, known_sensor, "sensor",
                         "accelerometer, light, proximity, fingerprint, poll");
}

int gps_command(std::vector<std::string>& args) {
    if (args.size() == 1 && (args[0] == "requests" || args[0] == "reports"))
        return print_record(sim::kGpsModel, args[0].c_str());
    if (!args.empty() && args[0] == "timeline") {
        std::string text;
        for (size_t i = 1; i < args.size(); i++) text += args[i] + "\n";
        std::vector<sim::TimelineEntry> timeline;
        std::string why;
        // The parse is only a check: its entries are dropped and the text itself is stored, one
        // argument to a line.
        if (!sim::parse_timeline(text, &timeline, &why)) {
            fprintf(stderr, "devsim: not a timeline: %s\n", why.c_str());
            return 2;
        }
        return set_state(sim::kGpsModel, "timeline", text);
    }
    if (args.size() == 2 && args[0] == "init" && (args[1] == "ok" || args[1] == "fail"))
        return set_state(sim::kGpsModel, "init", args[1]);
    if (args.size() == 3 && args[0] == "init" && args[1] == "slow") {
        char* end = nullptr;
        const long seconds = strtol(args[2].c_str(), &end, 10);
        // A suffix as in "5s" leaves end on the 's' and is refused. The number is written out
        // afresh, so "007" is stored as "slow 7".
        if (!args[2].empty() && *end == '\0' && seconds >= 0 && seconds <= 3600)
            return set_state(sim::kGpsModel, "init", "slow " + std::to_string(seconds));
    }
    command_usage("gps");
    return 2;
}

int hw_lay_out(const std::string& bin_dir) {
    bool ok = true;
    for (const char* lib : {sim::kSensorsLibrary, sim::kGpsLibrary, sim::kLightsLibrary, btsim::kModuleFile}) {
        const std::string target = bin_dir + "/../lib/" + lib;
        if (access(target.c_str(), R_OK) != 0) continue;  // not built in this tree
        const std::string link = std::string(device_path("/system/lib/hw/")) + lib;
        // symlink fails on a name that exists, so the link of an earlier run goes first. The
        // result is ignored because having no old link is normal.
        unlink(link.c_str());
        if (symlink(target.c_str(), link.c_str()) != 0) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot link %s: %s", link.c_str(), strerror(errno));
            ok = false;
        }
    }
    return ok ? 0 : -1;
}

}  // namespace devsim
