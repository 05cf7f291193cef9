// Nodes that appear late (sim/late_nodes.h). late_node_due runs inside the
// simulated programs: plain system calls, results in return values.
#include "sim/late_nodes.h"

#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sim/model.h"

namespace sim {
namespace {

// One tab-separated line of the waiting list. The delay counts from the first time a program looks
// for the node, not from when it was added, so first_ms is filled in by look.
struct Waiting {
    std::string node;  // device path
    long delay_ms = 0;
    long long first_ms = -1;  // -1: not looked for yet
};

// Lines without exactly three fields, or whose first field is not an absolute path, are skipped.
// As look and change write the parsed list back, such a line is gone after the next update.
std::vector<Waiting> parse(const std::string& text) {
    std::vector<Waiting> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        const std::vector<std::string> f = tab_fields(text.substr(at, nl - at));
        at = nl + 1;
        if (f.size() != 3 || f[0].empty() || f[0][0] != '/') continue;
        Waiting w;
        w.node = f[0];
        w.delay_ms = strtol(f[1].c_str(), nullptr, 10);
        w.first_ms = f[2] == "-" ? -1 : strtoll(f[2].c_str(), nullptr, 10);
        out.push_back(w);
    }
    return out;
}

std::string format(const std::vector<Waiting>& list) {
    std::string out;
    for (const Waiting& w : list)
        out += w.node + "\t" + std::to_string(w.delay_ms) + "\t" + (w.first_ms < 0 ? "-" : std::to_string(w.first_ms)) +
               "\n";
    return out;
}

std::string root_dir() {
    const char* env = getenv("DEVICE_ROOT");
    std::string root = env ? env : "";
    while (!root.empty() && root.back() == '/') root.pop_back();
    // With trailing slashes gone, a device path can be appended directly. A root of "/" becomes
    // empty, which late_node_due treats as no root at all.
    return root;
}

// The phone's wall clock (the preload library's, faster when the phone is).
long long phone_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void make_parents(const std::string& path) {
    // Starts at 1 to pass the leading slash. Results of mkdir are ignored since most parents exist
    // already; a real failure shows when the rename into the directory fails.
    for (size_t i = 1; i < path.size(); i++)
        if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

// `device` is `node` or lies below it.
bool at_or_below(const std::string& device, const std::string& node) {
    // The character after the prefix must be a slash, so "/dev/ab" is not below "/dev/a". A device
    // shorter than the node fails the compare, so the index stays in range.
    return device.compare(0, node.size(), node) == 0 && (device.size() == node.size() || device[node.size()] == '/');
}

struct Look {
    std::string root;
    std::string device;  // the device path looked for
    bool appeared = false;
};

// Callback of state_update that edits the list in place. With a delay of 500, a look at 1000 ms
// only records 1000, one at 1400 still waits, and one at 1500 moves the node in.
int look(std::string* text, void* ctx) {
    Look& l = *static_cast<Look*>(ctx);
    std::vector<Waiting> list = parse(*text);
    const long long now = phone_ms();
    for (size_t i = 0; i < list.size(); i++) {
        Waiting& w = list[i];
        if (!at_or_below(l.device, w.node)) continue;
        if (w.first_ms < 0) {
            w.first_ms = now;
            // Without a delay the node goes on to the test below, where 0 < 0 is false, and
            // appears at its first look.
            if (w.delay_ms > 0) continue;
        }
        if (now - w.first_ms < w.delay_ms) continue;
        const std::string target = l.root + w.node;
        make_parents(target);
        if (rename(late_stage(w.node.c_str()).c_str(), target.c_str()) != 0) continue;  // stays waiting
        // The erase leaves w pointing at a removed entry, so the loop must end here; one look
        // brings in one node at most.
        list.erase(list.begin() + static_cast<long>(i));
        l.appeared = true;
        break;
    }
    *text = format(list);
    return 0;
}

struct Change {
    std::string node;
    long delay_ms;  // < 0: drop
};

int change(std::string* text, void* ctx) {
    Change& c = *static_cast<Change*>(ctx);
    std::vector<Waiting> list = parse(*text);
    // Removes every entry of the node, so adding it again replaces the delay and restarts the
    // wait. The i-- at index 0 wraps, and the loop's i++ brings it back to 0.
    for (size_t i = 0; i < list.size(); i++)
        if (list[i].node == c.node) list.erase(list.begin() + static_cast<long>(i--));
    if (c.delay_ms >= 0) list.push_back(Waiting{c.node, c.delay_ms, -1});
    *text = format(list);
    return 0;
}

std::string nodes_file() { return root_dir() + "/sim/" + kLateModel + "/" + kLateNodes; }

}  // namespace

std::string late_stage(const char* device_path) {
    std::string name = device_path;
    for (char& ch : name)
        if (ch == '/') ch = '_';
    return root_dir() + "/sim/" + kLateModel + "/stage/" + name;
}

bool late_node_add(const char* device_path, long delay_ms) {
    // A negative delay is raised to 0 because change takes a negative one as a drop.
    Change c{device_path, delay_ms < 0 ? 0 : delay_ms};
    return state_update(kLateModel, kLateNodes, change, &c) == 0;
}

bool late_node_drop(const char* device_path) {
    if (access(nodes_file().c_str(), F_OK) != 0) return true;
    Change c{device_path, -1};
    return state_update(kLateModel, kLateNodes, change, &c) == 0;
}

int late_node_due(const char* host_path) {
    if (host_path == nullptr || host_path[0] != '/') return 0;
    {
        // Nothing waits on almost every phone (no file, or an empty one): one look, no allocation.
        const char* env = getenv("DEVICE_ROOT");
        char waiting[PATH_MAX];
        struct stat st;
        if (env == nullptr ||
            snprintf(waiting, sizeof waiting, "%s/sim/%s/%s", env, kLateModel, kLateNodes) >=
                static_cast<int>(sizeof waiting) ||
            stat(waiting, &st) != 0 || st.st_size == 0)
            return 0;
    }
    const std::string root = root_dir();
    if (root.empty()) return 0;
    Look l;
    l.root = root;
    std::string host = host_path;
    char real_root[PATH_MAX];
    // The added slash keeps "/r2/dev/x" from matching root "/r". Cutting only the root's length
    // keeps the leading slash: "/r/dev/x" becomes "/dev/x".
    if (host.compare(0, root.size() + 1, root + "/") == 0) {
        l.device = host.substr(root.size());
    } else if (realpath(root.c_str(), real_root) != nullptr &&
               host.compare(0, strlen(real_root) + 1, std::string(real_root) + "/") == 0) {
        l.device = host.substr(strlen(real_root));
    } else {
        return 0;
    }
    // The file stays when it empties: removed outside its lock, it could take
    // a node another process added meanwhile along with it.
    if (state_update(kLateModel, kLateNodes, look, &l) != 0) return 0;
    return l.appeared ? 1 : 0;
}

}  // namespace sim
