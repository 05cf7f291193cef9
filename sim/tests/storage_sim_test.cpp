// The simulated phone's OTG port, SD card and eMMC as programs of the phone
// see them: their nodes, what devsim changes, the late nodes, the mounts and
// the faulty media.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/otg_model.h"
#include "sim/storage_nodes.h"
#include "testsupport/phone.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::real_ms;
using testsupport::wait_until;

class Storage : public testsupport::PhoneTest {
protected:
    // A shell command of the phone; "@" stands for the device root.
    testsupport::ProcessResult sh(std::string command, const std::vector<std::string>& env = {}) const {
        // Each search resumes where the last replacement began, so the root's path must not
        // contain an "@" itself.
        for (size_t at = command.find('@'); at != std::string::npos; at = command.find('@', at))
            command.replace(at, 1, root.path());
        return in_phone({"sh", "-c", command}, env);
    }
    // The values come back in the order node_writes lists them, with the newline that echo adds
    // still on them.
    std::vector<std::string> values(const char* node) const {
        std::vector<std::string> out;
        for (const simnodes::Write& w : node_writes(node)) out.push_back(w.value);
        return out;
    }
};

TEST_F(Storage, OtgNodesFollowTheCableAndHostEnableAnswersItsStores) {
    EXPECT_EQ(root.read(sim::kOtgSupport), "1\n");
    EXPECT_EQ(root.read(sim::kOtgStatus), "hign\n") << "no cable, spelt as the driver spells it";
    EXPECT_EQ(root.read(sim::kOtgMode), "Mode = 0x0\n");
    EXPECT_EQ(root.read(sim::kOtgHostEnable), "enabled\n");

    // Plugging the cable moves status and mode together. The commands after it set mode, status
    // and support one at a time.
    act({"otg", "cable", "in"});
    EXPECT_EQ(root.read(sim::kOtgStatus), "low\n");
    EXPECT_EQ(root.read(sim::kOtgMode), "Mode = 0x1\n") << "the ID pin low makes the controller a host";
    act({"otg", "mode", "device"});
    act({"otg", "status", "high"});
    act({"otg", "support", "off"});
    EXPECT_EQ(root.read(sim::kOtgMode), "Mode = 0x0\n");
    EXPECT_EQ(root.read(sim::kOtgStatus), "high\n");
    EXPECT_EQ(root.read(sim::kOtgSupport), "0\n");
    EXPECT_EQ(devsim({"otg", "cable", "sideways"}).status, 2);

    // The node takes a verb and reads back a state: storing "disable" gives "disabled". With &&
    // the read happens only if the store succeeded.
    auto r = sh("echo disable > @/sys/devices/20200000.usb/host_enable && cat @/sys/devices/20200000.usb/host_enable");
    EXPECT_EQ(r.out, "disabled\n") << r.err;
    r = sh("echo off > @/sys/devices/20200000.usb/host_enable");
    EXPECT_NE(r.status, 0) << "the driver refuses a store it does not know";
    EXPECT_EQ(root.read(sim::kOtgHostEnable), "disabled\n") << "and keeps its state";
    // The shell's status is that of the last command, the vbus store. The store of "enable" is
    // checked by the read that follows.
    ASSERT_EQ(sh("echo enable > @/sys/devices/20200000.usb/host_enable; echo on > @/sys/devices/20200000.usb/vbus_control")
                  .status,
              0);
    EXPECT_EQ(root.read(sim::kOtgHostEnable), "enabled\n");
    // The refused "off" is missing from the list, so only stores the driver accepted are recorded.
    EXPECT_EQ(values(sim::kOtgHostEnable), (std::vector<std::string>{"disable\n", "enable\n"}));
    EXPECT_EQ(values(sim::kOtgVbus), std::vector<std::string>{"on\n"});
    // devsim prints the stored newline as a backslash and an n, then ends its own line with a real
    // newline.
    EXPECT_EQ(devsim({"otg", "writes", "vbus"}).out, "on\\n\n");
}

TEST_F(Storage, ALateNodeAppearsItsDelayAfterTheFirstLookOnThePhonesClock) {
    // At 10 times real speed the delay of 2000 ms passes in 200 ms of real time.
    const std::vector<std::string> fast = {"DEVSIM_TIME_SCALE=10"};
    act({"otg", "disk", "8G", "late", "2000"});
    EXPECT_NE(sh("test -e @/sys/block/sda").status, 0);
    // Taken before the look that starts the delay, so the measured time can't come out shorter
    // than the delay itself.
    const long long first = real_ms();
    EXPECT_NE(sh("cat @/sys/block/sda/size", fast).status, 0) << "the first look, below the node";
    // Sizes are in sectors of 512 bytes: 8 GiB / 512 = 16777216. Every poll is a new shell, so the
    // wait has to carry on across processes.
    ASSERT_TRUE(wait_until([&] { return sh("cat @/sys/block/sda/size", fast).out == "16777216\n"; }));
    const long long waited = real_ms() - first;
    EXPECT_GE(waited, 200) << "2 s of the phone's clock at 10 times real";
    // Without the scale the node would need the full 2 s, so staying below that shows the scale
    // was applied.
    EXPECT_LT(waited, 2000);
    EXPECT_EQ(root.read("/sim/late/nodes"), "") << "nothing waits any more";

    act({"otg", "disk", "none"});
    EXPECT_NE(sh("test -e @/sys/block/sda").status, 0);
}

