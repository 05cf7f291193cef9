/*
 * Decides from the kernel command line whether this is a calibration boot. A non-empty calibration
 * value means yes; the wake lock name is then written to the first node that takes it. In both
 * modes ro.calibration is set last, to 1 or 0. An unreadable command line counts as a normal boot,
 * and a wake lock that can't be held is logged without changing the property.
 */
#include "calmode.h"

#include <cutils/klog.h>
#include <cutils/properties.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "common/device_path.h"
#include "common/unique_fd.h"

#define CALMODE_LOG(...) klog_write(KLOG_INFO_LEVEL, __VA_ARGS__)

static const char kWakeLock[] = "calibration";
static const char* const kWakeLockNodes[] = {
    "/sys/power/wake_lock",
    "/sys/android_power/acquire_partial_wake_lock",
};

// The size must be at least 1, since the terminator is stored before anything can fail.
void read_calibration_value(char* value, size_t size) {
    value[0] = '\0';
    char cmdline[1024];
    int fd = open(device_path("/proc/cmdline"), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    // One byte is kept back for the terminator, so words past the first 1023 bytes are not seen.
    ssize_t n = read(fd, cmdline, sizeof cmdline - 1);
    close(fd);
    if (n <= 0) return;
    cmdline[n] = '\0';
    if (cmdline[n - 1] == '\n') cmdline[n - 1] = '\0';

    // Words at single blanks; two blanks in a row make an empty word.
    for (char *word = cmdline, *next; word != nullptr; word = next) {
        next = strchr(word, ' ');
        if (next) *next++ = '\0';
        char* eq = strchr(word, '=');
        if (eq == nullptr) continue;
        *eq = '\0';
        if (strcmp(word, "calibration") != 0) continue;
        // With a size of 32, a 40-character value gives len 31 and the terminator lands in
        // value[31]. The loop goes on after a match, so a later word overwrites this one, even
        // with an empty value.
        size_t len = strnlen(eq + 1, size - 1);
        memcpy(value, eq + 1, len);
        value[len] = '\0';
    }
}

// Held only when the node took the whole name: a node that opens but refuses
// the write holds nothing.
static bool hold_wake_lock(const char* node) {
    unique_fd fd(open(device_path(node), O_RDWR | O_CLOEXEC));
    if (!fd.ok()) {
        CALMODE_LOG("can not open %s in calibration mode errno = %d fd = %d\n", node, errno, fd.get());
        return false;
    }
    const size_t len = strlen(kWakeLock);
    // A short write sets no errno; clearing it first keeps an older error out of the log line.
    errno = 0;
    if (write(fd.get(), kWakeLock, len) != static_cast<ssize_t>(len)) {
        CALMODE_LOG("can not write wakelock %s to %s errno = %d\n", kWakeLock, node, errno);
        return false;
    }
    CALMODE_LOG("hold wakelock %s\n", kWakeLock);
    return true;
}

int calmode_run(void) {
    klog_init();
    klog_set_level(10);

    char value[CALIBRATION_VALUE_MAX];
    read_calibration_value(value, sizeof value);
    const bool calibration = value[0] != '\0';

    if (calibration) {
        CALMODE_LOG("in calibration mode!!!\n");
        CALMODE_LOG("##### in calibration mode!!!\n");
        // The second node is tried only when the first one failed.
        if (!hold_wake_lock(kWakeLockNodes[0]) && !hold_wake_lock(kWakeLockNodes[1]))
            CALMODE_LOG("open wakelock file failed!!!\n");
    } else {
        CALMODE_LOG("not in calibration mode!!!\n");
    }

    if (calibration) {
        CALMODE_LOG("###: set ro.calibration 1.\n");
        property_set("ro.calibration", "1");
    } else {
        CALMODE_LOG("###: set ro.calibration 0.\n");
        property_set("ro.calibration", "0");
    }
    klog_close();
    return 0;
}
