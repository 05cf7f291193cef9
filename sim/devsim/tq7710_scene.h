// devsim tq7710: scenes for the simulated accelerometer.
#pragma once

#include <string>
#include <vector>

namespace devsim {

// "scene [options] SEGMENT...": writes the model's sample stream under the
// device root. 0, 1 on failure, 2 on a usage error (the usage shown).
int tq7710_command(const std::vector<std::string>& args);

}  // namespace devsim
