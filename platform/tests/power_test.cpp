/*
 * Runs the wake lock, screen, vibrator, reboot and kernel log calls against a temporary device
 * root in place of real kernel nodes. Where a call needs a node, the test creates it as a plain
 * file, makes the call and reads back what was written; a node left out shows how the call fails.
 * The reboot request runs in a child process, because a successful one ends its caller.
 */
#include <cutils/android_reboot.h>
#include <cutils/klog.h>
#include <gtest/gtest.h>
#include <hardware_legacy/power.h>
#include <hardware_legacy/vibrator.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform_host/host.h"
#include "testsupport/testsupport.h"

namespace {

TEST(WakeLock, WritesTheNameToTheKernelNodes) {
    testsupport::TempDeviceRoot root;
    root.write("/sys/power/wake_lock", "");
    root.write("/sys/power/wake_unlock", "");
    // Success is the number of bytes written: "gps_native_test" has 15 characters, and no newline
    // or NUL follows them.
    EXPECT_EQ(acquire_wake_lock(PARTIAL_WAKE_LOCK, "gps_native_test"), 15);
    EXPECT_EQ(release_wake_lock("gps_native_test"), 15);
    EXPECT_EQ(root.read("/sys/power/wake_lock"), "gps_native_test");
    EXPECT_EQ(root.read("/sys/power/wake_unlock"), "gps_native_test");
    // Only the partial lock is accepted of the two kinds tried here.
    EXPECT_EQ(acquire_wake_lock(FULL_WAKE_LOCK, "x"), -EINVAL);
}

TEST(WakeLock, MissingNodeGivesNegativeErrno) {
    testsupport::TempDeviceRoot root;
    EXPECT_EQ(acquire_wake_lock(PARTIAL_WAKE_LOCK, "calibration"), -ENOENT);
}

// A node is written like a sysfs attribute, without truncation: each case
// starts from an empty file.
TEST(ScreenStateAndVibrator, WriteTheirNodes) {
    testsupport::TempDeviceRoot root;
    const struct {
        int (*call)();
        const char* node;
        const char* want;
    } cases[] = {
        {[] { return set_screen_state(1); }, "/sys/power/state", "on"},
        {[] { return set_screen_state(0); }, "/sys/power/state", "mem"},
        {[] { return vibrator_on(2000); }, "/sys/class/timed_output/vibrator/enable", "2000"},
        {[] { return vibrator_off(); }, "/sys/class/timed_output/vibrator/enable", "0"},
    };
    for (const auto& c : cases) {
        // Two cases in a row share a node, so the file of the one before has to go, or the first
        // call would not give -ENOENT. Its text would also remain: "0" written over "2000" reads
        // "0000".
        unlink(root.at(c.node).c_str());
        EXPECT_EQ(c.call(), -ENOENT) << c.node << ": no node";
        root.write(c.node, "");
        EXPECT_EQ(c.call(), 0) << c.want;
        EXPECT_EQ(root.read(c.node), c.want);
    }
    // The last case left the vibrator node in place with "0" in it, which this check and the next
    // two build on.
    EXPECT_EQ(vibrator_exists(), 1);
    EXPECT_EQ(vibrator_on(-1), -EINVAL);
    EXPECT_EQ(root.read("/sys/class/timed_output/vibrator/enable"), "0") << "nothing written";
    unlink(root.at("/sys/class/timed_output/vibrator/enable").c_str());
    EXPECT_EQ(vibrator_exists(), 0);
}

TEST(Reboot, RecordsTheRequestAndDoesNotReturn) {
    testsupport::TempDeviceRoot root;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        android_reboot(ANDROID_RB_RESTART2, 0, "recovery");
        // The status 42 sets a return apart from the 0 expected below, and _exit keeps the child
        // from running the parent's test cleanup.
        _exit(42);  // reached only if android_reboot returned
    }
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(root.read(platform_host::kRebootRecord), "restart2 recovery\n");
    // Called in the test process itself, which is possible only because an unknown command
    // returns.
    EXPECT_EQ(android_reboot(0x1234, 0, nullptr), -1);  // unknown command returns
}

TEST(Klog, WithoutTheNodeNothingIsWrittenAndNothingBreaks) {
    testsupport::TempDeviceRoot root;  // no /dev: the node cannot be made
    klog_init();
    // Above the 6 of the message, so the level does not filter it out and the absent node is what
    // stops it.
    klog_set_level(10);
    klog_write(6, "<6>calmode: %s\n", "not in calibration mode!!!");
    klog_close();
    EXPECT_EQ(klog_get_level(), 10);
    struct stat st;
    EXPECT_NE(stat(root.at("/dev/__kmsg__").c_str(), &st), 0);
}

TEST(Klog, TheNodeIsUnlinkedOnceOpened) {
    testsupport::TempDeviceRoot root;
    ASSERT_EQ(mkdir(root.at("/dev").c_str(), 0755), 0);
    klog_init();
    struct stat st;
    // Checked before klog_close, so it is klog_init that removed the name; an open descriptor
    // keeps working without one.
    EXPECT_NE(stat(root.at("/dev/__kmsg__").c_str(), &st), 0) << "the node must not stay behind";
    klog_close();
}

}  // namespace
