// Reboot stand-in. A simulated phone cannot restart the machine it runs on:
// it records what would have happened where the simulator finds it, and ends
// the calling process as the restart would.
#include <android/log.h>
#include <cutils/android_reboot.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/device_path.h"
#include "common/file_util.h"
#include "platform_host/host.h"

extern "C" int android_reboot(int cmd, int flags, const char* arg) {
    const char* what = nullptr;
    switch (static_cast<unsigned>(cmd)) {
        case ANDROID_RB_RESTART: what = "restart"; break;
        case ANDROID_RB_POWEROFF: what = "poweroff"; break;
        case ANDROID_RB_RESTART2: what = "restart2"; break;
        default: return -1;
    }
    if (!(flags & ANDROID_RB_FLAG_NO_SYNC)) sync();

    std::string record = std::string(what) + " " + (arg ? arg : "") + "\n";
    __android_log_print(ANDROID_LOG_INFO, "android_reboot", "%s %s", what, arg ? arg : "");
    if (device_root()[0] != '\0') {
        device_path_buf path = device_path(platform_host::kRebootRecord);
        replace_options durable;
        durable.sync = true;
        make_parent_dirs(path);
        replace_file(path, record, durable);
    }
    fflush(nullptr);
    _exit(0);
}
