// devsim view: the running simulated phone as a local web page (its screen,
// keys and touches, and what its devices saw).
#pragma once

#include <string>
#include <vector>

namespace devsim {

// "devsim view [--port N]" on the tree of $DEVICE_ROOT; runs until SIGINT or
// SIGTERM. The exit status.
int view_command(std::vector<std::string>& args);

}  // namespace devsim
