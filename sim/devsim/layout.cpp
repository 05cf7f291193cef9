/*
 * Builds the simulated phone's file tree under the device root and fills it with default files,
 * device nodes and links to programs. lay_out_tree runs the steps in dependency order, directories
 * first because the later steps create entries inside them, and ends with install_phone_build,
 * which can also be called by itself to point an existing tree at another build. Running it again
 * is expected: what is already there counts as success, except that program links are made anew
 * and default files that still carry devsim's own first line are rewritten. Apart from a missing
 * device root, a failure is remembered in a flag while the remaining steps still run.
 */
#include "layout.h"

#include <android/log.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <string>

#include "common/device_path.h"
#include "common/file_util.h"
#include "common/io.h"
#include "common/owners.h"
#include "common/unique_fd.h"
#include "sim/hprobe_model.h"
#include "sim/model.h"
#include "sim/wifi_module.h"
#include "input_cmd.h"
#include "hw_cmd.h"
#include "power_cmd.h"
#include "info_cmd.h"
#include "camera_cmd.h"
#include "thermal_sim.h"
#include "lights_sim.h"
#include "storage_cmd.h"
#include "board_nodes.h"
#include "commands.h"

namespace devsim {
namespace {

const char kTag[] = "devsim";

// Directories of the phone's file system that the programs expect.
const char* const kDirs[] = {
    "/dev",          "/dev/socket",   "/dev/input",        "/dev/graphics",   "/dev/pipe",
    "/proc",         "/sys",          "/sys/class",        "/sys/devices",    "/sys/power",
    "/sys/board_properties",          "/system",           "/system/bin",     "/system/etc",
    "/system/lib",   "/system/lib/hw", "/system/lib/modules", "/vendor",       "/vendor/lib",
    "/vendor/lib/hw", "/data",        "/data/local",       "/data/local/tmp", "/data/local/media",
    "/data/misc",    "/data/misc/wifi", "/data/misc/bluedroid", "/data/property", "/productinfo",
    "/cache",        "/cache/recovery", "/sim",            "/sim/log",        "/sim/init",
    "/sys/class/switch", "/sys/class/switch/h2w",
};

// One default file: a path as the phone sees it, which make_file maps through device_path, and its
// whole contents.
struct DefaultFile {
    const char* path;
    // Written up to its first NUL, since make_file takes the length with strlen. A first line
    // starting with '#' also serves as the ownership mark that ours_to_rewrite looks for.
    const char* text;
};

// Files a phone has from the start; kept as they are once they exist.
const DefaultFile kFiles[] = {
    {"/init.rc",
     "# Written by devsim init, which rewrites it while this line stays first.\n"
     "# Services of the simulated phone, in the phone's init language:\n"
     "#   service NAME PATH [ARGS...] / oneshot / disabled / socket NAME TYPE MODE [USER [GROUP]]\n"
     "\n"
     "# The log service: the log library's records, stored where logcat reads them.\n"
     "service logsvc /system/bin/logsvc\n"
     "    socket logsvc dgram 0222 log log\n"
     "\n"
     "service calmode /system/bin/calmode\n"
     "    oneshot\n"
     "\n"
     "# The modem: AT channels /dev/stty_lte0..4 and /dev/stty_w0..4, its control socket \"control_modem\".\n"
     "service modem /system/bin/sim_modem\n"
     "\n"
     "service reapd /system/bin/reapd\n"
     "    socket reapd stream 0660 system system\n"
     "\n"
     "# The logging service's input socket \"jotter\" (abstract name).\n"
     "service jotter /system/bin/jotter_sink\n"
     "\n"
     "# The WLAN driver's generic netlink side, for rfbench.\n"
     "service wlandrv /system/bin/sim_wlandrv\n"
     "\n"
     "# The Wi-Fi supplicant, started and stopped by the Wi-Fi library (ctl.start wpa_supplicant).\n"
     "service wpa_supplicant /system/bin/sim_supplicant\n"
     "    disabled\n"
     "    oneshot\n"
     "\n"
     "service tiltcald /system/bin/tiltcald\n"
     "\n"
     "service coolerd /system/bin/coolerd\n"
     "\n"
     "# The media server: the audio service, reader of the audio control pipe /dev/pipe/mmi.audio.ctrl.\n"
     "service media /system/bin/mediaserver\n"
     "\n"
     "# System services (stand-ins that only run) and the engineering service\n"
     "service bootanim /system/bin/bootanimation\n"
     "service netd /system/bin/netd\n"
     "service surfaceflinger /system/bin/surfaceflinger\n"
     "service zygote /system/bin/app_process\n"
     "service system_server /system/bin/system_server\n"
     "    oneshot\n"
     "service engservice /system/bin/engservice\n"
     "\n"
     "# The test daemon stops the services above: started on request (setprop ctl.start hostprobe)\n"
     "service hostprobe /system/bin/hostprobe\n"
     "    disabled\n"
     "\n"
     "# The factory test menu on the screen.\n"
     "service linecheck /system/bin/linecheck\n"},
    {"/init.environ.rc",
     "# Written by devsim init, which rewrites it while this line stays first.\n"
     "# The environment of every program of the phone, init's services and devsim run's\n"
     "# (a variable the caller set already is kept):\n"
     "#   export NAME VALUE\n"
     "export EXTERNAL_STORAGE /sdcard\n"
     "export SECONDARY_STORAGE /storage/sdcard0\n"},
    {"/system/lib/modules/hprobe.ko", sim::kHprobeModuleImage},
    {"/system/lib/modules/wlan.ko", sim::kWifiModuleImage},

    // The headset jack's switch: no headset.
    {"/sys/class/switch/h2w/state", "0\n"},
    {"/sys/class/switch/h2w/name", "h2w\n"},
    {"/proc/cmdline", "console=ttyS1,115200n8 androidboot.hardware=sim\n"},
    {"/proc/version",
     "Linux version 3.10.65 (builder@buildhost) (gcc version 4.9 20150123 (prerelease) (GCC) ) #1 SMP PREEMPT "
     "Tue Mar 1 10:24:51 CST 2016\n"},
    // The factory-stored Bluetooth address; the Wi-Fi one is made on first use.
    {"/productinfo/btmac.txt", "02:1a:7d:da:71:10"},
    {"/sys/power/wake_lock", ""},
    {"/sys/power/wake_unlock", ""},
    {"/default.prop", "ro.secure=1\nro.debuggable=1\n"},
    {"/system/build.prop",
     "# simulated phone\n"
     "ro.build.version.release=6.0.1\n"
     "ro.product.model=sim\n"
     "ro.product.board=sim\n"
     "ro.board.platform=sim\n"
     "ro.hardware=sim\n"
     "ro.arch=arm\n"
     "# the modem: LTE (persist.modem.l.enable=1) or not, and its AT channel count\n"
     "persist.modem.l.enable=1\n"
     "ro.modem.l.count=2\n"
     "ro.modem.w.count=2\n"},
};

// Makes a single level only, as mkdir does not create parents, so a caller must pass a parent
// before its children. An existing directory keeps its mode and contents.
bool make_dir(const char* device_dir) {
    if (mkdir(device_path(device_dir), 0755) == 0 || errno == EEXIST) return true;
    __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot make %s: %s", device_dir, strerror(errno));
    return false;
}

// A default file whose first line is still devsim's own is devsim's to update.
bool ours_to_rewrite(const char* device_file, const char* text) {
    const char* nl = strchr(text, '\n');
    // Only texts that open with a '#' line can be updated. /proc/cmdline has none, so the words
    // that rewrite_cmdline puts there survive a later layout, while edits to /system/build.prop
    // are lost unless its first line is changed too.
    if (text[0] != '#' || nl == nullptr) return false;
    // The newline is part of the comparison, so a first line that was merely extended no longer
    // matches. For /system/build.prop this is "# simulated phone" plus the newline, 18 bytes.
    const std::string first(text, nl + 1);
    char buf[256] = "";
    unique_fd fd(open(device_path(device_file), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return false;
    // Reads no more than the mark's length. A mark longer than 255 bytes could not fit in buf and
    // would never match, so such a file would be kept as it is.
    const ssize_t n = read(fd.get(), buf, std::min(sizeof buf - 1, first.size()));
    // A shorter file or a read error (-1) fails the length test before buf is compared.
    return n == static_cast<ssize_t>(first.size()) && first.compare(0, first.size(), buf, first.size()) == 0;
}

bool make_file(const char* device_file, const char* text) {
    // The old file has to go first, because the O_EXCL open below refuses an existing name.
    // Removing it rather than truncating it leaves a program that has it open with the old
    // contents.
    if (ours_to_rewrite(device_file, text)) unlink(device_path(device_file));
    // O_EXCL makes the existence check and the creation one step, so a file that is already there
    // is never opened for writing or cut short.
    unique_fd fd(open(device_path(device_file), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.ok()) {
        if (errno == EEXIST) return true;
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot make %s: %s", device_file, strerror(errno));
        return false;
    }
    return write_all(fd.get(), text, strlen(text));
}

// Makes the device entry for one model, either a FIFO or a plain file, and counts a model that
// needs nothing here as success.
bool make_node(const sim::Model& m) {
    // The empty test must stay first: with a length of 0, the index strlen - 1 would wrap around.
    // A trailing '*' marks a name pattern, for which there is no single node to make.
    if (m.device[0] == '\0' || m.device[strlen(m.device) - 1] == '*') return true;  // made by its model's tools
    if (m.node == sim::NodeKind::None) return true;                                   // made by its module
    if (m.node == sim::NodeKind::Fifo) {
        // A FIFO cannot go through make_file, whose open would create a regular file. The mode is
        // still reduced by the umask.
        if (mkfifo(device_path(m.device), 0666) == 0 || errno == EEXIST) return true;
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot make %s: %s", m.device, strerror(errno));
        return false;
    }
    return make_file(m.device, "");
}

// The phone's own programs, linked from the tree's build into /system/bin.
const char* const kPhonePrograms[] = {"calmode", "reapd",   "jotter_benchmark", "rfbench",
                                      "tiltcald", "coolerd", "hostprobe",        "linecheck"};

// The simulator's programs and tools, linked from devsim's build.
const char* const kPrograms[] = {
    "jotter_sink", "sim_wlandrv", "thermalsim", "engservice", "lightsim", "logcat",
    "getprop",     "setprop",     "log",        "sim_modem",  "sim_supplicant", "logsvc",
};

// System services of the phone played by a program of the simulator.
const char* const kServicePrograms[][2] = {{"mediaserver", "sim_audio"}};

// System services of the phone played by one stand-in program, under their own names.
const char* const kStandInServices[] = {"bootanimation", "netd", "surfaceflinger", "app_process",
                                        "system_server"};

// Points /system/bin/NAME at target, replacing an earlier link. The target is stored in the link
// as given, so a relative one would be resolved from /system/bin and not from the current
// directory.
bool link_program(const std::string& target, const char* name) {
    // Returning before the unlink means a program absent from this build leaves any earlier link
    // in place.
    if (access(target.c_str(), X_OK) != 0) return true;  // not built in this tree
    std::string link = std::string(device_path("/system/bin/")) + name;
    // symlink fails on an existing name. The result is ignored because there is nothing to remove
    // the first time, and a real failure shows up in the symlink call.
    unlink(link.c_str());
    if (symlink(target.c_str(), link.c_str()) == 0) return true;
    __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot link %s: %s", link.c_str(), strerror(errno));
    return false;
}

bool link_programs(const std::string& bin_dir) {
    bool ok = true;
    // The call stands left of && so that it runs even after an earlier failure; with ok first, one
    // bad link would skip all the later ones.
    for (const char* name : kPrograms) ok = link_program(bin_dir + "/" + name, name) && ok;
    for (const char* name : kStandInServices) ok = link_program(bin_dir + "/svcstub", name) && ok;
    // Each pair is phone name, then simulator program: /system/bin/mediaserver links to sim_audio.
    for (const auto& s : kServicePrograms) ok = link_program(bin_dir + "/" + s[1], s[0]) && ok;
    return ok;
}

// The build's files for /system/etc (bin/../etc), copied where missing.
bool install_system_files(const std::string& bin_dir) {
    const std::string from = bin_dir + "/../etc";
    unique_dir dir(opendir(from.c_str()));
    if (!dir) return true;  // this build has none
    bool ok = true;
    while (const dirent* e = readdir(dir.get())) {
        // Skips "." and ".." along with hidden files.
        if (e->d_name[0] == '.') continue;
        std::string src = from + "/" + e->d_name;
        std::string dst = std::string(device_path("/system/etc/")) + e->d_name;
        // An installed file is never refreshed from a newer build; it has to be deleted from the
        // tree first.
        if (access(dst.c_str(), F_OK) == 0) continue;
        std::string data;
        if (!read_file(src.c_str(), &data) || !replace_file(dst.c_str(), data)) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot install %s: %s", dst.c_str(), strerror(errno));
            // One failed copy does not stop the others, but the whole step then reports failure.
            ok = false;
        }
    }
    return ok;
}

}  // namespace

// Matches the bare name exactly, without a path, against the same list that install_phone_build
// links, so a program added there is covered by both.
bool is_phone_program(const std::string& name) {
    return std::find(std::begin(kPhonePrograms), std::end(kPhonePrograms), name) != std::end(kPhonePrograms);
}

// Expects /system/bin to exist already, so a tree must have been laid out before this is called
// alone.
int install_phone_build(const PhoneBuild& phone) {
    bool ok = true;
    for (const char* name : kPhonePrograms) ok = link_program(phone.bin_dir + "/" + name, name) && ok;
    ok = hw_lay_out(phone.bin_dir) == 0 && ok;
    ok = camera_lay_out(phone.bin_dir) == 0 && ok;
    // Runs even when a step above failed, so the tree may record a build that is only partly
    // installed; the return value is then -1.
    ok = keep_tree_build(phone) == 0 && ok;
    return ok ? 0 : -1;
}

int lay_out_tree(const PhoneBuild& phone) {
    // The simulator's programs come from this directory and the phone's own from phone.bin_dir;
    // the two may differ.
    const std::string bin_dir = own_dir();
    // The only failure that ends the layout early, since everything else lies below the root. The
    // root's parent must exist.
    if (mkdir(device_root(), 0755) != 0 && errno != EEXIST) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot make the device root %s: %s", device_root(),
                            strerror(errno));
        return -1;
    }
    bool ok = true;
    // kDirs lists parents before children, such as /system, /system/lib, /system/lib/hw; a new
    // entry has to keep that order.
    for (const char* dir : kDirs) ok = make_dir(dir) && ok;
    for (const DefaultFile& f : kFiles) ok = make_file(f.path, f.text) && ok;
    for (const sim::Model* m = sim::models_begin(); m != sim::models_end(); m++) ok = make_node(*m) && ok;
    ok = link_programs(bin_dir) && ok;
    ok = install_system_files(bin_dir) && ok;
    ok = thermalsim::lay_out() == 0 && ok;
    ok = lightsim::lay_out() == 0 && ok;
    ok = boardnodes::lay_out() == 0 && ok;
    ok = input_lay_out() == 0 && ok;
    ok = power_lay_out() == 0 && ok;
    ok = info_lay_out() == 0 && ok;
    ok = storage_lay_out() == 0 && ok;
    ok = install_phone_build(phone) == 0 && ok;
    return ok ? 0 : -1;
}

}  // namespace devsim
