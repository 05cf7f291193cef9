// The simulated phone's file tree.
#pragma once

#include "phone_build.h"

namespace devsim {

// Lays out the phone tree under DEVICE_ROOT: missing directories, default
// files and device nodes are made; what exists is kept. The simulator's
// programs of devsim's build and the phone's own of `phone` are linked into
// /system/bin. 0 or -1.
int lay_out_tree(const PhoneBuild& phone);

// Whether `name` is one of the phone's own programs (linecheck, hostprobe,
// ...), which a tree runs from its build; the rest are the simulator's.
bool is_phone_program(const std::string& name);

// Makes `phone` the build the tree runs: its programs in /system/bin, its
// hardware modules and camera library in /system/lib/hw, kept as the tree's
// (tree_build). 0 or -1.
int install_phone_build(const PhoneBuild& phone);

}  // namespace devsim
