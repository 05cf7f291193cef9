// The vibrator: the running time in milliseconds written to the timed-output
// node, 0 to stop it.
#include <hardware_legacy/vibrator.h>
#include <unistd.h>

#include <cerrno>

#include "common/device_path.h"
#include "common/node_text.h"

namespace {

const char kVibrator[] = "/sys/class/timed_output/vibrator/enable";

int write_time(int ms) { return write_node_int(device_path(kVibrator), ms) ? 0 : -errno; }

}  // namespace

extern "C" int vibrator_exists(void) { return access(device_path(kVibrator), W_OK) == 0 ? 1 : 0; }

extern "C" int vibrator_on(int timeout_ms) {
    if (timeout_ms < 0) return -EINVAL;
    return write_time(timeout_ms);
}

extern "C" int vibrator_off(void) { return write_time(0); }
