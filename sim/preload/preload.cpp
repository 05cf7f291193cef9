// The simulator's preload library. Loaded into every program of the simulated
// phone (LD_PRELOAD, set by `devsim run`), it routes ioctl calls on
// descriptors of device nodes under DEVICE_ROOT/dev to the device models and
// passes every other call to the kernel unchanged.
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/model.h"

namespace {

// The device path of `fd` ("/dev/simecho"), if it is a node under the device root.
bool device_of_fd(int fd, char* device, size_t len) {
    const char* root_env = getenv("DEVICE_ROOT");
    if (root_env == nullptr || root_env[0] == '\0') return false;
    char root[PATH_MAX];
    if (realpath(root_env, root) == nullptr) return false;

    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';

    size_t root_len = strlen(root);
    if (strncmp(target, root, root_len) != 0 || strncmp(target + root_len, "/dev/", 5) != 0) return false;
    if (strlen(target + root_len) >= len) return false;
    strcpy(device, target + root_len);
    return true;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);

    char device[PATH_MAX];
    if (device_of_fd(fd, device, sizeof device)) {
        if (const sim::Model* model = sim::find_model(device)) return model->ioctl(sim::Call{fd, device}, request, arg);
    }
    return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
}
