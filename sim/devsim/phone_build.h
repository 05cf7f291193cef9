// The build whose programs a phone tree runs as its own: devsim's own build
// ("host") or the phone's 32-bit ARM cross build ("armhf", its executables
// run under qemu-arm-static). The simulator's own programs (init, the
// stand-in tools, the peers) stay devsim's build either way.
#pragma once

#include <string>
#include <vector>

namespace devsim {

struct PhoneBuild {
    std::string arch;     // "host" or "armhf"
    std::string bin_dir;  // its programs; its libraries lie in ../lib
};

// devsim's own build.
PhoneBuild own_build();

// Takes "--arch ARCH" off the front of `args` (or from anywhere in them)
// into `build` (`given` says whether it was there); without one, $DEVSIM_ARCH
// counts as given. armhf is the build in $DEVSIM_ARMHF_BIN, or else
// the armhf preset's beside devsim's own (build/host/bin: build/armhf/bin).
// false, with a message, for another arch or a build that is not there.
bool take_arch_option(std::vector<std::string>& args, PhoneBuild* build, bool* given, bool anywhere = false);

// The build the tree at DEVICE_ROOT runs (DIR/sim/build/arch), devsim's own
// when it names none.
PhoneBuild tree_build();

// Makes `build` the tree's: keeps its name and directory and, for armhf, the
// preload library of each build where its loader looks (below). 0 or -1.
int keep_tree_build(const PhoneBuild& build);

// Links the preload library of each build where its loader looks for it in
// the tree (for armhf; nothing for the host build): what preload_entry
// names. 0 or -1, with a message.
int link_preloads(const PhoneBuild& build);

// The LD_PRELOAD entry of the tree's programs. For armhf it holds the
// loader's $LIB, so a program of either build that the phone's programs
// start (a shell, logcat) loads the preload library of its own build.
std::string preload_entry(const PhoneBuild& build);

}  // namespace devsim
