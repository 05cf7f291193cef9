// The sysfs nodes of one simulated part of the phone (its thermal hardware,
// its lights): a table of their defaults, the short names a person types, the
// tree laid out from it, and the command line of the part's tool.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "node_history.h"

namespace simnodes {

struct Node {
    const char* alias;  // short name a person types ("cpu", "red")
    const char* path;   // device path
    const char* text;   // initial contents
    bool recorded;      // a store-only node: its writes are recorded
};

struct NodeTable {
    const char* tool;     // the part's tool, naming it in messages ("thermalsim")
    const char* records;  // device path of the write records of its store-only nodes
    const Node* nodes;
    size_t count;
    const Node* begin() const { return nodes; }
    const Node* end() const { return nodes + count; }
};

// An alias -> its device path; a device path is returned as it is.
std::string resolve(const NodeTable& table, const std::string& name_or_path);

// Makes the nodes that are missing, with their initial contents, and registers
// the recorded ones. 0 or -1 (message on stderr).
int lay_out(const NodeTable& table);

// Registers existing nodes (device paths) as store-only nodes, their writes
// recorded in the table's records. 0 or -1 (message on stderr).
int register_nodes(const NodeTable& table, const std::vector<std::string>& nodes);

// The table's record lines "<node> <value>", in order; only values when `node`
// is given. Values as the records show them (a newline written is \n).
std::vector<std::string> shown_writes(const NodeTable& table, const std::string& node = "");

// The tool: "TOOL [--root DIR] COMMAND ARGS...".
struct ToolCommand {
    const char* name;
    const char* args;  // synopsis after the name
    const char* help;  // lines separated by '\n'
    // The exit status, or -1 for arguments it does not take (the usage is shown).
    int (*run)(const NodeTable& table, std::vector<std::string>& args);
};

struct Tool {
    const NodeTable& table;
    const ToolCommand* commands;
    size_t count;
    int column;         // where the help text of the commands starts
    const char* names;  // the usage's line that introduces the aliases
    const char* note;   // said before the default of DIR, or ""
};

// "init": lay_out.
int init_command(const NodeTable& table, std::vector<std::string>& args);
// "writes [NODE]" and "writes [-t] [NODE]" (-t: each write's time in ms in front).
int writes_command(const NodeTable& table, std::vector<std::string>& args);
int timed_writes_command(const NodeTable& table, std::vector<std::string>& args);

// Takes "--root DIR" (it sets DEVICE_ROOT) and runs the command; the exit status.
int tool_main(const Tool& tool, int argc, char** argv);

}  // namespace simnodes
