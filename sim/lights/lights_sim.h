// The simulated phone's vibrator, LCD and key backlights and notification LEDs:
// their sysfs nodes and the history of the values written into them.
//
// The maxima ("max_brightness") are plain files a program reads. The nodes a
// program writes (the vibrator's "enable", every "brightness") are store-only
// attributes whose writes are recorded in "/sim/lights/writes" with their time
// (see node_history.h).
#pragma once

#include <string>
#include <vector>

#include "node_history.h"

namespace lightsim {

struct Node {
    const char* alias;  // short name a person types ("red")
    const char* path;   // device path
    const char* text;   // initial contents
    bool written;       // a store-only node, its writes recorded
};
const std::vector<Node>& default_nodes();

// "red" -> its device path; a device path is returned as it is.
std::string resolve(const std::string& name_or_path);

// Makes the nodes that are missing and registers the written ones. 0 or -1.
int lay_out();

// The writes so far, in order; only those into `node` when it is given.
std::vector<simnodes::Write> writes(const std::string& node = "");
// Only the values written into `node`.
std::vector<std::string> values(const std::string& node);

}  // namespace lightsim
