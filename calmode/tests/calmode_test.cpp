/*
 * Runs the boot-time job against a temporary device root holding a made-up command line and wake
 * lock nodes, then compares the property, the node contents and the log. The log lines are
 * gathered through a hook that is set just before the run and cleared after it. Table rows cover
 * the parsing and the choice of node; separate tests cover a node that refuses writes, the cut of
 * long values and a missing kernel log node.
 */
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "calmode.h"
#include "platform_host/host.h"
#include "testsupport/testsupport.h"

namespace {

const char kMain[] = "/sys/power/wake_lock";
const char kFallback[] = "/sys/android_power/acquire_partial_wake_lock";

// One boot: the files laid out beforehand, then the property and the exact log lines expected from
// it.
struct Case {
    const char* name;
    const char* cmdline;  // nullptr: "/proc/cmdline" cannot be read
    bool main_node, fallback_node;
    const char* property;
    std::vector<std::string> lines;
};

// errno 2 is ENOENT, and fd is -1 because unique_fd keeps the result of the failed open.
const std::string kCantMain = "can not open /sys/power/wake_lock in calibration mode errno = 2 fd = -1\n";
const std::string kCantFallback =
    "can not open /sys/android_power/acquire_partial_wake_lock in calibration mode errno = 2 fd = -1\n";
// The hold message names no node, so these lines fit a lock taken through either one.
const std::vector<std::string> kCalibration = {"in calibration mode!!!\n", "##### in calibration mode!!!\n",
                                               "hold wakelock calibration\n", "###: set ro.calibration 1.\n"};
const std::vector<std::string> kNormal = {"not in calibration mode!!!\n", "###: set ro.calibration 0.\n"};

// In key_must_match_exactly the first two keys differ and the third word has no '=', so no value
// is stored. In later_word_wins_empty the second word replaces "1" with an empty string, which
// makes the property 0.
const Case kCases[] = {
    {"calibration_1", "console=ttyS1 calibration=1 quiet\n", true, true, "1", kCalibration},
    {"empty_value", "calibration= quiet\n", true, true, "0", kNormal},
    {"key_must_match_exactly", "xcalibration=1 calibrationx=1 calibration\n", true, true, "0", kNormal},
    {"value_of_40_chars", "calibration=0123456789012345678901234567890123456789\n", true, true, "1", kCalibration},
    {"later_word_wins_empty", "calibration=1 calibration=\n", true, true, "0", kNormal},
    {"later_word_wins_set", "calibration= a=b calibration=cal\n", true, true, "1", kCalibration},
    {"no_trailing_newline", "calibration=1", true, true, "1", kCalibration},
    {"double_blank_is_empty_word", "a  calibration=1\n", true, true, "1", kCalibration},
    {"unreadable_cmdline", nullptr, true, true, "0", kNormal},
    {"neither_wake_lock_node", "calibration=1\n", false, false, "1",
     {"in calibration mode!!!\n", "##### in calibration mode!!!\n", kCantMain, kCantFallback,
      "open wakelock file failed!!!\n", "###: set ro.calibration 1.\n"}},
    {"fallback_node_only", "calibration=1\n", false, true, "1",
     {"in calibration mode!!!\n", "##### in calibration mode!!!\n", kCantMain, "hold wakelock calibration\n",
      "###: set ro.calibration 1.\n"}},
};

// The hook's context pointer must be the address of a vector of strings that is still alive.
void collect(const char* text, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(text); }

class Calmode : public ::testing::TestWithParam<Case> {};

TEST_P(Calmode, DecidesHoldsAndPublishes) {
    const Case& c = GetParam();
    testsupport::TempDeviceRoot root;
    // The kernel log node is made under /dev; without this directory no message would reach the
    // hook.
    ASSERT_EQ(mkdir(root.at("/dev").c_str(), 0755), 0);
    // A null command line makes /proc/cmdline a directory: it opens for reading, but the read
    // fails, which takes the n <= 0 exit. The joined mkdir calls give 0 only when both succeed.
    if (c.cmdline)
        root.write("/proc/cmdline", c.cmdline);
    else
        ASSERT_EQ(mkdir(root.at("/proc").c_str(), 0755) || mkdir(root.at("/proc/cmdline").c_str(), 0755), 0);
    // The nodes must exist before the run, since hold_wake_lock opens them without O_CREAT.
    if (c.main_node) root.write(kMain, "");
    if (c.fallback_node) root.write(kFallback, "");

    std::vector<std::string> lines;
    platform_host::set_klog_hook(collect, &lines);
    EXPECT_EQ(calmode_run(), 0);
    // Cleared while the vector still exists, so the hook is not left with a pointer to a dead
    // local.
    platform_host::set_klog_hook(nullptr, nullptr);

    char prop[PROPERTY_VALUE_MAX];
    property_get("ro.calibration", prop, "unset");
    EXPECT_STREQ(prop, c.property);
    const bool held = std::string(c.property) == "1";
    if (c.main_node) {
        EXPECT_EQ(root.read(kMain), held ? "calibration" : "");
    }
    if (c.fallback_node) {
        // The fallback stays empty when the main node took the name: one lock is enough.
        EXPECT_EQ(root.read(kFallback), held && !c.main_node ? "calibration" : "");
    }

    // Comes after the property and node checks, so those still run for a user who can't create the
    // log node.
    if (lines.empty() && getuid() != 0) GTEST_SKIP() << "the kernel log node needs root (mknod)";
    EXPECT_EQ(lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(Table, Calmode, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A node that opens but refuses the write (one that is always full) holds no
// wake lock: the failure is logged, not "hold", and the fallback node is tried.
TEST(CalmodeWakeLock, ARefusedWriteIsLoggedAndNotTakenForHeld) {
    // errno 28 is ENOSPC, the error /dev/full gives for every write.
    const std::string kRefused = "can not write wakelock calibration to /sys/power/wake_lock errno = 28\n";
    struct {
        bool fallback_node;
        std::vector<std::string> lines;
    } rows[] = {
        {false,
         {"in calibration mode!!!\n", "##### in calibration mode!!!\n", kRefused, kCantFallback,
          "open wakelock file failed!!!\n", "###: set ro.calibration 1.\n"}},
        {true,
         {"in calibration mode!!!\n", "##### in calibration mode!!!\n", kRefused, "hold wakelock calibration\n",
          "###: set ro.calibration 1.\n"}},
    };
    // With no fallback node the refusal shows only in the log, since the property is 1 either way.
    if (getuid() != 0) GTEST_SKIP() << "the kernel log node needs root (mknod)";
    for (const auto& r : rows) {
        testsupport::TempDeviceRoot root;
        ASSERT_EQ(mkdir(root.at("/dev").c_str(), 0755), 0);
        root.write("/proc/cmdline", "calibration=1\n");
        std::filesystem::create_directories(root.at("/sys/power"));
        // The link target is the host's real device, not a path under the root. The open therefore
        // succeeds and only the write fails, and symlink needs the parent directories made first.
        ASSERT_EQ(symlink("/dev/full", root.at(kMain).c_str()), 0);
        if (r.fallback_node) root.write(kFallback, "");

        std::vector<std::string> lines;
        platform_host::set_klog_hook(collect, &lines);
        EXPECT_EQ(calmode_run(), 0);
        platform_host::set_klog_hook(nullptr, nullptr);
        EXPECT_EQ(lines, r.lines) << r.fallback_node;
        if (r.fallback_node) {
            EXPECT_EQ(root.read(kFallback), "calibration");
        }
        char prop[PROPERTY_VALUE_MAX];
        property_get("ro.calibration", prop, "unset");
        EXPECT_STREQ(prop, "1");
    }
}

TEST(CalmodeValue, CutTo31Characters) {
    testsupport::TempDeviceRoot root;
    root.write("/proc/cmdline", "calibration=0123456789012345678901234567890123456789\n");
    char value[CALIBRATION_VALUE_MAX];
    read_calibration_value(value, sizeof value);
    // 31 characters: three runs of 0 to 9 and one more 0, leaving the last of the 32 bytes for the
    // terminator.
    EXPECT_STREQ(value, "0123456789012345678901234567890");
}

TEST(CalmodeKlog, WithoutTheNodeNoMessageButThePropertyIsSet) {
    testsupport::TempDeviceRoot root;  // no /dev: mknod is refused
    root.write("/proc/cmdline", "calibration=1\n");
    std::vector<std::string> lines;
    platform_host::set_klog_hook(collect, &lines);
    // The messages are lost here, but the property must not depend on them.
    calmode_run();
    platform_host::set_klog_hook(nullptr, nullptr);
    EXPECT_TRUE(lines.empty());
    char prop[PROPERTY_VALUE_MAX];
    property_get("ro.calibration", prop, "unset");
    EXPECT_STREQ(prop, "1");
}

}  // namespace
