// The simulated phone's thermal hardware: temperature files a person or a test
// heats and cools, and the throttling nodes whose writes are kept.
//
// A sensor file holds one reading in its own units (millidegrees for the
// thermal zones); it is replaced whole on every change, so a reader never sees
// half a number. A throttling node is a plain file that stands for a
// store-only driver attribute (see node_history.h): every write into it is one
// store, recorded in "/sim/thermal/writes" by the writing process.
#pragma once

#include <string>
#include <vector>

#include "node_table.h"

namespace thermalsim {

using Node = simnodes::Node;
// The default phone's sensor files and throttling nodes (recorded).
const simnodes::NodeTable& default_nodes();

// "cpu" -> its device path; a device path is returned as it is.
inline std::string resolve(const std::string& name_or_path) {
    return simnodes::resolve(default_nodes(), name_or_path);
}

// Makes the default nodes that are missing and registers the throttling
// nodes. 0 or -1.
inline int lay_out() { return simnodes::lay_out(default_nodes()); }

// Registers existing nodes (device paths) as throttling nodes, their writes
// recorded in "/sim/thermal/writes". 0 or -1 (message on stderr).
inline int register_nodes(const std::vector<std::string>& nodes) {
    return simnodes::register_nodes(default_nodes(), nodes);
}

// Replaces the sensor file with `value`. 0 or -1 (message on stderr).
int set_temperature(const std::string& device_path, long value);

// One piece of a profile.
struct Segment {
    enum Kind { Step, Ramp, Hold, Noise } kind;
    long value = 0;       // Step, Ramp: target; Noise: amplitude
    double seconds = 0;   // Ramp, Hold
};
// "40000", "step:40000", "ramp:75000:30", "hold:60", "noise:500". False (with
// `error` set) for a malformed piece.
bool parse_segment(const std::string& text, Segment* out, std::string* error);

// Plays `segments` on the sensor file, writing every `tick_ms` of the phone's
// monotonic clock (which the preload library runs faster with
// DEVSIM_TIME_SCALE). 0 or -1.
int play(const std::string& device_path, const std::vector<Segment>& segments, long start, int tick_ms,
         unsigned seed);

// Record lines "<node> <value>", in order; only values when `node` is given.
// Values as the records show them (a newline written is \n).
inline std::vector<std::string> writes(const std::string& node = "") {
    return simnodes::shown_writes(default_nodes(), node);
}

}  // namespace thermalsim
