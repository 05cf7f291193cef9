// The vibrator (platform vibrator calls), host stand-in over the kernel's
// timed-output vibrator node.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the phone has a vibrator node, else 0.
int vibrator_exists(void);
// Runs the vibrator for `timeout_ms` milliseconds: 0, or a negative errno.
int vibrator_on(int timeout_ms);
// Stops it: 0, or a negative errno.
int vibrator_off(void);

#ifdef __cplusplus
}
#endif
