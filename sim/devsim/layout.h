// The simulated phone's file tree.
#pragma once

namespace devsim {

// Lays out the phone tree under DEVICE_ROOT: missing directories, default
// files and device nodes are made; what exists is kept. 0 or -1.
int lay_out_tree();

}  // namespace devsim
