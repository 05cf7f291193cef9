// Small I/O helpers.
#pragma once

#include <cstddef>

// Writes all `len` bytes, going on after short writes and EINTR; false on
// an error or a write that moved nothing.
bool write_all(int fd, const void* data, size_t len);
