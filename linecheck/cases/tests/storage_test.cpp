// The SD card's read-write check in-process: which directory it tests, and
// that it tests it only where the card is mounted.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "storage.h"
#include "testsupport/testsupport.h"

namespace {

std::string pattern() {
    std::string p(512, '\0');
    // The values 0..255 run through twice: byte 300 is 300 - 256 = 44. Zero bytes are among them,
    // so the content must be compared by length and not as a C string.
    for (size_t i = 0; i < p.size(); i++) p[i] = static_cast<char>(i % 256);
    return p;
}

// Sets or unsets a variable for the length of a test.
void set_var(const char* name, const char* value) {
    // Null removes the variable, while an empty string leaves it set but empty. The table needs
    // both.
    if (value) setenv(name, value, 1);
    else unsetenv(name);
}

TEST(SdcardRw, TestsTheNamedDirectoryOnlyWhereTheCardIsMounted) {
    struct Case {
        const char* name;
        const char* secondary;
        const char* external;
        const char* mounts;        // the phone's /proc/mounts after the root's line
        const char* tested;        // where test.txt lands, or null for -1
    };
    // SECONDARY_STORAGE goes before EXTERNAL_STORAGE. A trailing slash in the variable must not
    // hinder the match, a link to the card's node counts as the card, and \040 is the octal form
    // in which /proc/mounts writes a blank.
    const Case cases[] = {
        {"the card's mount point", "/storage/sdcard0", "/sdcard", "/dev/block/mmcblk1p1 /storage/sdcard0 vfat rw 0 0\n",
         "/storage/sdcard0"},
        {"mounted by its by-path link", "/storage/sdcard0/", nullptr,
         "/dev/block/platform/sdio_sd/mmcblk1p1 /storage/sdcard0 vfat rw 0 0\n", "/storage/sdcard0"},
        {"an escaped blank", "/storage/my card", nullptr, "/dev/block/mmcblk1p1 /storage/my\\040card vfat rw 0 0\n",
         "/storage/my card"},
        {"EXTERNAL_STORAGE without SECONDARY_STORAGE", nullptr, "/sdcard",
         "/dev/block/mmcblk1p1 /sdcard vfat rw 0 0\n", "/sdcard"},
        {"an empty SECONDARY_STORAGE counts as none", "", "/sdcard", "/dev/block/mmcblk1p1 /sdcard vfat rw 0 0\n",
         "/sdcard"},
        {"the card is mounted elsewhere", "/storage/sdcard0", nullptr, "/dev/block/mmcblk1p1 /sdcard vfat rw 0 0\n",
         nullptr},
        {"another medium on the mount point", "/storage/sdcard0", nullptr,
         "/dev/block/mmcblk0p20 /storage/sdcard0 ext4 rw 0 0\n", nullptr},
        {"a mount point below it", "/storage", nullptr, "/dev/block/mmcblk1p1 /storage/sdcard0 vfat rw 0 0\n", nullptr},
        {"nothing mounted", "/storage/sdcard0", "/sdcard", "", nullptr},
        {"neither variable", nullptr, nullptr, "/dev/block/mmcblk1p1 /storage/sdcard0 vfat rw 0 0\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each row, so that no test.txt of an earlier row is found.
        testsupport::TempDeviceRoot root;
        root.write("/dev/block/mmcblk1p1", "");
        root.write("/dev/block/mmcblk0p20", "");
        std::filesystem::create_directories(root.at("/dev/block/platform/sdio_sd"));
        // The relative target leads from sdio_sd up to /dev/block inside the temporary root; an
        // absolute one would point at the host's own /dev.
        std::filesystem::create_symlink("../../mmcblk1p1", root.at("/dev/block/platform/sdio_sd/mmcblk1p1"));
        // The directories exist in every row, so a missing one is never the reason for -1.
        for (const char* dir : {"/storage/sdcard0/.keep", "/storage/my card/.keep", "/sdcard/.keep"}) root.write(dir, "");
        // The root's line comes first in every row, so the card's line has to be searched for.
        root.write("/proc/mounts", std::string("rootfs / rootfs ro 0 0\n") + c.mounts);
        set_var("SECONDARY_STORAGE", c.secondary);
        set_var("EXTERNAL_STORAGE", c.external);
        EXPECT_EQ(sdcard_rw(), c.tested ? 0 : -1);
        if (c.tested) {
            EXPECT_EQ(root.read(std::string(c.tested) + "/test.txt"), pattern());
        }
        // The return value alone would not show a stray write, so each directory other than the
        // tested one must be without test.txt. On a -1 row that is all four.
        for (const char* dir : {"/storage/sdcard0", "/storage/my card", "/sdcard", "/storage"}) {
            if (c.tested == nullptr || std::string(dir) != c.tested) {
                EXPECT_NE(access(root.at(std::string(dir) + "/test.txt").c_str(), F_OK), 0) << dir << " written";
            }
        }
    }
    // The environment belongs to the process, so the last row's values would reach later tests.
    unsetenv("SECONDARY_STORAGE");
    unsetenv("EXTERNAL_STORAGE");
}

}  // namespace
