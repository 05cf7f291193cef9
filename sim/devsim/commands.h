// devsim's command table, as its modules see it.
#pragma once

namespace devsim {

// Prints the usage lines of the command `name` to standard error.
void command_usage(const char* name);

}  // namespace devsim
