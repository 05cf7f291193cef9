// Text nodes of the sysfs kind: one short value, read and written whole.
//
// Paths are the ones open(2) takes (device_path() first). On failure errno
// says why; the caller logs.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Reads up to size - 1 bytes of the node into `buf` and NUL-terminates them
// (a trailing newline stays). The bytes read, or -1 (buf then holds "").
ssize_t read_node_text(const char* path, char* buf, size_t size);

// Writes `text` to the node in one write (no truncation: an attribute takes
// each write whole); true when all of it was taken.
bool write_node_text(const char* path, const char* text);

// The same two, telling through *opened whether the node was opened at all,
// for a caller whose log line says which step failed.
ssize_t read_node_text(const char* path, char* buf, size_t size, bool* opened);
bool write_node_text(const char* path, const char* text, bool* opened);
// The same for `len` bytes, for a value that holds a NUL.
bool write_node_bytes(const char* path, const void* data, size_t len, bool* opened);
// The same for a number, written in decimal.
bool write_node_int(const char* path, long value);
