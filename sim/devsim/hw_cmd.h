// devsim's commands of the simulated hardware modules: the sensors' failure
// switches, the GPS receiver's timeline and init, and what the programs asked.
#pragma once

#include <string>
#include <vector>

namespace devsim {

int sensors_command(std::vector<std::string>& args);
int gps_command(std::vector<std::string>& args);
// Links the modules of the build (bin/../lib) into /system/lib/hw. 0 or -1.
int hw_lay_out(const std::string& bin_dir);

}  // namespace devsim
