// The simulated phone's vibrator, LCD and key backlights, notification LEDs,
// camera flashes and screen power state: their sysfs nodes and the history of
// the values written into them.
//
// The maxima ("max_brightness") are plain files a program reads. The nodes a
// program writes (the vibrator's "enable", every "brightness", the LEDs'
// "on_off", the flash test driver's "flash_value" and "front_flash_value",
// the power "state") are store-only attributes whose writes are recorded in
// "/sim/lights/writes" with their time (see node_history.h).
#pragma once

#include <string>
#include <vector>

#include "node_table.h"

namespace lightsim {

using Node = simnodes::Node;
const simnodes::NodeTable& default_nodes();

// "red" -> its device path; a device path is returned as it is.
inline std::string resolve(const std::string& name_or_path) {
    return simnodes::resolve(default_nodes(), name_or_path);
}

// Makes the nodes that are missing and registers the written ones. 0 or -1.
inline int lay_out() { return simnodes::lay_out(default_nodes()); }

// The writes so far, in order; only those into `node` when it is given.
std::vector<simnodes::Write> writes(const std::string& node = "");
// Only the values written into `node`.
std::vector<std::string> values(const std::string& node);

}  // namespace lightsim
