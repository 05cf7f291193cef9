// devsim's commands of the camera test library: which build the phone has
// (or none), the failure switches of its entries, and what the programs asked.
#pragma once

#include <string>
#include <vector>

namespace devsim {

int camera_command(std::vector<std::string>& args);
// Links the library of the build (bin/../lib) into /system/lib/hw. 0 or -1.
int camera_lay_out(const std::string& bin_dir);

}  // namespace devsim
