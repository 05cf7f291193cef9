/*
 * Simulates the phone's storage hardware by building and removing files, directories and links in
 * the device tree: the SD card, the eMMC and a disk on the OTG port. A block device is a directory
 * with a `size` file counted in 512-byte sectors. A late device is built in a staging place and
 * then registered, to appear some time after a program first looks for it. The storage model's
 * state records whether the card and the eMMC were set or taken away, so storage_lay_out adds
 * defaults only to a tree where nobody has chosen yet.
 */
#include "storage_cmd.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "commands.h"
#include "common/device_path.h"
#include "common/file_util.h"
#include "node_table.h"
#include "sim/late_nodes.h"
#include "sim/model.h"
#include "sim/mount_model.h"
#include "sim/otg_model.h"
#include "sim/storage_nodes.h"

namespace devsim {
namespace {

// The OTG controller's nodes; host_enable and vbus_control are written by the
// programs and recorded.
const simnodes::Node kOtgNodes[] = {
    {"support", sim::kOtgSupport, "1\n", false},
    {"status", sim::kOtgStatus, sim::kOtgCableOut, false},
    {"mode", sim::kOtgMode, sim::kOtgModeDevice, false},
    {"host_enable", sim::kOtgHostEnable, sim::kOtgHostEnabled, true},
    {"vbus", sim::kOtgVbus, "", true},
};
const simnodes::NodeTable kOtgTable = {"devsim", sim::kOtgWrites, kOtgNodes, std::size(kOtgNodes)};

int usage(const char* cmd) {
    command_usage(cmd);
    return 2;
}

// Prints errno, so it must be called straight after the failing step. It returns 1 so that a
// command can end with `return failed(...)`.
int failed(const char* what, const char* path) {
    fprintf(stderr, "devsim: cannot %s %s: %s\n", what, path, strerror(errno));
    return 1;
}

// A size: 512-byte sectors, or mebibytes / gibibytes with "M" / "G" after the number.
bool parse_sectors(const std::string& text, long long* sectors) {
    char* end = nullptr;
    errno = 0;
    const long long n = strtoll(text.c_str(), &end, 10);
    // `end` at the start means no digits were read, which rejects a bare "M".
    if (text.empty() || errno != 0 || n < 0 || end == text.c_str()) return false;
    long long unit = 1;
    // A mebibyte is 2048 sectors, so "64M" is 64 * 2048 = 131072 sectors and "2G" is 4194304.
    if (strcmp(end, "M") == 0) unit = 2048;
    else if (strcmp(end, "G") == 0) unit = 2048 * 1024;
    else if (*end != '\0') return false;
    // Checked by division before the multiplication, so n * unit cannot overflow; the largest size
    // is 2^50 sectors.
    if (n > (1LL << 50) / unit) return false;
    *sectors = n * unit;
    return true;
}

// Negative times are refused, which leaves -1 free for the callers to mean "not late". 0 is a
// valid delay.
bool parse_ms(const std::string& text, long* ms) {
    char* end = nullptr;
    errno = 0;
    const long v = strtol(text.c_str(), &end, 10);
    if (text.empty() || errno != 0 || *end != '\0' || v < 0) return false;
    *ms = v;
    return true;
}

// Writes a node whole (readers see the old text or the new); 0 or 1.
int put(const char* device, const std::string& text) {
    const device_path_buf host = device_path(device);
    if (!make_parent_dirs(host) || !replace_file(host, text)) return failed("write", device);
    return 0;
}

// A block device's directory with its size, at host path `dir`.
int make_block(const std::string& dir, long long sectors) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !replace_file((dir + "/size").c_str(), std::to_string(sectors) + "\n")) return failed("make", dir.c_str());
    return 0;
}

// Errors are dropped: callers use this to clear the way, and a path that is not there is the usual
// case.
void remove_all(const std::string& host) {
    std::error_code ec;
    std::filesystem::remove_all(host, ec);
}

// A node that waits (sim/late_nodes.h) is gone too.
void remove_node(const char* device) {
    // Three things go: the node itself, its entry among the waiting nodes and its staged copy.
    // With the entry left behind, a removed device could still be due to appear.
    remove_all(std::string(device_path(device)));
    sim::late_node_drop(device);
    remove_all(sim::late_stage(device));
}

int set_state(const char* key, const char* value) {
    if (!sim::state_set(sim::kStorageModel, key, value)) return failed("keep the state", key);
    return 0;
}

