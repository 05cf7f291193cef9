/*
 * Creates, registers and shows the nodes of a table, and runs the command line of the tool built
 * on it. tool_main settles the device root first, because the paths are resolved against it, then
 * runs the matching command. A command returns its exit status, or a negative number to have the
 * usage shown. Files are made before they are registered, since registration looks up their
 * inodes.
 */
#include "node_table.h"

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/device_path.h"
#include "common/file_util.h"
#include "common/io.h"
#include "common/text_lines.h"
#include "common/unique_fd.h"

namespace simnodes {

std::string resolve(const NodeTable& table, const std::string& name_or_path) {
    for (const Node& n : table)
        if (name_or_path == n.alias) return n.path;
    return name_or_path;
}

int lay_out(const NodeTable& table) {
    int rc = 0;
    std::vector<std::string> recorded;
    for (const Node& n : table) {
        // Queued before the file is made, so a node that already exists is registered again too,
        // with whatever inode it has now.
        if (n.recorded) recorded.push_back(n.path);
        const device_path_buf host = device_path(n.path);
        if (!make_parent_dirs(host)) {
            fprintf(stderr, "%s: cannot make the directory of %s\n", table.tool, n.path);
            rc = -1;
            continue;
        }
        // O_EXCL makes an existing file fail with EEXIST, which is no error here: its contents
        // stay, so laying out twice does not reset values.
        unique_fd fd(open(host, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!fd.ok()) {
            if (errno != EEXIST) {
                fprintf(stderr, "%s: cannot make %s: %s\n", table.tool, n.path, strerror(errno));
                rc = -1;
            }
            continue;
        }
        if (!write_all(fd.get(), n.text, strlen(n.text))) rc = -1;
    }
    // Runs even after a failure above, so one bad node does not keep the others from being
    // registered; rc still reports it.
    if (register_nodes(table, recorded) != 0) rc = -1;
    return rc;
}

int register_nodes(const NodeTable& table, const std::vector<std::string>& nodes) {
    int rc = 0;
    for (const std::string& node : nodes)
        if (register_node(node, table.records, table.tool) != 0) rc = -1;
    return rc;
}

namespace {

std::string shown(const Write& w, bool with_node) {
    return with_node ? w.node + " " + shown_value(w.value) : shown_value(w.value);
}

// "[NODE]" after the options: the writes, one a line.
int print_writes(const NodeTable& table, const std::vector<std::string>& args, bool times) {
    // The -1 makes tool_main show the usage.
    if (args.size() > 1) return -1;
    const std::string node = args.empty() ? "" : resolve(table, args[0]);
    for (const Write& w : history(table.records, node)) {
        if (times) printf("%lld ", w.ms);
        // The node's name is printed only when no node was asked for; otherwise it would be the
        // same on each line.
        printf("%s\n", shown(w, node.empty()).c_str());
    }
    return 0;
}

void usage(const Tool& tool) {
    fprintf(stderr, "usage: %s [--root DIR] COMMAND ...\n", tool.table.tool);
    for (size_t i = 0; i < tool.count; i++) {
        const ToolCommand& c = tool.commands[i];
        // fprintf returns the number of characters printed, which is the current column. With
        // column 20, "  init" leaves at = 6 and the first help line is padded by 14 spaces; later
        // lines start at 0 and get all 20.
        int at = fprintf(stderr, "  %s%s%s", c.name, c.args[0] ? " " : "", c.args);
        for (const char* line = c.help; line; line = next_line(line)) {
            if (at >= tool.column) {  // a long synopsis has its help below it
                fprintf(stderr, "\n");
                at = 0;
            }
            fprintf(stderr, "%*s%.*s\n", tool.column - at, "", line_length(line), line);
            at = 0;
        }
    }
    fprintf(stderr, "%s", tool.names);
    for (const Node& n : tool.table) fprintf(stderr, " %s", n.alias);
    fprintf(stderr, ".\n%sDIR defaults to $DEVICE_ROOT.\n", tool.note);
}

}  // namespace

std::vector<std::string> shown_writes(const NodeTable& table, const std::string& node) {
    std::vector<std::string> out;
    for (const Write& w : history(table.records, node)) out.push_back(shown(w, node.empty()));
    return out;
}

// Turns the -1 of lay_out into 1, since -1 would be taken for wrong arguments.
int init_command(const NodeTable& table, std::vector<std::string>& args) {
    if (!args.empty()) return -1;
    return lay_out(table) == 0 ? 0 : 1;
}

int writes_command(const NodeTable& table, std::vector<std::string>& args) {
    return print_writes(table, args, false);
}

int timed_writes_command(const NodeTable& table, std::vector<std::string>& args) {
    const bool times = !args.empty() && args[0] == "-t";
    // Must go before print_writes, which takes the first argument as the node.
    if (times) args.erase(args.begin());
    return print_writes(table, args, times);
}

int tool_main(const Tool& tool, int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--root") {
        setenv("DEVICE_ROOT", args[1].c_str(), 1);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty() || args[0] == "-h" || args[0] == "--help") {
        usage(tool);
        // Asking for help succeeds; giving no command is an error, though both print the usage.
        return args.empty() ? 2 : 0;
    }
    if (device_root()[0] == '\0') {
        fprintf(stderr, "%s: no device root: give --root DIR or set DEVICE_ROOT\n", tool.table.tool);
        return 1;
    }
    const std::string cmd = args[0];
    args.erase(args.begin());
    for (size_t i = 0; i < tool.count; i++) {
        if (cmd != tool.commands[i].name) continue;
        const int status = tool.commands[i].run(tool.table, args);
        // A negative status leaves the loop and ends, like an unknown command, in the usage and
        // exit status 2.
        if (status >= 0) return status;
        break;
    }
    usage(tool);
    return 2;
}

}  // namespace simnodes
