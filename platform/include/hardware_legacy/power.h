// Wake locks and the screen state (platform power library), host stand-in.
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

// Screen on (1) or off (0): "on" or "mem" written to the kernel's power
// state node. 0, or a negative errno.
int set_screen_state(int on);

#ifdef __cplusplus
}
#endif
