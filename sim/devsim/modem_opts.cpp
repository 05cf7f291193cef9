#include "modem_opts.h"

#include <cutils/properties.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/device_path.h"
#include "modem_state.h"
#include "sim/model.h"

namespace devsim {

void modem_usage() {
    fprintf(stderr,
            "       devsim init DIR [--modem lte|w] [--modem-shutdown MS|off]\n"
            "           --modem: the LTE modem (persist.modem.l.enable=1, the default) or the other\n"
            "           kind; --modem-shutdown: boot with modem=shutdown on the kernel command line,\n"
            "           the modem sends \"Modem Alive\" MS ms after it starts (-1: when told with\n"
            "           devsim state modem alive 1); off: a normal boot again\n");
}

bool take_modem_options(std::vector<std::string>& args, ModemOptions* opts) {
    for (size_t i = 0; i < args.size();) {
        if ((args[i] != "--modem" && args[i] != "--modem-shutdown") || i + 1 >= args.size()) {
            i++;
            continue;
        }
        const std::string value = args[i + 1];
        if (args[i] == "--modem") {
            if (value != "lte" && value != "w") {
                fprintf(stderr, "devsim: --modem is lte or w, not %s\n", value.c_str());
                return false;
            }
            opts->kind = value;
        } else {
            char* end = nullptr;
            strtol(value.c_str(), &end, 10);
            if (value != "off" && (value.empty() || *end != '\0')) {
                fprintf(stderr, "devsim: --modem-shutdown takes milliseconds or off, not %s\n", value.c_str());
                return false;
            }
            opts->shutdown = value;
        }
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    }
    return true;
}

namespace {

// The kernel command line without any "modem=" word, with "modem=shutdown" when asked.
bool rewrite_cmdline(bool shutdown) {
    std::string text;
    {
        std::ifstream in(device_path("/proc/cmdline").c_str());
        std::getline(in, text);
    }
    std::istringstream words(text);
    std::string word, out;
    while (words >> word) {
        if (word.rfind("modem=", 0) == 0) continue;
        if (!out.empty()) out += ' ';
        out += word;
    }
    if (shutdown) out += out.empty() ? "modem=shutdown" : " modem=shutdown";
    std::ofstream o(device_path("/proc/cmdline").c_str(), std::ios::trunc);
    o << out << "\n";
    return static_cast<bool>(o);
}

}  // namespace

int apply_modem_options(const ModemOptions& opts) {
    if (!opts.kind.empty() && property_set("persist.modem.l.enable", opts.kind == "lte" ? "1" : "0") != 0) {
        fprintf(stderr, "devsim: cannot set persist.modem.l.enable\n");
        return -1;
    }
    if (opts.shutdown.empty()) return 0;
    if (!rewrite_cmdline(opts.shutdown != "off")) {
        fprintf(stderr, "devsim: cannot rewrite /proc/cmdline\n");
        return -1;
    }
    if (opts.shutdown != "off" && !sim::state_set(simmodem::kModel, simmodem::kAliveDelay, opts.shutdown)) {
        fprintf(stderr, "devsim: cannot set the modem's alive delay\n");
        return -1;
    }
    return 0;
}

}  // namespace devsim
