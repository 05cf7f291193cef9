// Store-only nodes of the simulated board that belong to no part of their own
// (the test regulators of the kernel's debug file system): their table, laid
// out by devsim init, with their writes recorded in "/sim/board/writes".
#pragma once

#include "node_table.h"

namespace boardnodes {

const simnodes::NodeTable& default_nodes();

// Makes the nodes that are missing and registers them. 0 or -1.
inline int lay_out() { return simnodes::lay_out(default_nodes()); }

}  // namespace boardnodes
