// thermalsim: heats and cools the simulated phone and shows what its thermal
// daemon wrote.
#include <stdlib.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "common/device_path.h"
#include "common/node_text.h"
#include "thermal_sim.h"

namespace {

using simnodes::NodeTable;

// The node's text goes into a fixed buffer whose size is passed along, and strtol then reads the
// leading number. Whatever follows the digits, such as a newline, is ignored, and text without a
// number reads as 0.
long read_value(const std::string& path) {
    char line[64];
    read_node_text(device_path(path.c_str()), line, sizeof line);
    return strtol(line, nullptr, 10);
}

// Accepts text only when strtol consumed all of it, so "42x" fails at the x. The empty string
// needs its own test, because there end also points at a terminator. *out is written even on
// failure, so look at the result first.
bool parse_int(const char* s, long* out) {
    char* end = nullptr;
    *out = strtol(s, &end, 10);
    return *s != '\0' && *end == '\0';
}

// -1 is kept for a wrong number of arguments. A value that is no integer gives 2, and a failed
// write gives 1.
int set_command(const NodeTable& table, std::vector<std::string>& args) {
    if (args.size() != 2) return -1;
    long v;
    if (!parse_int(args[1].c_str(), &v)) {
        fprintf(stderr, "thermalsim: bad temperature %s\n", args[1].c_str());
        return 2;
    }
    return thermalsim::set_temperature(simnodes::resolve(table, args[0]), v) == 0 ? 0 : 1;
}

int get_command(const NodeTable& table, std::vector<std::string>& args) {
    if (args.size() != 1) return -1;
    printf("%ld\n", read_value(simnodes::resolve(table, args[0])));
    return 0;
}

int play_command(const NodeTable& table, std::vector<std::string>& args) {
    long tick = 1000, seed = 1;
    // Options are taken in pairs from the front and erased, in either order. "--tick 500 cpu 40000
    // hold:5" sets tick to 500 and leaves cpu, 40000 and hold:5, so args[0] is the sensor from
    // here on.
    while (args.size() >= 2 && (args[0] == "--tick" || args[0] == "--seed")) {
        long v;
        if (!parse_int(args[1].c_str(), &v) || v <= 0) {
            fprintf(stderr, "thermalsim: bad %s %s\n", args[0].c_str(), args[1].c_str());
            return 2;
        }
        (args[0] == "--tick" ? tick : seed) = v;
        args.erase(args.begin(), args.begin() + 2);
    }
    // What remains must be the sensor and at least one piece.
    if (args.size() < 2) return -1;
    const std::string sensor = simnodes::resolve(table, args[0]);
    std::vector<thermalsim::Segment> segments;
    // The whole profile is parsed before play() starts, so a mistake in the last piece is reported
    // before the sensor has changed.
    for (size_t i = 1; i < args.size(); i++) {
        thermalsim::Segment s;
        std::string error;
        if (!thermalsim::parse_segment(args[i], &s, &error)) {
            fprintf(stderr, "thermalsim: %s\n", error.c_str());
            return 2;
        }
        segments.push_back(s);
    }
    // The sensor's present reading is handed over along with the profile.
    return thermalsim::play(sensor, segments, read_value(sensor), static_cast<int>(tick), static_cast<unsigned>(seed)) ==
                   0
               ? 0
               : 1;
}

int register_command(const NodeTable& table, std::vector<std::string>& args) {
    if (args.empty()) return -1;
    std::vector<std::string> nodes;
    // Short names and device paths both go through resolve(), so register_nodes gets one form.
    for (const std::string& a : args) nodes.push_back(simnodes::resolve(table, a));
    return simnodes::register_nodes(table, nodes) == 0 ? 0 : 1;
}

const simnodes::ToolCommand kCommands[] = {
    {"init", "", "make the default sensor files and throttling nodes", simnodes::init_command},
    {"set", "SENSOR TEMP", "set a reading (in the file's units, millidegrees here)", set_command},
    {"get", "SENSOR", "print a reading", get_command},
    {"play", "[--tick MS] [--seed N] SENSOR PIECE...",
     "play a profile, one reading per tick (1000 ms):\n"
     "TEMP or step:TEMP, ramp:TEMP:SECONDS, hold:SECONDS,\n"
     "noise:AMPLITUDE (on every later reading, 0 = off)",
     play_command},
    {"register", "NODE...",
     "make existing files throttling nodes: each write is one\n"
     "store, recorded in /sim/thermal/writes (init registers\n"
     "the default ones)",
     register_command},
    {"writes", "[NODE]", "the writes so far: \"NODE VALUE\", or VALUE for one node", simnodes::writes_command},
};

}  // namespace

int main(int argc, char** argv) {
    // std::size takes the count from the table, so a new row in kCommands needs no change here.
    const simnodes::Tool tool = {thermalsim::default_nodes(), kCommands, std::size(kCommands), 32,
                                 "SENSOR and NODE are device paths or the default phone's names:",
                                 "In a phone run with DEVSIM_TIME_SCALE=N a profile plays N times faster. "};
    return simnodes::tool_main(tool, argc, argv);
}
