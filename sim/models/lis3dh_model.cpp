// The accelerometer "/dev/lis3dh_acc" and the light/proximity chip
// "/dev/ltr_558als" (see sim/lis3dh_model.h).
#include "sim/lis3dh_model.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "sim/model.h"
#include "sim/scene_samples.h"

namespace sim {
namespace {

const char kDefaultInfo[] = "LIS3DH 3-axis accelerometer";

// The "fail" value lists the requests to refuse, split at spaces, commas or newlines. It is read
// again at each call, so a change takes effect at the next request. Whole words are compared, and
// the empty word that "xyz, info" gives between comma and space matches nothing.
bool fails(const char* model, const char* what) {
    std::string list;
    if (!state_get(model, "fail", &list)) return false;
    for (size_t at = 0; at < list.size();) {
        const size_t end = list.find_first_of(" ,\n", at);
        const std::string word = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (word == what) return true;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

int fail_with(int err) {
    errno = err;
    return -1;
}

// An enable request: recorded (failed ones too, marked), then answered.
int enable(const char* model, const char* what, const void* arg, const char* state_key) {
    const int32_t value = *static_cast<const int32_t*>(arg);
    const bool failed = fails(model, what);
    state_append(model, "requests", std::string(what) + " " + std::to_string(value) + (failed ? " failed" : ""));
    if (failed) return fail_with(EIO);
    // Reached only on success, so a refused request leaves the last stored value as it was. A null
    // key means the request is just recorded.
    if (state_key != nullptr) state_set(model, state_key, std::to_string(value));
    return 0;
}

}  // namespace

int lis3dh_ioctl(const Call&, unsigned long request, void* arg) {
    // Tested before the switch because the handlers read or write through arg; an unknown request
    // with a null argument therefore gets EFAULT, not ENOTTY.
    if (arg == nullptr) return fail_with(EFAULT);
    switch (request) {
        case LIS3DH_ACC_IOCTL_SET_ENABLE: return enable(kLis3dhModel, "enable", arg, "enable");
        case LIS3DH_ACC_IOCTL_READ_XYZ:
            // The failure test comes first, so a refused read does not take a sample from the
            // scene.
            if (fails(kLis3dhModel, "xyz") || !scene_next_sample(kLis3dhModel, static_cast<int32_t*>(arg)))
                return fail_with(EIO);
            return 0;
        case LIS3DH_ACC_IOCTL_GET_INFO: {
            if (fails(kLis3dhModel, "info")) return fail_with(EIO);
            std::string info;
            if (!state_get(kLis3dhModel, "info", &info)) info = kDefaultInfo;
            char* out = static_cast<char*>(arg);
            // The caller's buffer must hold 32 bytes. Copying at most 31 into the cleared buffer
            // keeps a terminating zero, even when a longer "info" text is cut.
            memset(out, 0, 32);
            memcpy(out, info.data(), info.size() < 31 ? info.size() : 31);
            return 0;
        }
        default: return fail_with(ENOTTY);
    }
}

int ltr558_ioctl(const Call&, unsigned long request, void* arg) {
    if (arg == nullptr) return fail_with(EFAULT);
    switch (request) {
        case LTR_IOCTL_LIGHT_ENABLE: return enable(kLtr558Model, "light", arg, nullptr);
        case LTR_IOCTL_PROX_ENABLE: return enable(kLtr558Model, "proximity", arg, nullptr);
        default: return fail_with(ENOTTY);
    }
}

}  // namespace sim