std::string state_of(const char* key) {
    std::string v;
    sim::state_get(sim::kStorageModel, key, &v);
    return v;
}

// Trailing line breaks are cut. A node that cannot be read gives "", the same as an empty one.
std::string read_text(const char* device) {
    std::string v;
    if (!read_file(device_path(device), &v)) return "";
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
}

// --- the SD card ---

// The card with its by-path link now, or `late_ms` after a program first looks for it.
int insert_card(long long sectors, long late_ms) {
    const device_path_buf node = device_path(sim::kSdNode);
    // A node file that exists is kept as it is; an empty one is made only when there is none.
    if (!make_parent_dirs(node) || (access(node, F_OK) != 0 && !replace_file(node, std::string())))
        return failed("make", sim::kSdNode);
    // The old nodes go first, because symlink fails on a name that is taken.
    remove_node(sim::kSdBlock);
    remove_node(sim::kSdCardDir);
    // The card's device under its slot's host, and the link "/sys/block" has to it.
    if (make_block(std::string(device_path(sim::kSdBlockDevice)), sectors) != 0) return 1;
    const device_path_buf block = device_path(sim::kSdBlock);
    if (!make_parent_dirs(block) || symlink(sim::kSdBlockTarget, block) != 0) return failed("link", sim::kSdBlock);
    remove_node(sim::kSdByPath);
    // A negative `late_ms` puts the link in its final place at once. From 0 up it is made in the
    // staging place instead, and the by-path name stays absent for now.
    const std::string link = late_ms < 0 ? std::string(device_path(sim::kSdByPath)) : sim::late_stage(sim::kSdByPath);
    if (!make_parent_dirs(link.c_str()) || symlink(sim::kSdByPathTarget, link.c_str()) != 0)
        return failed("link", sim::kSdByPath);
    // Registered only after the staged link exists, so there is something to show when the wait
    // ends.
    if (late_ms >= 0 && !sim::late_node_add(sim::kSdByPath, late_ms)) return failed("keep the state of", sim::kSdByPath);
    return set_state("sdcard", "inserted");
}

// Taken out: vold unmounts it, the kernel drops its nodes; its files stay on it.
int remove_card() {
    // Unmounting comes first, while the card's node still exists. MNT_DETACH asks for a lazy
    // unmount, which on Linux does not wait for open files to be closed.
    for (const std::string& target : sim::mount_points_of(sim::kSdNode))
        if (sim::mount_detach(device_path(target.c_str()), MNT_DETACH) != 0) return failed("unmount", target.c_str());
    remove_node(sim::kSdByPath);
    remove_node(sim::kSdBlock);
    remove_node(sim::kSdCardDir);
    // A node already gone is no error, so removing the card twice works.
    if (unlink(device_path(sim::kSdNode)) != 0 && errno != ENOENT) return failed("remove", sim::kSdNode);
    return set_state("sdcard", "removed");
}

// The medium's fault in the mount model's `faults` ("none" drops it).
int set_fault(const std::string& kind) {
    std::vector<std::string> lines, kept;
    sim::state_lines(sim::kMountModel, sim::kMountFaults, &lines);
    // Lines of other media are carried over and the card's own are dropped, so it has at most one
    // fault. The space in the prefix keeps a medium whose name only begins the same from matching.
    for (const std::string& l : lines)
        if (l.compare(0, strlen(sim::kSdMedium) + 1, std::string(sim::kSdMedium) + " ") != 0) kept.push_back(l);
    if (kind != "none") kept.push_back(std::string(sim::kSdMedium) + " " + kind);
    const std::string path = std::string(device_path("/sim/")) + sim::kMountModel + "/" + sim::kMountFaults;
    if (kept.empty()) {
        // No file at all: the programs' opens look no further.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) return failed("remove", path.c_str());
        return 0;
    }
    std::string text;
    for (const std::string& l : kept) text += l + "\n";
    if (!sim::state_set(sim::kMountModel, sim::kMountFaults, text)) return failed("write", path.c_str());
    return 0;
}

void print_waiting(const char* device, const char* what) {
    std::vector<std::string> lines;
    sim::state_lines(sim::kLateModel, sim::kLateNodes, &lines);
    for (const std::string& l : lines) {
        // A waiting node is a line of three tab-separated fields: the device, its delay in
        // milliseconds, and "-" for as long as no program has looked for it. Lines of another
        // shape are skipped.
        const std::vector<std::string> f = sim::tab_fields(l);
        if (f.size() == 3 && f[0] == device)
            printf("%s waits: it appears %s ms after %s\n", what, f[1].c_str(),
                   f[2] == "-" ? "a program first looks for it" : "the first look");
    }
}