TEST_F(Storage, TheCardMountsWithItsFilesAndItsFaults) {
    EXPECT_EQ(sh("echo $SECONDARY_STORAGE $EXTERNAL_STORAGE").out, "/storage/sdcard0 /sdcard\n") << "init's environment";
    EXPECT_EQ(sh("echo $SECONDARY_STORAGE", {"SECONDARY_STORAGE=/mine"}).out, "/mine\n") << "the caller's kept";
    EXPECT_EQ(root.read("/sys/block/mmcblk1/size"), "15523840\n");
    EXPECT_EQ(root.read("/sys/block/mmcblk0/size"), "30535680\n");

    auto r = sh("mount -t vfat @/dev/block/platform/sdio_sd/mmcblk1p1 @/storage/sdcard0 && echo on > @/storage/sdcard0/f");
    ASSERT_EQ(r.status, 0) << r.err;
    // The file was written through the mount point and is found in the directory named after the
    // partition, though the mount named the device by its longer path.
    EXPECT_EQ(root.read("/sim/mount/media/mmcblk1p1/f"), "on\n") << "the by-path link is the card's node";
    EXPECT_EQ(root.read("/sim/mount/calls"), "mount /dev/block/platform/sdio_sd/mmcblk1p1 /storage/sdcard0 vfat 0 -> 0\n");
    // findmnt gets the tree's own mounts file with -F, and in_phone is called directly because no
    // shell is needed.
    r = in_phone({"findmnt", "-F", root.at("/proc/mounts"), "-n", "-r", "-o", "SOURCE,FSTYPE,OPTIONS", "/storage/sdcard0"});
    EXPECT_EQ(r.out, "/dev/block/mmcblk1p1 vfat rw\n") << "the kernel's mount table, as a tool reads it: " << r.err;

    act({"sdcard", "fail", "write"});
    EXPECT_NE(sh("echo more > @/storage/sdcard0/f").status, 0);
    act({"sdcard", "fail", "corrupt"});
    ASSERT_EQ(sh("printf abcd > @/storage/sdcard0/g").status, 0);
    // The byte at index 2 of the four changes from c (0x63) to s (0x73), a difference of the
    // single bit 0x10. The write still reports success, so only reading back shows the fault.
    EXPECT_EQ(root.read("/sim/mount/media/mmcblk1p1/g"), "absd") << "one bit of the middle byte wrong";
    act({"sdcard", "fail", "none"});
    // This also proves that "none" clears the fault, and it leaves the "fine" that must still be
    // on the card after its removal.
    EXPECT_EQ(sh("echo fine > @/storage/sdcard0/f").status, 0);

    act({"sdcard", "remove"});
    EXPECT_EQ(root.read("/proc/mounts"), "rootfs / rootfs ro 0 0\n") << "taken out: unmounted";
    EXPECT_EQ(devsim({"sdcard"}).out, "removed\n");
    // With || the command fails only when both the partition's node and the block directory are
    // gone.
    EXPECT_NE(sh("test -e @/dev/block/mmcblk1p1 || test -e @/sys/block/mmcblk1").status, 0);
    EXPECT_EQ(root.read("/sim/mount/media/mmcblk1p1/f"), "fine\n") << "its files stay on it";

    act({"sdcard", "insert", "4G"});
    act({"sdcard", "fail", "mount"});
    r = sh("mount -t vfat @/dev/block/mmcblk1p1 @/sdcard");
    EXPECT_NE(r.status, 0);
    const std::string calls = root.read("/sim/mount/calls");
    // Cuts out the last line of the log. Starting at size - 2 skips the final newline, so rfind
    // stops at the newline before the last line. With a single line it would give npos, and adding
    // 1 wraps to 0, the whole text.
    EXPECT_EQ(calls.substr(calls.rfind('\n', calls.size() - 2) + 1), "mount /dev/block/mmcblk1p1 /sdcard vfat 0 -> -1 EINVAL\n");
    // 4 GiB / 512 = 8388608 sectors, and the size is there although the mount failed.
    EXPECT_EQ(root.read("/sys/block/mmcblk1/size"), "8388608\n");
}

}  // namespace
