// devsim's command table, as its modules see it.
#pragma once

#include <string>

namespace devsim {

// The directory of devsim itself (bin/); the build's libraries lie in ../lib.
std::string own_dir();

// Prints the usage lines of the command `name` to standard error.
void command_usage(const char* name);

}  // namespace devsim