int show_card() {
    if (access(device_path(sim::kSdNode), F_OK) != 0) {
        printf("removed\n");
        return 0;
    }
    const long long sectors = atoll(read_text(sim::kSdSize).c_str());
    // Shifting by 11 divides by 2048, the sectors in a mebibyte: 131072 sectors show as 64 MB.
    printf("inserted: %lld sectors (%lld MB)\n", sectors, sectors >> 11);
    print_waiting(sim::kSdByPath, sim::kSdByPath);
    for (const std::string& target : sim::mount_points_of(sim::kSdNode)) printf("mounted on %s\n", target.c_str());
    std::vector<std::string> lines;
    sim::state_lines(sim::kMountModel, sim::kMountFaults, &lines);
    for (const std::string& l : lines)
        if (l.compare(0, strlen(sim::kSdMedium) + 1, std::string(sim::kSdMedium) + " ") == 0)
            printf("fails: %s\n", l.c_str() + strlen(sim::kSdMedium) + 1);
    return 0;
}

int cmd_sdcard(std::vector<std::string>& args) {
    if (args.empty()) return show_card();
    long long sectors = sim::kSdDefaultSectors;
    long ms = 0;
    if (args[0] == "insert" && args.size() <= 2) {
        if (args.size() == 2 && !parse_sectors(args[1], &sectors)) return usage("sdcard");
        return insert_card(sectors, -1);
    }
    if (args[0] == "late" && args.size() == 2 && parse_ms(args[1], &ms)) {
        // "late" puts the present card in again at its own size; with no size to read, the default
        // holds.
        const std::string now = read_text(sim::kSdSize);
        if (!now.empty()) sectors = atoll(now.c_str());
        return insert_card(sectors, ms);
    }
    if (args[0] == "remove" && args.size() == 1) return remove_card();
    if (args[0] == "fail" && args.size() == 2 &&
        (args[1] == "mount" || args[1] == "write" || args[1] == "corrupt" || args[1] == "none"))
        return set_fault(args[1]);
    return usage("sdcard");
}

// --- the eMMC ---

int cmd_emmc(std::vector<std::string>& args) {
    if (args.empty()) {
        if (access(device_path(sim::kEmmcBlock), F_OK) != 0) printf("none\n");
        else printf("%s sectors\n", read_text(sim::kEmmcSize).c_str());
        return 0;
    }
    if (args.size() != 1) return usage("emmc");
    if (args[0] == "none") {
        // The state is recorded as well as the directory removed; otherwise the next
        // storage_lay_out would put the default eMMC back.
        remove_all(std::string(device_path(sim::kEmmcBlock)));
        return set_state("emmc", "none");
    }
    long long sectors = 0;
    if (!parse_sectors(args[0], &sectors)) return usage("emmc");
    remove_all(std::string(device_path(sim::kEmmcBlock)));
    if (make_block(std::string(device_path(sim::kEmmcBlock)), sectors) != 0) return 1;
    return set_state("emmc", "present");
}

// --- the OTG port ---

int otg_disk(std::vector<std::string>& args) {
    // The disk there before goes first, whether it is visible or still waiting. args[1] exists
    // because cmd_otg calls this only with two or more arguments.
    remove_node(sim::kUsbDisk);
    if (args.size() == 2 && args[1] == "none") return 0;
    long long sectors = 0;
    long ms = -1;
    // Two forms are taken: "disk 2G" with two arguments, and "disk 2G late 500" with four. Three
    // or more than four show the usage.
    if (!parse_sectors(args[1], &sectors) || (args.size() == 4 && (args[2] != "late" || !parse_ms(args[3], &ms))) ||
        (args.size() != 2 && args.size() != 4))
        return usage("otg");
    // Only the missing "late" leaves `ms` at -1; "late 0" still goes through the staging place and
    // waits for the first look.
    if (ms < 0) return make_block(std::string(device_path(sim::kUsbDisk)), sectors);
    if (make_block(sim::late_stage(sim::kUsbDisk), sectors) != 0) return 1;
    if (!sim::late_node_add(sim::kUsbDisk, ms)) return failed("keep the state of", sim::kUsbDisk);
    return 0;
}

