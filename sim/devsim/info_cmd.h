// devsim's commands of the information screens and the mobile TV tuner: the
// phase-check record of the miscdata partition, and the tuner's channels,
// error values and requests.
#pragma once

#include <string>
#include <vector>

namespace devsim {

// `devsim miscdata ARGS` and `devsim mtv ARGS`: 0, 1 on failure, 2 on a usage
// error (the usage shown).
int miscdata_command(std::vector<std::string>& args);
int mtv_command(std::vector<std::string>& args);
// Writes the default phase-check record where the tree has none. 0 or -1.
int info_lay_out();

}  // namespace devsim
