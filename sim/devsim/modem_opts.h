// devsim's parts of the simulated modem: init's options and `devsim modem`.
#pragma once

#include <string>
#include <vector>

namespace devsim {

struct ModemOptions {
    std::string kind;      // "lte", "w" or "" (keep)
    std::string shutdown;  // milliseconds until "Modem Alive", "off", or "" (keep)
};

// Takes "--modem lte|w" and "--modem-shutdown MS|off" out of `args`; false
// (with a message on standard error) for a bad value.
bool take_modem_options(std::vector<std::string>& args, ModemOptions* opts);
// Applies them to the laid-out tree whose property service runs: the
// persistent modem kind, "modem=shutdown" on the kernel command line and the
// modem's alive delay. 0 or -1.
int apply_modem_options(const ModemOptions& opts);
void modem_usage();

// `devsim modem reply CHANNELS COMMAND REPLY` and `devsim modem forget
// CHANNELS COMMAND`: a rule of the modem's reply table set or dropped (the
// default table when the tree has none yet). The exit status.
int modem_command(std::vector<std::string>& args);

}  // namespace devsim
