// lightsim: the simulated phone's vibrator, backlights and LEDs, and what the
// programs wrote into them.
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/device_path.h"
#include "tool_args.h"
#include "lights_sim.h"

namespace {

void usage() {
    fprintf(stderr,
            "usage: lightsim [--root DIR] COMMAND ...\n"
            "  init                 make the nodes (maxima 255); every write into the vibrator,\n"
            "                       backlight and LED nodes is recorded in /sim/lights/writes\n"
            "  writes [-t] [NODE]   the writes so far: \"NODE VALUE\", or VALUE for one node;\n"
            "                       -t puts the write's time (ms) in front\n"
            "NODE is a device path or one of:");
    for (const lightsim::Node& n : lightsim::default_nodes()) fprintf(stderr, " %s", n.alias);
    fprintf(stderr, ".\nDIR defaults to $DEVICE_ROOT.\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    if (const int status = sim::tool_args(argc, argv, "lightsim", usage, &args); status >= 0) return status;
    const std::string cmd = args[0];
    args.erase(args.begin());
    if (cmd == "init" && args.empty()) return lightsim::lay_out() == 0 ? 0 : 1;
    if (cmd == "writes") {
        const bool times = !args.empty() && args[0] == "-t";
        if (times) args.erase(args.begin());
        if (args.size() <= 1) {
            const std::string node = args.empty() ? "" : lightsim::resolve(args[0]);
            for (const simnodes::Write& w : lightsim::writes(node)) {
                if (times) printf("%lld ", w.ms);
                const std::string value = simnodes::shown_value(w.value);
                printf("%s\n", node.empty() ? (w.node + " " + value).c_str() : value.c_str());
            }
            return 0;
        }
    }
    usage();
    return 2;
}
