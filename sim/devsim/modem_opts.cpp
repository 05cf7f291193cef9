/*
 * Handles the modem settings of a simulated phone: the options of devsim init and the edits to the
 * modem's reply table. take_modem_options first pulls its options out of the argument list, and
 * apply_modem_options then writes them to a property, the kernel command line and the modem's
 * stored state, so the tree has to exist by then. modem_command works separately, reading the
 * reply table from that same state, changing one rule and storing the result.
 */
#include "modem_opts.h"

#include <cutils/properties.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/device_path.h"
#include "commands.h"
#include "modem_state.h"
#include "reply_table.h"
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

// Removes the option pairs it knows and leaves the rest in order: DIR --modem w becomes DIR, with
// kind set to w. A repeated option takes its last value. On false, pairs handled earlier are
// already gone from args and set in opts.
bool take_modem_options(std::vector<std::string>& args, ModemOptions* opts) {
    for (size_t i = 0; i < args.size();) {
        // An option that is the last word has no value and stays in args for the caller to deal
        // with.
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
            // Only the end pointer matters; the text itself is stored. 500 and -1 pass, while 12x
            // stops at the x and is refused. An empty value also leaves end at a NUL, hence its
            // separate test.
            strtol(value.c_str(), &end, 10);
            if (value != "off" && (value.empty() || *end != '\0')) {
                fprintf(stderr, "devsim: --modem-shutdown takes milliseconds or off, not %s\n", value.c_str());
                return false;
            }
            opts->shutdown = value;
        }
        // i stays put, because the erase moves the next argument into this position.
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    }
    return true;
}

namespace {

// The kernel command line without any "modem=" word, with "modem=shutdown" when asked.
bool rewrite_cmdline(bool shutdown) {
    std::string text;
    {
        // The inner block closes the reader before the same file is truncated for writing. Only
        // the first line is read.
        std::ifstream in(device_path("/proc/cmdline").c_str());
        std::getline(in, text);
    }
    std::istringstream words(text);
    std::string word, out;
    while (words >> word) {
        // Matches at the start of a word only. Dropping the old word first keeps repeated runs
        // from piling up copies.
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

// An empty field means the option was not given, and its setting is left alone. Settings made
// before a failure are not undone.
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
    // With off, the command line loses its modem= word but the stored delay stays.
    if (opts.shutdown != "off" && !sim::state_set(simmodem::kModel, simmodem::kAliveDelay, opts.shutdown)) {
        fprintf(stderr, "devsim: cannot set the modem's alive delay\n");
        return -1;
    }
    return 0;
}

// Returns 2 for wrong usage or a refused rule, 1 when there is no rule to forget or the table
// cannot be stored, and 0 on success.
int modem_command(std::vector<std::string>& args) {
    const bool reply = !args.empty() && args[0] == "reply" && args.size() == 4;
    const bool forget = !args.empty() && args[0] == "forget" && args.size() == 3;
    if (!reply && !forget) {
        command_usage("modem");
        return 2;
    }
    std::string table, out, why;
    // Until a table has been stored, edits start from the built-in one.
    if (!sim::state_get(simmodem::kModel, simmodem::kReplies, &table)) table = simmodem::kDefaultTable;
    if (reply && !simmodem::table_with_rule(table, simmodem::Rule{args[1], args[2], args[3]}, &out, &why)) {
        fprintf(stderr, "devsim: no such rule: %s\n", why.c_str());
        return 2;
    }
    // A count of 0 means nothing matched, so the stored table is not touched.
    if (forget && simmodem::table_without_rule(table, args[1], args[2], &out) == 0) {
        fprintf(stderr, "devsim: the reply table has no rule for %s %s\n", args[1].c_str(), args[2].c_str());
        return 1;
    }
    if (!sim::state_set(simmodem::kModel, simmodem::kReplies, out)) {
        fprintf(stderr, "devsim: cannot write the modem's reply table\n");
        return 1;
    }
    return 0;
}

}  // namespace devsim
