// Store-only driver attributes of the simulated phone (sysfs nodes a program
// writes values into) and the history of what was written.
//
// Such a node is a plain file. A program writes a value into the existing file
// without truncating it, so two writes in a row would run into each other. The
// watcher takes each value as it is written (inotify, on close), appends
// "<ms> <node> <value>" to a history file and empties the node for the next
// write. Without a watcher the node keeps the raw bytes.
#pragma once

#include <string>
#include <vector>

namespace simnodes {

struct Write {
    long long ms;       // wall-clock time of the write, milliseconds
    std::string node;   // device path
    std::string value;  // the bytes written
};

// Keeps the history of writes into `nodes` in `history` (a device path) until
// killed; creates `ready` (a device path) once it watches. `who` names the
// caller in messages. Returns only on error (-1).
int watch(const std::vector<std::string>& nodes, const char* history, const char* ready, const char* who);

// The history so far, in order; only the writes into `node` when it is given.
std::vector<Write> history(const char* history, const std::string& node = "");

}  // namespace simnodes
