// The modem is reached through its pseudo-terminals and its control socket
// (sim/modem/), not through ioctl requests; its row in the model table gives
// `devsim state modem ...` its state directory.
#include <cerrno>

#include "sim/model.h"

namespace sim {

int modem_ioctl(const Call&, unsigned long, void*) {
    errno = ENOTTY;
    return -1;
}

}  // namespace sim
