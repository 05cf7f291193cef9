// The simulator's preload library. Loaded into every program of the simulated
// phone (LD_PRELOAD, set by `devsim run`), it routes ioctl calls on
// descriptors of device nodes under DEVICE_ROOT/dev to the device models and
// passes every other call to the kernel unchanged. It also stands in for the
// kernel's module loader (init_module, delete_module) of the phone's modules.
// Faster time is in fake_time.cpp.
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "phone_root.h"
#include "sim/hprobe_model.h"
#include "sim/input_model.h"
#include "sim/model.h"

namespace {

// The device path of `fd` ("/dev/simecho"), if it is a node under the device root.
bool device_of_fd(int fd, char* device, size_t len) {
    const char* root = simroot::real_phone_root();
    if (root == nullptr) return false;

    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';

    size_t root_len = strlen(root);
    if (strncmp(target, root, root_len) != 0 || strncmp(target + root_len, "/dev/", 5) != 0) return false;
    // A reader's copy of an input node stands for the node: "<dir>/event1.<pid>.<n>".
    const char* dev = target + root_len;
    const size_t readers_len = strlen(sim::kInputReadersDir);
    if (strncmp(dev, sim::kInputReadersDir, readers_len) == 0 && dev[readers_len] == '/') {
        const char* name = dev + readers_len + 1;
        const size_t name_len = strcspn(name, ".");
        if (strlen(sim::kInputDir) + 1 + name_len >= len) return false;
        snprintf(device, len, "%s/%.*s", sim::kInputDir, static_cast<int>(name_len), name);
        return true;
    }
    if (strlen(dev) >= len) return false;
    strcpy(device, dev);
    return true;
}

bool in_phone() { return simroot::phone_root() != nullptr; }

}  // namespace

// Modules of the simulated phone are loaded by its module model, never by the
// workstation's kernel.
extern "C" int init_module(void* image, unsigned long len, const char* params) {
    if (in_phone()) return sim::module_init(image, len, params);
    return static_cast<int>(syscall(SYS_init_module, image, len, params));
}

extern "C" int delete_module(const char* name, unsigned int flags) {
    if (in_phone()) return sim::module_delete(name, flags);
    return static_cast<int>(syscall(SYS_delete_module, name, flags));
}

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);

    // The kernel takes the request as 32 bits (a program may pass one sign-extended from an int).
    request = static_cast<unsigned int>(request);
    // The file layer answers these for every descriptor before a driver sees them.
    const bool file_request = request == FIONBIO || request == FIOASYNC || request == FIOCLEX || request == FIONCLEX;
    char device[PATH_MAX];
    if (!file_request && device_of_fd(fd, device, sizeof device)) {
        if (const sim::Model* model = sim::find_model(device)) return model->ioctl(sim::Call{fd, device}, request, arg);
    }
    return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
}
