// devsim's power-supply commands: the charger plugged in or pulled, the
// battery's and the fuel gauge's values, the writes into the charging switch.
#pragma once

#include <string>
#include <vector>

namespace devsim {

// Runs `devsim CMD ARGS` for CMD charger and battery: 0, 1 on failure, 2 on a
// usage error (the usage shown).
int power_command(const char* cmd, std::vector<std::string>& args);
// Makes the power-supply nodes from the state and registers the charging
// switch as a store-only node. 0 or -1.
int power_lay_out();

}  // namespace devsim
