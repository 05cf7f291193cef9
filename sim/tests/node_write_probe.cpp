// A program of the phone writing values into a node the ways programs do:
// node_write_probe HOW DEVICE_PATH VALUE...  with HOW one of
//   write    open, write, close per value (as the daemons do)
//   pwrite   pwrite at the end of what is there
//   writev   the value in two pieces
//   stdio    fopen, fprintf, fclose
//   flush    one fopen: fprintf and fflush per value, the last one left to
//            the exit
//   stream   std::ofstream per value
//   same-fd  one descriptor for every value
// Exits 1 with a message on the first failure.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "common/device_path.h"

namespace {

int fail(const char* what) {
    fprintf(stderr, "node_write_probe: %s: %s\n", what, strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: node_write_probe HOW DEVICE_PATH VALUE...\n");
        return 2;
    }
    const std::string how = argv[1];
    const std::string host = device_path(argv[2]).c_str();
    const char* path = host.c_str();
    FILE* kept = how == "flush" ? fopen(path, "w") : nullptr;
    const int same = how == "same-fd" ? open(path, O_WRONLY | O_CLOEXEC) : -1;
    for (int i = 3; i < argc; i++) {
        const char* v = argv[i];
        const size_t n = strlen(v);
        if (how == "write" || how == "pwrite" || how == "writev") {
            const int fd = open(path, O_WRONLY | O_CLOEXEC);
            if (fd < 0) return fail("open");
            ssize_t w;
            if (how == "write") {
                w = write(fd, v, n);
            } else if (how == "pwrite") {
                w = pwrite(fd, v, n, lseek(fd, 0, SEEK_END));
            } else {
                iovec iov[2] = {{const_cast<char*>(v), n / 2}, {const_cast<char*>(v) + n / 2, n - n / 2}};
                w = writev(fd, iov, 2);
            }
            close(fd);
            if (w != static_cast<ssize_t>(n)) return fail(how.c_str());
        } else if (how == "stdio") {
            FILE* f = fopen(path, "w");
            if (f == nullptr || fprintf(f, "%s", v) < 0 || fclose(f) != 0) return fail("stdio");
        } else if (how == "flush") {
            if (kept == nullptr || fprintf(kept, "%s", v) < 0 || (i + 1 < argc && fflush(kept) != 0))
                return fail("flush");
        } else if (how == "stream") {
            std::ofstream out(path);
            out << v;
            out.close();
            if (!out) return fail("stream");
        } else if (how == "same-fd") {
            if (same < 0 || write(same, v, n) != static_cast<ssize_t>(n)) return fail("same-fd");
        } else {
            fprintf(stderr, "node_write_probe: unknown way %s\n", how.c_str());
            return 2;
        }
    }
    return 0;  // a kept stream is flushed by the exit
}
