/*
 * Manages the phone's camera test library, which is a symbolic link: its target tells which build
 * the phone has, and replacing or removing the link changes that. The library subcommand and the
 * laying out of a tree both go through install(). The failure switches and the request record go
 * to shared helpers under the camera model's name. A command that matches none of the forms ends
 * in the usage lines and status 2.
 */
#include "camera_cmd.h"
#include "phone_build.h"

#include <android/log.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "hw_cmd.h"
#include "common/device_path.h"
#include "sim/camera_sim.h"
#include "sim/model.h"

namespace devsim {
namespace {

const char kTag[] = "devsim";

// The builds a phone can have, by the name devsim takes; "missing" has none.
struct Build {
    const char* name;
    const char* file;  // in bin/../lib
};
const Build kBuilds[] = {{"normal", simcam::kLibrary}, {"no-init", simcam::kNoInitLibrary}};

// Makes the phone's library a link to the build's `file`, or removes it (null).
bool install(const std::string& lib_dir, const char* file) {
    const std::string link(device_path(simcam::kPhoneLibrary));
    // symlink() fails on a name that exists, so the old link has to go first. ENOENT is accepted,
    // so a first install and a repeated "missing" both succeed.
    if (unlink(link.c_str()) != 0 && errno != ENOENT) return false;
    return file == nullptr || symlink((lib_dir + "/" + file).c_str(), link.c_str()) == 0;
}

// The build the phone has now.
const char* installed() {
    char target[PATH_MAX];
    // readlink() adds no terminator; one byte is held back for it.
    const ssize_t n = readlink(device_path(simcam::kPhoneLibrary), target, sizeof target - 1);
    // A plain file in the link's place makes readlink() fail while access() succeeds: "other".
    if (n <= 0) return access(device_path(simcam::kPhoneLibrary), F_OK) == 0 ? "other" : "missing";
    target[n] = '\0';
    const char* base = strrchr(target, '/');
    base = base ? base + 1 : target;
    // Only the last path component counts, so the link is recognised whatever directory it points
    // into.
    for (const Build& b : kBuilds)
        if (strcmp(base, b.file) == 0) return b.name;
    return "other";
}

int library_command(const std::vector<std::string>& args) {
    if (args.size() == 1) {
        printf("%s\n", installed());
        return 0;
    }
    const char* file = nullptr;
    // "missing" is known but leaves `file` null, which install() takes as removal.
    bool known = args[1] == "missing";
    for (const Build& b : kBuilds)
        if (args[1] == b.name) file = b.file, known = true;
    if (!known || args.size() != 2) {
        command_usage("camera");
        return 2;
    }
    if (install(tree_build().bin_dir + "/../lib", file)) return 0;
    fprintf(stderr, "devsim: cannot install the camera library %s: %s\n", args[1].c_str(), strerror(errno));
    return 1;
}

bool known_entry(const std::string& name) {
    for (const char* e : simcam::kEntries)
        if (name == e) return true;
    return false;
}

}  // namespace

int camera_command(std::vector<std::string>& args) {
    if (!args.empty() && args[0] == "library" && args.size() <= 2) return library_command(args);
    if (!args.empty() && args[0] == "fail")
        return set_fail_list(simcam::kModel, args, known_entry, "camera entry",
                             "init, set_testmode, cam_from_buf, close_testmode");
    if (args.size() == 1 && args[0] == "requests") return print_record(simcam::kModel, "requests");
    command_usage("camera");
    return 2;
}

int camera_lay_out(const std::string& bin_dir) {
    const std::string lib_dir = bin_dir + "/../lib";
    if (access((lib_dir + "/" + simcam::kLibrary).c_str(), R_OK) != 0) return 0;  // not built in this tree
    if (install(lib_dir, simcam::kLibrary)) return 0;
    __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot link %s: %s", simcam::kPhoneLibrary, strerror(errno));
    return -1;
}

}  // namespace devsim
