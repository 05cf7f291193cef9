// A program of the phone as far as the simulator is concerned: it opens the
// echo device, sends one in/out record per argument and prints the answers.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/device_path.h"
#include "sim/echo_model.h"

int main(int argc, char** argv) {
    int fd = open(device_path("/dev/simecho"), O_RDWR);
    if (fd < 0) {
        printf("open: %s\n", strerror(errno));
        return 1;
    }
    for (int i = 1; i < argc; i++) {
        simecho_xfer x{static_cast<uint32_t>(strtoul(argv[i], nullptr, 0)), 0};
        if (ioctl(fd, SIMECHO_XFER, &x) != 0) {
            printf("ioctl: %s\n", strerror(errno));
            return 1;
        }
        printf("%u\n", x.out);
    }
    int unknown = ioctl(fd, _IO('E', 99));
    printf("unknown request: %d %s\n", unknown, unknown < 0 ? strerror(errno) : "");
    close(fd);
    return 0;
}
