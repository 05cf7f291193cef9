#include <cerrno>
#include <cstring>

#include "sim/model.h"

namespace sim {

int echo_ioctl(const Call& call, unsigned long request, void* arg);
int wlandrv_ioctl(const Call& call, unsigned long request, void* arg);
int tq7710_ioctl(const Call& call, unsigned long request, void* arg);
int fb_ioctl(const Call& call, unsigned long request, void* arg);
int hprobe_ioctl(const Call& call, unsigned long request, void* arg);
int input_ioctl(const Call& call, unsigned long request, void* arg);
int modem_ioctl(const Call& call, unsigned long request, void* arg);
int mount_ioctl(const Call& call, unsigned long request, void* arg);
int fm_ioctl(const Call& call, unsigned long request, void* arg);
int mtv_ioctl(const Call& call, unsigned long request, void* arg);
int mmtuner_ioctl(const Call& call, unsigned long request, void* arg);
int lis3dh_ioctl(const Call& call, unsigned long request, void* arg);
int ltr558_ioctl(const Call& call, unsigned long request, void* arg);

namespace {

// A part reached otherwise than by requests (the audio service's pipe): its
// row gives `devsim state` its state directory.
int no_requests(const Call&, unsigned long, void*) {
    errno = ENOTTY;
    return -1;
}

// One row per model; later models add theirs here.
const Model kModels[] = {
    {"/dev/simecho", "simecho", NodeKind::File, echo_ioctl},
    {"", "wlandrv", NodeKind::File, wlandrv_ioctl},  // no node: reached over generic netlink
    {"/dev/tq7710", "tq7710", NodeKind::File, tq7710_ioctl},
    {"/dev/graphics/fb0", "fb", NodeKind::File, fb_ioctl},
    {"/dev/hprobe", "hprobe", NodeKind::None, hprobe_ioctl},
    {"/dev/input/event*", "input", NodeKind::Fifo, input_ioctl},  // nodes made by devsim init and devsim input
    {"", "modem", NodeKind::File, modem_ioctl},  // no node: pseudo-terminals linked by sim_modem
    {"", "mount", NodeKind::None, mount_ioctl},  // no node: reached through mount and umount
    {"/dev/fm", "fm", NodeKind::File, fm_ioctl},
    {"", "audio", NodeKind::None, no_requests},  // no node: the audio service reads its pipe (sim/audio)
    {"", "power", NodeKind::None, no_requests},  // sysfs files made at their open (power_model.cpp)
    {"/dev/mtv350", "mtv", NodeKind::File, mtv_ioctl},
    {"", "storage", NodeKind::None, no_requests},  // SD card and eMMC: sysfs and block nodes (sim/storage_nodes.h)
    {"", "otg", NodeKind::None, no_requests},      // the OTG port: sysfs nodes (sim/otg_model.h)
    {"", "late", NodeKind::None, no_requests},     // nodes that appear late (sim/late_nodes.h)
    {"/dev/mmtuner", "mmtuner", NodeKind::File, mmtuner_ioctl},  // the mobile-TV tuner (sim/mmtuner_model.h)
    {"/dev/lis3dh_acc", "lis3dh", NodeKind::File, lis3dh_ioctl},  // sim/lis3dh_model.h
    {"/dev/ltr_558als", "ltr558", NodeKind::File, ltr558_ioctl},
};

}  // namespace

const Model* models_begin() { return kModels; }
const Model* models_end() { return kModels + sizeof kModels / sizeof kModels[0]; }

const Model* find_model(const char* device) {
    for (const Model* m = models_begin(); m != models_end(); m++) {
        size_t len = strlen(m->device);
        if (len > 0 && m->device[len - 1] == '*') {
            if (strncmp(device, m->device, len - 1) == 0) return m;
        } else if (strcmp(device, m->device) == 0) {
            return m;
        }
    }
    return nullptr;
}

}  // namespace sim
