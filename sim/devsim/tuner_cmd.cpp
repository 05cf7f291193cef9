/*
 * Shows the simulated tuner's recorded requests, selects its fault, and prints or replaces its
 * stations, all through the state of one model. Arguments are checked before anything is stored,
 * so a usage error changes nothing.
 */
#include "tuner_cmd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "sim/mmtuner_model.h"
#include "sim/model.h"

namespace devsim {
namespace {

int usage() {
    command_usage("tuner");
    return 2;
}

int set(const char* key, const std::string& value) {
    if (!sim::state_set(sim::kMmtunerModel, key, value)) {
        fprintf(stderr, "devsim: cannot set the tuner's %s: %s\n", key, strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace

int tuner_command(std::vector<std::string>& args) {
    if (args.size() == 1 && args[0] == "requests") {
        std::string text;
        sim::state_get(sim::kMmtunerModel, "requests", &text);
        printf("%s", text.c_str());
        return 0;
    }
    if (args.size() == 2 && args[0] == "fault") {
        const std::string& f = args[1];
        if (f != "none" && f != "never_starts" && f != "rom_parity" && f != "patch_parity") return usage();
        return set("fault", f == "none" ? "" : f);
    }
    if (args.empty() || args[0] != "stations") return usage();
    if (args.size() == 1) {
        printf("%s", sim::tuner_format_stations(sim::tuner_stations()).c_str());
        return 0;
    }
    std::vector<sim::TunerStation> stations;
    std::string bad;
    // "none" alone skips the parser and leaves the list empty, which the store below then writes.
    // Other words are parsed together, and `bad` carries the refused one into the message.
    if (!(args.size() == 2 && args[1] == "none") &&
        !sim::tuner_parse_stations({args.begin() + 1, args.end()}, &stations, &bad)) {
        fprintf(stderr, "devsim: not a station (CHANNEL:CNR_DB:RSSI_DBM, 13..62, -10..40 dB, -120..0 dBm): %s\n",
                bad.c_str());
        return 2;
    }
    // The text is formatted anew from the parsed values, so the state does not keep the user's own
    // spelling.
    return set("stations", sim::tuner_format_stations(stations));
}

}  // namespace devsim
