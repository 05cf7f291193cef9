// mount and umount stand-ins: the phone's commands over mount(2) and
// umount2(2), which the simulator hands to its mount model.
//
//   mount [-r] [-w] [-t TYPE] [-o OPTION,...] SOURCE TARGET
//   umount [-f] [-l] TARGET
//
// SOURCE and TARGET are paths under the device root, or phone paths resolved
// under it. They work inside the simulated phone only: the workstation's own
// mount command never runs for a program of the phone.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tool_path.h"

namespace {

struct Option {
    const char* name;
    unsigned long set;
    unsigned long clear;
};
const Option kOptions[] = {
    {"ro", MS_RDONLY, 0},       {"rw", 0, MS_RDONLY},         {"remount", MS_REMOUNT, 0}, {"nosuid", MS_NOSUID, 0},
    {"nodev", MS_NODEV, 0},     {"noexec", MS_NOEXEC, 0},     {"sync", MS_SYNCHRONOUS, 0},
    {"noatime", MS_NOATIME, 0}, {"defaults", 0, 0},
};

// Flags of the known options; the others go to the file system as its data.
void parse_options(const char* text, unsigned long* flags, std::string* data) {
    std::string list(text);
    size_t at = 0;
    while (at <= list.size()) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        const std::string opt = list.substr(at, comma - at);
        at = comma + 1;
        if (opt.empty()) continue;
        bool known = false;
        for (const Option& o : kOptions) {
            if (opt != o.name) continue;
            *flags = (*flags | o.set) & ~o.clear;
            known = true;
        }
        if (!known) *data += (data->empty() ? "" : ",") + opt;
    }
}

int do_mount(int argc, char** argv) {
    unsigned long flags = 0;
    const char* type = nullptr;
    std::string data;
    int opt;
    while ((opt = getopt(argc, argv, "rwt:o:")) != -1) {
        switch (opt) {
            case 'r': flags |= MS_RDONLY; break;
            case 'w': flags &= ~static_cast<unsigned long>(MS_RDONLY); break;
            case 't': type = optarg; break;
            case 'o': parse_options(optarg, &flags, &data); break;
            default: fprintf(stderr, "usage: mount [-r] [-w] [-t TYPE] [-o OPTIONS] SOURCE TARGET\n"); return 1;
        }
    }
    if (argc - optind != 2) {
        fprintf(stderr, "usage: mount [-r] [-w] [-t TYPE] [-o OPTIONS] SOURCE TARGET\n");
        return 1;
    }
    const device_path_buf source = tool_path(argv[optind]);
    const device_path_buf target = tool_path(argv[optind + 1]);
    if (mount(source, target, type, flags, data.empty() ? nullptr : data.c_str()) != 0) {
        fprintf(stderr, "mount: '%s'->'%s': %s\n", argv[optind], argv[optind + 1], strerror(errno));
        return 1;
    }
    return 0;
}

int do_umount(int argc, char** argv) {
    int flags = 0;
    int opt;
    while ((opt = getopt(argc, argv, "fl")) != -1) {
        switch (opt) {
            case 'f': flags |= MNT_FORCE; break;
            case 'l': flags |= MNT_DETACH; break;
            default: fprintf(stderr, "usage: umount [-f] [-l] TARGET\n"); return 1;
        }
    }
    if (argc - optind != 1) {
        fprintf(stderr, "usage: umount [-f] [-l] TARGET\n");
        return 1;
    }
    if (umount2(tool_path(argv[optind]), flags) != 0) {
        fprintf(stderr, "umount: '%s': %s\n", argv[optind], strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* name = strrchr(argv[0], '/');
    name = name ? name + 1 : argv[0];
    if (device_root()[0] == '\0') {
        fprintf(stderr, "%s: the stand-in works inside the simulated phone only (DEVICE_ROOT is unset)\n", name);
        return 1;
    }
    return strcmp(name, "umount") == 0 ? do_umount(argc, argv) : do_mount(argc, argv);
}
