/*
 * Settles which build's programs a phone tree runs and remembers the choice inside the tree.
 * take_arch_option turns an argument or the environment into a PhoneBuild, keep_tree_build stores
 * it, and tree_build reads it back on a later run. Only armhf leaves a record; a missing or
 * malformed one means devsim's own build. For armhf, preload_entry names a path that exists only
 * once link_preloads has made its links.
 */
#include "phone_build.h"

#include <android/log.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "commands.h"
#include "common/device_path.h"
#include "common/file_util.h"

namespace devsim {

namespace {

const char kTag[] = "devsim";
constexpr const char* kBuildDir = "/sim/build";
constexpr const char* kArchFile = "/sim/build/arch";
constexpr const char* kPreload = "libdevsim_preload.so";
// What the dynamic loader of each build makes of $LIB.
constexpr const char* kArmhfLib = "lib/arm-linux-gnueabihf";
constexpr const char* kHostLib = "lib/" FT_HOST_MULTIARCH;

// A path that does not resolve comes back as given, so the caller can still name it in a message.
std::string real(const std::string& path) {
    char abs[PATH_MAX];
    return realpath(path.c_str(), abs) != nullptr ? std::string(abs) : path;
}

// symlink never overwrites, so an old link has to go first; unlink's own failure is ignored
// because usually nothing is there.
bool link_to(const std::string& target, const std::string& link) {
    unlink(link.c_str());
    if (symlink(target.c_str(), link.c_str()) == 0) return true;
    __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot link %s: %s", link.c_str(), strerror(errno));
    return false;
}

// The error is copied into errno because link_preloads prints strerror(errno) when this fails.
bool make_dirs(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) errno = ec.value();
    return !ec;
}

}  // namespace

PhoneBuild own_build() { return PhoneBuild{"host", own_dir()}; }

bool take_arch_option(std::vector<std::string>& args, PhoneBuild* build, bool* given, bool anywhere) {
    *given = false;
    // Without `anywhere` only the first argument counts, so a later --arch stays in `args` for the
    // command itself.
    auto at = anywhere ? std::find(args.begin(), args.end(), "--arch") : args.begin();
    std::string arch;
    if (at != args.end() && *at == "--arch") {
        if (at + 1 == args.end()) {
            fprintf(stderr, "devsim: --arch needs host or armhf\n");
            return false;
        }
        arch = *(at + 1);
        args.erase(at, at + 2);
    } else if (const char* env = getenv("DEVSIM_ARCH"); env != nullptr && *env != '\0') {
        arch = env;  // the caller's default (the test command's armhf stage)
    } else {
        return true;
    }
    *given = true;
    if (arch == "host") {
        *build = own_build();
        return true;
    }
    if (arch != "armhf") {
        fprintf(stderr, "devsim: unknown arch %s (host or armhf)\n", arch.c_str());
        return false;
    }
    const char* env = getenv("DEVSIM_ARMHF_BIN");
    const std::string bin = real(env != nullptr && *env != '\0' ? env : own_dir() + "/../../armhf/bin");
    const std::string preload = bin + "/../lib/" + kPreload;
    // The preload library stands for the whole build: if it is unreadable, the choice is refused
    // before anything is written to the tree.
    if (access(preload.c_str(), R_OK) != 0) {
        fprintf(stderr,
                "devsim: no armhf build at %s (missing %s: build the armhf preset or set DEVSIM_ARMHF_BIN)\n",
                bin.c_str(), preload.c_str());
        return false;
    }
    *build = PhoneBuild{"armhf", bin};
    return true;
}

PhoneBuild tree_build() {
    std::ifstream in(device_path(kArchFile).c_str());
    PhoneBuild b;
    // The directory is the whole rest of the line, so spaces in it survive: "armhf /a b/bin" gives
    // the directory "/a b/bin".
    if (in >> b.arch && b.arch == "armhf" && std::getline(in >> std::ws, b.bin_dir) && !b.bin_dir.empty()) return b;
    return own_build();
}

int link_preloads(const PhoneBuild& build) {
    if (build.arch != "armhf") return 0;
    const std::string dir = device_path(kBuildDir).c_str();
    for (const auto& [lib, bin] : {std::pair<const char*, std::string>{kArmhfLib, build.bin_dir},
                                   std::pair<const char*, std::string>{kHostLib, own_dir()}}) {
        const std::string at = dir + "/" + lib, target = real(bin + "/../lib/" + kPreload);
        char now[PATH_MAX];
        // readlink adds no terminating zero, hence the length. A link that already points right is
        // left alone, so repeated calls change nothing.
        const ssize_t n = readlink((at + "/" + kPreload).c_str(), now, sizeof now - 1);
        if (n > 0 && std::string(now, static_cast<size_t>(n)) == target) continue;
        if (!make_dirs(at) || !link_to(target, at + "/" + kPreload)) {
            fprintf(stderr, "devsim: cannot link the preload library into %s: %s\n", at.c_str(), strerror(errno));
            return -1;
        }
    }
    return 0;
}

int keep_tree_build(const PhoneBuild& build) {
    if (build.arch != "armhf") {
        unlink(device_path(kArchFile));
        return 0;
    }
    // The links come before the record, so a tree never names armhf when linking has failed.
    if (link_preloads(build) != 0) return -1;
    if (replace_file(device_path(kArchFile), build.arch + " " + build.bin_dir + "\n")) return 0;
    __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot write %s: %s", kArchFile, strerror(errno));
    return -1;
}

std::string preload_entry(const PhoneBuild& build) {
    // $LIB stays as literal text here; the dynamic loader of each started program replaces it.
    if (build.arch == "armhf") return std::string(device_path(kBuildDir)) + "/$LIB/" + kPreload;
    return build.bin_dir + "/../lib/" + kPreload;
}

}  // namespace devsim
