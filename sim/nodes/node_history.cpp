/*
 * Registers plain files as store-only nodes and reads back the records of the writes into them.
 * Registration rewrites the registry under a lock and ties the node to the device and inode
 * numbers its file has at that moment, so the file must exist first. Reading splits each record
 * line at its first three spaces and undoes the escaping of the value.
 */
#include "node_history.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/device_path.h"
#include "common/file_util.h"
#include "common/unique_fd.h"
#include "store_only.h"

namespace simnodes {

int register_node(const std::string& node, const std::string& records, const char* who) {
    // Spaces and newlines separate the fields and lines of the registry and the records, so a path
    // holding one could not be read back. The longest path accepted is 255 bytes, which leaves
    // room for a terminating NUL within kMaxPath.
    if (node.empty() || node[0] != '/' || records.empty() || records[0] != '/' || node.size() >= kMaxPath ||
        records.size() >= kMaxPath || node.find_first_of(" \n") != std::string::npos ||
        records.find_first_of(" \n") != std::string::npos) {
        fprintf(stderr, "%s: cannot register %s (records %s): not a device path without spaces\n", who, node.c_str(),
                records.c_str());
        return -1;
    }
    struct stat st;
    if (stat(device_path(node.c_str()), &st) != 0) {
        fprintf(stderr, "%s: cannot register %s: %s\n", who, node.c_str(), strerror(errno));
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        fprintf(stderr, "%s: cannot register %s: not a plain file\n", who, node.c_str());
        return -1;
    }
    const std::string registry = device_path(kRegistry).c_str();
    // One registration at a time; the registry itself is replaced whole, so a
    // writer reading it never sees half a line.
    const bool dirs = make_parent_dirs(registry.c_str());
    // The lock is a file of its own because the registry is replaced: a lock taken on the registry
    // would stay with the old file while another process locked the new one. It is held until the
    // function returns.
    unique_fd lock(dirs ? open((registry + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644) : -1);
    if (!lock.ok() || flock(lock.get(), LOCK_EX) != 0) {
        fprintf(stderr, "%s: cannot lock %s: %s\n", who, kRegistry, strerror(errno));
        return -1;
    }
    std::string kept;
    {
        // A registry that does not exist yet reads as empty, so the first registration creates it.
        std::ifstream in(registry);
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string dev, ino, name;
            // Leaves out the node's earlier line, so that a node has one entry with its current
            // inode. A line with fewer than three fields is dropped too.
            if (fields >> dev >> ino >> name && name != node) kept += line + "\n";
        }
    }
    kept += std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + node + " " + records + "\n";
    if (!replace_file(registry.c_str(), kept)) {
        fprintf(stderr, "%s: cannot write %s: %s\n", who, kRegistry, strerror(errno));
        return -1;
    }
    return 0;
}

// On false, *out holds what was decoded before the bad escape. The text a\x0ab gives "a", a
// newline and "b"; \x4 at the end is malformed.
bool unescape_value(const std::string& text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\') {
            out->push_back(text[i]);
            continue;
        }
        if (i + 1 >= text.size()) return false;
        const char c = text[++i];
        if (c == '\\') {
            out->push_back('\\');
        } else if (c == 'n') {
            out->push_back('\n');
        } else if (c == 'x' && i + 2 < text.size() && isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out->push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            // Leaves i on the second hex digit; the loop's own step then moves past it.
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

std::string shown_value(const std::string& value) {
    // The worst case is four characters a byte plus the NUL that escape_value writes. For "1" and
    // a newline that is 9 bytes, cut back to the 3 used.
    std::string out(4 * value.size() + 1, '\0');
    out.resize(escape_value(reinterpret_cast<const unsigned char*>(value.data()), value.size(), out.data()));
    return out;
}

std::vector<Write> history(const char* records, const std::string& node) {
    std::vector<Write> out;
    std::ifstream in(device_path(records).c_str());
    for (std::string line; std::getline(in, line);) {
        // "<ms> <pid> <node> <value>"; the value may be empty.
        const size_t a = line.find(' ');
        const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
        const size_t c = b == std::string::npos ? b : line.find(' ', b + 1);
        // In "12 7 /n " the spaces are at 2, 4 and 7, and taking the value from 8, the end of the
        // line, gives an empty string. A line with fewer than three spaces is skipped.
        if (c == std::string::npos) continue;
        Write w{atoll(line.substr(0, a).c_str()), atoi(line.substr(a + 1, b - a - 1).c_str()),
                line.substr(b + 1, c - b - 1), ""};
        if (!unescape_value(line.substr(c + 1), &w.value)) continue;
        if (node.empty() || w.node == node) out.push_back(w);
    }
    return out;
}

}  // namespace simnodes
