// The benchmark's reference: one write of a ready 1550-byte record in a tight
// loop to the same abstract socket, until a write fails (the peer hangs up). What jotter_benchmark
// costs beyond this is its own overhead.
//   jotter_reference_writer [socket-name]
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    const char* name = argc > 1 ? argv[1] : "jotter";
    if (strlen(name) >= sizeof(sockaddr_un::sun_path)) return 2;
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path + 1, name, strlen(name));
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        fprintf(stderr, "reference writer: connect %s: %s\n", name, strerror(errno));
        return 1;
    }
    static char record[1550];
    memset(record, 'r', sizeof record);
    record[sizeof record - 1] = '\n';
    unsigned long long records = 0;
    while (write(fd, record, sizeof record) == static_cast<ssize_t>(sizeof record)) records++;
    printf("reference writer: %llu records\n", records);
    return 0;
}
