/*
 * Answers the test request in the caller's own record, adding a stored offset to its input, and
 * counts only the calls that succeed.
 */
#include "sim/echo_model.h"

#include <cerrno>

#include "sim/model.h"

namespace sim {

int echo_ioctl(const Call&, unsigned long request, void* arg) {
    if (request != SIMECHO_XFER) {
        errno = ENOTTY;
        return -1;
    }
    if (arg == nullptr) {
        errno = EFAULT;
        return -1;
    }
    auto* x = static_cast<simecho_xfer*>(arg);
    x->out = x->in + static_cast<uint32_t>(state_get_long("simecho", "offset", 0));
    state_add("simecho", "calls", 1);
    return 0;
}

}  // namespace sim
