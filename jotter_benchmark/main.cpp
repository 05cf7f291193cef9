// jotter_benchmark [-s socket-name] [-d text] [-f file] [-b chunk-size] [-h]
#include <signal.h>
#include <stdio.h>

#include "common/unique_fd.h"
#include "jotter.h"

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);  // speed lines show up as they come, also through a pipe
    signal(SIGPIPE, SIG_IGN);             // a peer that goes away is a write error, not the end of us

    static jotter_options opts;
    switch (parse_options(argc, argv, &opts)) {
        case OPTIONS_HELP:
            printf("%s\n", kUsage);
            return 0;
        case OPTIONS_BAD:
            printf("%s\n", kUsage);
            return 2;
        default:
            break;
    }
    unique_fd fd(connect_socket_local_server(opts.socket_name));
    if (!fd.ok()) return -1;
    if (opts.has_data) {
        send_data(fd.get(), opts.data);
        return 0;
    }
    if (opts.has_file) {
        send_file(fd.get(), opts.file, opts.chunk);
        return 0;
    }
    return run_benchmark(fd.get());
}
