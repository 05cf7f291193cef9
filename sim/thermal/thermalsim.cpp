// thermalsim: heats and cools the simulated phone and shows what its thermal
// daemon wrote.
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/device_path.h"
#include "tool_args.h"
#include "thermal_sim.h"

namespace {

void usage() {
    fprintf(stderr,
            "usage: thermalsim [--root DIR] COMMAND ...\n"
            "  init                          make the default sensor files and throttling nodes\n"
            "  set SENSOR TEMP               set a reading (in the file's units, millidegrees here)\n"
            "  get SENSOR                    print a reading\n"
            "  play [--tick MS] [--seed N] SENSOR PIECE...\n"
            "                                play a profile, one reading per tick (1000 ms):\n"
            "                                TEMP or step:TEMP, ramp:TEMP:SECONDS, hold:SECONDS,\n"
            "                                noise:AMPLITUDE (on every later reading, 0 = off)\n"
            "  register NODE...              make existing files throttling nodes: each write is one\n"
            "                                store, recorded in /sim/thermal/writes (init registers\n"
            "                                the default ones)\n"
            "  writes [NODE]                 the writes so far: \"NODE VALUE\", or VALUE for one node\n"
            "SENSOR and NODE are device paths or the default phone's names:");
    for (const thermalsim::Node& n : thermalsim::default_nodes()) fprintf(stderr, " %s", n.alias);
    fprintf(stderr,
            ".\nIn a phone run with DEVSIM_TIME_SCALE=N a profile plays N times faster. DIR defaults to $DEVICE_ROOT.\n");
}

long read_value(const std::string& path) {
    FILE* f = fopen(device_path(path.c_str()), "re");
    if (f == nullptr) return 0;
    char line[64] = "";
    if (fgets(line, sizeof line, f) == nullptr) line[0] = '\0';
    fclose(f);
    return strtol(line, nullptr, 10);
}

bool parse_int(const char* s, long* out) {
    char* end = nullptr;
    *out = strtol(s, &end, 10);
    return *s != '\0' && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    if (const int status = sim::tool_args(argc, argv, "thermalsim", usage, &args); status >= 0) return status;
    const std::string cmd = args[0];
    args.erase(args.begin());

    if (cmd == "init" && args.empty()) return thermalsim::lay_out() == 0 ? 0 : 1;
    if (cmd == "set" && args.size() == 2) {
        long v;
        if (!parse_int(args[1].c_str(), &v)) {
            fprintf(stderr, "thermalsim: bad temperature %s\n", args[1].c_str());
            return 2;
        }
        return thermalsim::set_temperature(thermalsim::resolve(args[0]), v) == 0 ? 0 : 1;
    }
    if (cmd == "get" && args.size() == 1) {
        printf("%ld\n", read_value(thermalsim::resolve(args[0])));
        return 0;
    }
    if (cmd == "play") {
        long tick = 1000, seed = 1;
        while (args.size() >= 2 && (args[0] == "--tick" || args[0] == "--seed")) {
            long v;
            if (!parse_int(args[1].c_str(), &v) || v <= 0) {
                fprintf(stderr, "thermalsim: bad %s %s\n", args[0].c_str(), args[1].c_str());
                return 2;
            }
            (args[0] == "--tick" ? tick : seed) = v;
            args.erase(args.begin(), args.begin() + 2);
        }
        if (args.size() < 2) {
            usage();
            return 2;
        }
        const std::string sensor = thermalsim::resolve(args[0]);
        std::vector<thermalsim::Segment> segments;
        for (size_t i = 1; i < args.size(); i++) {
            thermalsim::Segment s;
            std::string error;
            if (!thermalsim::parse_segment(args[i], &s, &error)) {
                fprintf(stderr, "thermalsim: %s\n", error.c_str());
                return 2;
            }
            segments.push_back(s);
        }
        return thermalsim::play(sensor, segments, read_value(sensor), static_cast<int>(tick),
                                static_cast<unsigned>(seed)) == 0
                   ? 0
                   : 1;
    }
    if (cmd == "register" && !args.empty()) {
        std::vector<std::string> nodes;
        for (const std::string& a : args) nodes.push_back(thermalsim::resolve(a));
        return thermalsim::register_nodes(nodes) == 0 ? 0 : 1;
    }
    if (cmd == "writes" && args.size() <= 1) {
        for (const std::string& w : thermalsim::writes(args.empty() ? "" : thermalsim::resolve(args[0])))
            printf("%s\n", w.c_str());
        return 0;
    }
    usage();
    return 2;
}
