/*
 * Opens a node, moves its value with a single successful read or write, and closes it again. The
 * forms without an opened flag pass a throwaway one, and the text and number writers all end in
 * write_node_bytes. A call broken off by EINTR moved nothing, so it is repeated.
 */
#include "common/node_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/unique_fd.h"

ssize_t read_node_text(const char* path, char* buf, size_t size) {
    bool opened;
    return read_node_text(path, buf, size, &opened);
}

ssize_t read_node_text(const char* path, char* buf, size_t size, bool* opened) {
    *opened = false;
    // Checked first, because size - 1 would wrap around for 0.
    if (size == 0) {
        errno = EINVAL;
        return -1;
    }
    buf[0] = '\0';
    unique_fd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return -1;
    *opened = true;
    ssize_t n;
    do {
        n = read(fd.get(), buf, size - 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    buf[n] = '\0';
    return n;
}

bool write_node_text(const char* path, const char* text) {
    bool opened;
    return write_node_text(path, text, &opened);
}

bool write_node_text(const char* path, const char* text, bool* opened) {
    return write_node_bytes(path, text, strlen(text), opened);
}

bool write_node_bytes(const char* path, const void* data, size_t len, bool* opened) {
    *opened = false;
    unique_fd fd(open(path, O_WRONLY | O_CLOEXEC));
    if (!fd.ok()) return false;
    *opened = true;
    ssize_t n;
    do {
        n = write(fd.get(), data, len);
    } while (n < 0 && errno == EINTR);
    // A short write sets no errno, so EIO stands for it.
    if (n >= 0 && static_cast<size_t>(n) != len) errno = EIO;
    return n >= 0 && static_cast<size_t>(n) == len;
}

bool write_node_int(const char* path, long value) {
    // The longest 64-bit value, with its sign, takes 20 characters and a terminator.
    char text[24];
    snprintf(text, sizeof text, "%ld", value);
    return write_node_text(path, text);
}
