// devsim's mobile-TV tuner command: the stations of /dev/mmtuner, its faults
// and its requests.
#pragma once

#include <string>
#include <vector>

namespace devsim {

// Runs `devsim tuner ARGS`: 0, 1 on failure, 2 on a usage error (the usage shown).
int tuner_command(std::vector<std::string>& args);

}  // namespace devsim
