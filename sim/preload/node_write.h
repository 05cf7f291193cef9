// The store-only nodes as the preload library's open sees them (node_write.cpp).
#pragma once

namespace simnodes {

// Whether `path` (as openat takes it, relative to `dirfd`) is a store-only
// node: an attribute, which an O_TRUNC open leaves as it is.
bool store_only_node(int dirfd, const char* path);

}  // namespace simnodes
