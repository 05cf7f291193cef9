// The device root of a process of the simulated phone, as the preload library
// sees it. Plain system calls and buffers of its own: it runs inside any call
// of the phone's programs, between fork and exec and in signal handlers too.
#pragma once

namespace simroot {

// DEVICE_ROOT as given when this process runs inside a phone tree (set, and
// not "/" alone: that is the phone itself), or null.
const char* phone_root();

// The root's real path (symbolic links resolved), or null outside a phone tree
// or when it does not resolve. Kept per thread and looked up again only when
// DEVICE_ROOT changes: a daemon polling its device makes many calls a second.
const char* real_phone_root();

}  // namespace simroot
