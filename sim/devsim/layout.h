// The simulated phone's file tree.
#pragma once

#include <string>

namespace devsim {

// Lays out the phone tree under DEVICE_ROOT: missing directories, default
// files and device nodes are made; what exists is kept. The programs of
// `bin_dir` are linked into /system/bin. 0 or -1.
int lay_out_tree(const std::string& bin_dir);

}  // namespace devsim
