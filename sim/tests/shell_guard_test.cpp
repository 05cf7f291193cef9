// The phone paths the guard finds in command texts.
#include "shell_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* root;
    const char* text;
    const char* found;  // the path refused, "" when the text may run
};

const Case kCases[] = {
    // Redirections, with and without blanks, and quotes.
    {"/tmp/r", "echo 1 > /sys/class/leds/red/brightness", "/sys/class/leds/red/brightness"},
    {"/tmp/r", "echo 1>>/sys/x", "/sys/x"},
    {"/tmp/r", "cat </productinfo/PCBAtest.txt", "/productinfo/PCBAtest.txt"},
    {"/tmp/r", "ls '/data/local'", "/data/local"},
    {"/tmp/r", "ls \"/cache/recovery\"", "/cache/recovery"},
    {"/tmp/r", "echo a\\/data", "/data"},
    // Any command of a list, a pipe, a substitution, an assignment.
    {"/tmp/r", "true && rm -rf /storage/sdcard0; sync", "/storage/sdcard0"},
    {"/tmp/r", "echo x | tee /sdcard/x &", "/sdcard/x"},
    {"/tmp/r", "echo \"$(cat /vendor/etc/x)\"", "/vendor/etc/x"},
    {"/tmp/r", "echo `cat /system/build.prop`", "/system/build.prop"},
    {"/tmp/r", "dd if=/dev/zero of=/dev/block/mmcblk0", "/dev/block/mmcblk0"},
    {"/tmp/r", "PATH=/tmp/r/system/bin:/system/xbin ls", "/system/xbin"},
    {"/tmp/r", "mount -t vfat /dev/block/mmcblk1p1  /sdcard", "/dev/block/mmcblk1p1"},
    {"/tmp/r", "logcat -f //data/x", "//data/x"},
    {"/tmp/r", "ls /dev", "/dev"},
    {"/tmp/r", "cat /dev/ttyS0", "/dev/ttyS0"},
    // /proc is refused when written only, its sysctls always.
    {"/tmp/r", "cat /proc/cpuinfo /proc/self/status", ""},
    {"/tmp/r", "echo 3 > /proc/sys/vm/drop_caches", "/proc/sys/vm/drop_caches"},
    {"/tmp/r", "echo 1 >| '/proc/self/oom_score_adj'", "/proc/self/oom_score_adj"},
    {"/tmp/r", "cat /proc/sys/kernel/hostname", "/proc/sys/kernel/hostname"},
    // What the shell uses for itself, paths under the root, look-alikes.
    {"/tmp/r", "echo x 2>/dev/null </dev/zero >/dev/tty; cat /dev/fd/3 /dev/stdin 2>&1", ""},
    {"/tmp/r", "logcat -v threadtime -f /tmp/r/data/local/linecheck_log/linecheck.log &", ""},
    {"/tmp/r/", "echo 1 > /tmp/r/sys/class/x", ""},
    {"/tmp/r", "echo /systemd /devices /database /tmp/data http://host/data", ""},
    {"/data/phone", "rm /data/phone/data/logcat.log", ""},
    {"/data/phone", "rm /data/phonex/logcat.log", "/data/phonex/logcat.log"},
    {"", "echo 1 > /sys/x", "/sys/x"},
};

TEST(ShellGuard, FindsThePhonePathsOfACommand) {
    for (const Case& c : kCases) {
        char path[256] = "unset";
        const bool found = simguard::find_phone_path(c.text, c.root, path, sizeof path);
        EXPECT_EQ(found ? std::string(path) : std::string(), c.found) << c.text << " (root " << c.root << ")";
    }
}

}  // namespace
