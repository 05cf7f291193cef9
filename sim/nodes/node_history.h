// Store-only driver attributes of the simulated phone (sysfs nodes a program
// writes values into) and the records of what was written.
//
// Such a node is a plain file named in the registry (store_only.h). The
// preload library makes every write into it one store, as the attribute does,
// and appends "<ms> <pid> <node> <value>" to the node's records file from the
// writing process. A model registers its nodes once it has made them.
#pragma once

#include <string>
#include <vector>

namespace simnodes {

struct Write {
    long long ms;       // the phone's wall-clock time of the write, milliseconds
    int pid;            // the writer
    std::string node;   // device path
    std::string value;  // the bytes written
};

// Registers the existing node `node` (a device path) as store-only, its writes
// recorded in `records` (a device path). A node registered before is
// registered again (its file may have been replaced). `who` names the caller
// in messages. 0 or -1 (message on stderr).
int register_node(const std::string& node, const std::string& records, const char* who);

// The records so far, in order; only the writes into `node` when it is given.
std::vector<Write> history(const char* records, const std::string& node = "");

// The bytes of an escaped record value; false for a malformed one.
bool unescape_value(const std::string& text, std::string* out);
// A value as the records show it, on one line ("1\n" for "1" and a newline).
std::string shown_value(const std::string& value);

}  // namespace simnodes
