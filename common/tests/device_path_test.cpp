/*
 * Checks how a device root and a path are joined. The table sets or clears DEVICE_ROOT for each
 * row and compares the result; a separate test covers the length limit and a null path.
 */
#include "common/device_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct Case {
    const char* root;  // nullptr: DEVICE_ROOT unset
    const char* path;
    std::string want;
};

class DevicePath : public ::testing::TestWithParam<Case> {
protected:
    // Clears the variable even after a failed check, so no root leaks into the next test.
    void TearDown() override { unsetenv("DEVICE_ROOT"); }
};

TEST_P(DevicePath, Resolves) {
    const Case& c = GetParam();
    if (c.root)
        setenv("DEVICE_ROOT", c.root, 1);
    else
        unsetenv("DEVICE_ROOT");
    EXPECT_EQ(std::string(device_path(c.path)), c.want);
}

// The root "/" is trimmed to nothing, so it acts like an unset one. In the last row the empty path
// doesn't start with a slash, so one is added: "/tmp/phone/".
INSTANTIATE_TEST_SUITE_P(
    Table, DevicePath,
    ::testing::Values(Case{nullptr, "/proc/cmdline", "/proc/cmdline"},
                      Case{"", "/proc/cmdline", "/proc/cmdline"},
                      Case{"/", "/proc/cmdline", "/proc/cmdline"},
                      Case{"/tmp/phone", "/proc/cmdline", "/tmp/phone/proc/cmdline"},
                      Case{"/tmp/phone//", "/dev/input", "/tmp/phone/dev/input"},
                      Case{"/tmp/phone", "sys/devices/20200000.usb/otg_status",
                           "/tmp/phone/sys/devices/20200000.usb/otg_status"},
                      Case{nullptr, "sys/devices/20200000.usb/otg_status",
                           "sys/devices/20200000.usb/otg_status"},
                      Case{"/tmp/phone", "", "/tmp/phone/"}));

TEST(DevicePathLimits, TooLongGivesEmptyNotTruncated) {
    // The root is 8 bytes short of PATH_MAX. "/short" adds 6 and fits; the 25 bytes of the other
    // path bring it to PATH_MAX + 17, which gives an empty result.
    std::string root(PATH_MAX - 8, 'r');
    root[0] = '/';
    setenv("DEVICE_ROOT", root.c_str(), 1);
    EXPECT_EQ(std::string(device_path("/short")), root + "/short");  // PATH_MAX - 2 bytes: fits
    EXPECT_STREQ(device_path("/productinfo/PCBAtest.txt"), "");
    unsetenv("DEVICE_ROOT");
    EXPECT_STREQ(device_path(nullptr), "");
}

}  // namespace
