// Wake locks (platform power library), host stand-in.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PARTIAL_WAKE_LOCK = 1,
    FULL_WAKE_LOCK = 2,
};

// Bytes written to the wake-lock node, or a negative errno.
int acquire_wake_lock(int lock, const char* id);
int release_wake_lock(const char* id);

#ifdef __cplusplus
}
#endif
