// Small file helpers of the stand-ins' stores.
#pragma once

#include <sys/types.h>

#include <string>

#include "common/io.h"

namespace platform_host {

// Creates the missing parent directories of `path` (mode 0755).
bool make_parent_dirs(const char* path);
// Whole contents of `path`; false if it cannot be opened or read.
bool read_file(const char* path, std::string* out);
// Replaces `path` atomically: writes a temporary beside it, then renames it.
// The old contents stay whole if anything fails. `durable` also flushes the
// new contents to the disk first (for what must survive a power loss).
enum class Durability { Volatile, Durable };
bool replace_file(const char* path, const std::string& data, mode_t mode, Durability durable);

}  // namespace platform_host