int show_otg() {
    printf("support %s\nstatus %s\nmode %s\nhost_enable %s\nvbus_control %s\n", read_text(sim::kOtgSupport).c_str(),
           read_text(sim::kOtgStatus).c_str(), read_text(sim::kOtgMode).c_str(),
           read_text(sim::kOtgHostEnable).c_str(), read_text(sim::kOtgVbus).c_str());
    // A disk that still waits is not at its final path, so it shows as "disk none" followed by the
    // line about its wait.
    if (access(device_path(sim::kUsbDisk), F_OK) == 0) {
        const long long sectors = atoll(read_text(sim::kUsbDiskSize).c_str());
        printf("disk %lld sectors (%lld MB)\n", sectors, sectors >> 11);
    } else {
        printf("disk none\n");
    }
    print_waiting(sim::kUsbDisk, "the disk");
    return 0;
}

int cmd_otg(std::vector<std::string>& args) {
    if (args.empty()) return show_otg();
    const std::string& what = args[0];
    // Empty unless there are exactly two arguments, so the comparisons below can use it without
    // checking the count again.
    const std::string value = args.size() == 2 ? args[1] : "";
    if (what == "writes") {
        std::vector<std::string> rest(args.begin() + 1, args.end());
        return simnodes::timed_writes_command(kOtgTable, rest) == 0 ? 0 : usage("otg");
    }
    if (what == "disk" && args.size() >= 2) return otg_disk(args);
    if (args.size() != 2) return usage("otg");
    if (what == "support" && (value == "on" || value == "off")) return put(sim::kOtgSupport, value == "on" ? "1\n" : "0\n");
    // Any text is accepted here, unlike the other settings, so a program can be shown a status
    // that "cable" never writes.
    if (what == "status") return put(sim::kOtgStatus, value + "\n");
    if (what == "mode" && (value == "host" || value == "device"))
        return put(sim::kOtgMode, value == "host" ? sim::kOtgModeHost : sim::kOtgModeDevice);
    // The ID pin switches the controller: host with a cable, device without.
    if (what == "cable" && (value == "in" || value == "out")) {
        const bool in = value == "in";
        // The cable status is written before the mode; if that fails, the mode stays as it was.
        if (put(sim::kOtgStatus, in ? sim::kOtgCableIn : sim::kOtgCableOut) != 0) return 1;
        return put(sim::kOtgMode, in ? sim::kOtgModeHost : sim::kOtgModeDevice);
    }
    return usage("otg");
}

}  // namespace

// A failed step is remembered in `rc` and the remaining steps still run, so one call lays out as
// much as it can. Whatever the steps returned, the caller sees 0 or -1.
int storage_lay_out() {
    int rc = simnodes::lay_out(kOtgTable);
    for (const char* dir : {"/storage", sim::kSdMountPoint, sim::kSdcardDir}) {
        // A directory that is there already is fine, so a tree can be laid out again.
        if (mkdir(device_path(dir), 0755) != 0 && errno != EEXIST) rc = failed("make", dir);
    }
    // The default card goes in only when no state is recorded and no node exists. After `sdcard
    // remove` the state reads "removed", so the slot stays empty the next time.
    if (state_of("sdcard").empty() && access(device_path(sim::kSdNode), F_OK) != 0 &&
        insert_card(sim::kSdDefaultSectors, -1) != 0)
        rc = -1;
    if (state_of("emmc").empty() && access(device_path(sim::kEmmcBlock), F_OK) != 0) {
        // The default size goes through cmd_emmc as if typed, so the directory and the state are
        // set the same way as by the command.
        std::vector<std::string> size = {std::to_string(sim::kEmmcDefaultSectors)};
        if (cmd_emmc(size) != 0) rc = -1;
    }
    // The mount table is published only when the tree has none; an existing one is left untouched.
    if (access(device_path(sim::kProcMounts), F_OK) != 0 && sim::mount_publish() != 0) rc = failed("write", sim::kProcMounts);
    return rc == 0 ? 0 : -1;
}

// Any name but "sdcard" and "emmc" runs the OTG command, so the caller must pass only these three.
int storage_command(const char* cmd, std::vector<std::string>& args) {
    if (strcmp(cmd, "sdcard") == 0) return cmd_sdcard(args);
    if (strcmp(cmd, "emmc") == 0) return cmd_emmc(args);
    return cmd_otg(args);
}

}  // namespace devsim
