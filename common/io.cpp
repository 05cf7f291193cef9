/*
 * Advances through the buffer by what each write took. On false, part of the data may already be
 * out.
 */
#include "common/io.h"

#include <unistd.h>

#include <cerrno>

bool write_all(int fd, const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}
