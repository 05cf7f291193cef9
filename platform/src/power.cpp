// Wake locks: the lock name written to the kernel's wake-lock nodes; the
// screen state: the power state written to its node.
#include <fcntl.h>
#include <hardware_legacy/power.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/device_path.h"
#include "common/node_text.h"
#include "common/unique_fd.h"

namespace {

int write_node(const char* node, const char* id) {
    if (id == nullptr) return -EINVAL;
    unique_fd fd(open(device_path(node), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!fd.ok()) return -errno;
    ssize_t n = write(fd.get(), id, strlen(id));
    return n < 0 ? -errno : static_cast<int>(n);
}

}  // namespace

extern "C" int acquire_wake_lock(int lock, const char* id) {
    if (lock != PARTIAL_WAKE_LOCK) return -EINVAL;  // only partial locks exist on this platform
    return write_node("/sys/power/wake_lock", id);
}

extern "C" int release_wake_lock(const char* id) { return write_node("/sys/power/wake_unlock", id); }

extern "C" int set_screen_state(int on) {
    return write_node_text(device_path("/sys/power/state"), on ? "on" : "mem") ? 0 : -errno;
}
