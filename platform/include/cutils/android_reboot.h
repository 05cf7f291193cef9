// Reboot and power-off (libcutils), host stand-in.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define ANDROID_RB_RESTART 0xDEAD0001
#define ANDROID_RB_POWEROFF 0xDEAD0002
#define ANDROID_RB_RESTART2 0xDEAD0003

#define ANDROID_RB_FLAG_NO_SYNC 0x1
#define ANDROID_RB_FLAG_NO_REMOUNT_RO 0x2

// Syncs, then restarts or powers off the device; `arg` is the restart reason
// of ANDROID_RB_RESTART2. Returns only on an unknown command (-1).
int android_reboot(int cmd, int flags, const char* arg);

#ifdef __cplusplus
}
#endif
