// Nodes that appear late: a block device's by-path link that ueventd makes a
// while after the card was found, a USB disk that enumerates after its cable.
// Such a node waits, made whole, in the simulator's staging area and is moved
// into place (one rename) once a program of the phone has looked for it and
// its delay has passed since that first look, on the phone's clock: a look is
// an open of the node or of a path below it that finds nothing (the preload
// library asks here on every open under the device root that fails with
// ENOENT, and opens again when the node came).
//
// State (`devsim state late nodes`): one line per waiting node,
// "DEVICE_PATH<TAB>DELAY_MS<TAB>FIRST_MS", FIRST_MS the phone's wall-clock
// milliseconds of the first look ("-" before it); the node itself waits in
// late_stage(DEVICE_PATH).
#pragma once

#include <string>

namespace sim {

inline constexpr const char kLateModel[] = "late";
inline constexpr const char kLateNodes[] = "nodes";

// Host path where the node `device_path` waits; the caller makes it there
// before late_node_add.
std::string late_stage(const char* device_path);
// The node waiting at late_stage(device_path) appears `delay_ms` after the
// first look for it (a node that waited already starts anew). false when the
// state cannot be written.
bool late_node_add(const char* device_path, long delay_ms);
// Forgets a waiting node (its staged files are the caller's to remove).
bool late_node_drop(const char* device_path);

// For the preload library: a program's open of `host_path` found nothing.
// 1 when a late node at or above it has appeared now (open again), else 0.
int late_node_due(const char* host_path);

}  // namespace sim
