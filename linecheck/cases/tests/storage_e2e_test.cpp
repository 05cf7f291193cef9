// The SD card, eMMC and OTG cases as an operator runs them: linecheck on a
// simulated phone whose card, eMMC and OTG port devsim changes, judged by the
// result files, the screen, the log and the mount model's journal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_phone.h"
#include "sim/model.h"

namespace {

using case_phone::kBoardFile;
using case_phone::kGreen;
using case_phone::kPhoneFile;
using case_phone::kRed;
using testsupport::wait_until;

constexpr int kSdcard = 14, kOtg = 25, kEmmc = 45;

std::string pattern() {
    std::string p(512, '\0');
    for (size_t i = 0; i < p.size(); i++) p[i] = static_cast<char>(i % 256);
    return p;
}

class Storage : public case_phone::CasePhone {
protected:
    // The phone's clock `scale` times faster than real. A case whose last
    // screen is to be looked at runs at 1: that screen stays for its second.
    void start_at(const char* scale) {
        ASSERT_NO_FATAL_FAILURE(start({std::string("DEVSIM_TIME_SCALE=") + scale}));
    }
    // Runs the only enabled case of the board's single-item menu for the
    // `nth` time and waits for its end; its verdict as stored.
    int run_board_case(const char* title, size_t nth, int id) {
        const std::string done = std::string("mmitest select menu = <") + title + "> consume time";
        if (nth == 1) {
            run_case(2, 0);
        } else {
            // The menu empties the key queue as it comes back: the key after it.
            EXPECT_TRUE(logged("mmitest uishow menu_change", nth + 1)) << "the menu after run " << nth - 1;
            key(115);  // its one item is highlighted
        }
        EXPECT_TRUE(logged(done, nth, 30000)) << title << " run " << nth;
        EXPECT_TRUE(logged("mmitest uishow menu_change", nth + 2)) << "the menu back";
        return result(kBoardFile, id);
    }
    // Waits until a text row shows colour c; that screen.
    sim::Picture row_shows(int row, case_phone::Rgb c) {
        sim::Picture p;
        EXPECT_TRUE(wait_until([&] { return row_has(p = screen(), row, c); })) << "row " << row;
        return p;
    }
    std::string calls() const { return root.read("/sim/mount/calls"); }
};

TEST_F(Storage, SdCardPassesOnTheMountedCardAndFailsWithoutIt) {
    enable_only({kSdcard});
    ASSERT_NO_FATAL_FAILURE(start_at("1"));
    run_case(2, 0);
    sim::Picture p = row_shows(7, kGreen);  // test success!
    EXPECT_TRUE(row_has(p, 2, case_phone::kWhite) && row_has(p, 3, kGreen) && row_has(p, 5, kGreen))
        << "sdcard test start, sdcard detected, its size";
    save_screen("sdcard-pass", &p);
    ASSERT_TRUE(result_is(kBoardFile, kSdcard, 1));
    EXPECT_TRUE(logged("test_sdcard_start: sdcard storage: 7580 MB"));
    EXPECT_EQ(root.read("/sim/mount/media/mmcblk1p1/test.txt"), pattern()) << "written on the card itself";
    EXPECT_EQ(calls(), "mount /dev/block/platform/sdio_sd/mmcblk1p1 /storage/sdcard0 vfat 0 -> 0\n");

    act({"sdcard", "remove"});
    ASSERT_TRUE(logged("mmitest uishow menu_change", 3));
    key(115);
    p = row_shows(4, kRed);  // test fail!
    EXPECT_TRUE(row_has(p, 3, kRed)) << "sdcard undetected";
    save_screen("sdcard-fail", &p);
    EXPECT_TRUE(result_is(kBoardFile, kSdcard, 2));
    EXPECT_EQ(count("open /dev/block/platform/sdio_sd/mmcblk1p1 failed"), 0u) << "nothing more is tried";
}

// 5 s of the phone's clock, and the failure switches of the card, 20 times faster.
TEST_F(Storage, SdCardWaitsForALateNodeAndFailsWhereItsDirectoryIsNotTheWorkingCard) {
    enable_only({kSdcard});
    act({"sdcard", "fail", "mount"});
    ASSERT_NO_FATAL_FAILURE(start_at("20"));
    EXPECT_EQ(run_board_case("> test sdcard", 1, kSdcard), 2) << "the card's file system does not mount";
    EXPECT_TRUE(logged("sdcard_rw: /storage/sdcard0 is not where the sdcard is mounted"));
    EXPECT_EQ(root.read("/storage/sdcard0/test.txt"), "") << "the directory under the mount point stays untouched";

    act({"sdcard", "fail", "none"});
    act({"sdcard", "late", "5000"});
    EXPECT_EQ(run_board_case("> test sdcard", 2, kSdcard), 1) << "the by-path node came at the sixth attempt";
    for (int attempt = 1; attempt <= 5; attempt++)
        EXPECT_EQ(count("open /dev/block/platform/sdio_sd/mmcblk1p1 failed, attempt " + std::to_string(attempt) +
                        " of 6"),
                  1u);
    EXPECT_EQ(count("failed, attempt 6 of 6"), 0u);
    const double waited = log_time("sdcard_rw: /storage/sdcard0/test.txt written") -
                          log_time("failed, attempt 1 of 6");
    EXPECT_GE(waited, 5.0) << "five seconds of the program's clock";

    struct Fault {
        const char* kind;
        const char* logged;
    };
    const Fault faults[] = {{"write", "sdcard_rw: write /storage/sdcard0/test.txt: -1 of 512 bytes"},
                            {"corrupt", "sdcard_rw: /storage/sdcard0/test.txt read back differs"}};
    size_t nth = 3;
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.kind);
        act({"sdcard", "fail", f.kind});
        EXPECT_EQ(run_board_case("> test sdcard", nth++, kSdcard), 2);
        EXPECT_TRUE(logged(f.logged));
    }
}

TEST_F(Storage, SdCardFailsWithoutAStorageDirectory) {
    root.write("/init.environ.rc", "# a phone whose init exports no storage\n");
    enable_only({kSdcard});
    ASSERT_NO_FATAL_FAILURE(start_at("20"));
    EXPECT_EQ(run_board_case("> test sdcard", 1, kSdcard), 2);
    EXPECT_TRUE(logged("sdcard_rw: neither SECONDARY_STORAGE nor EXTERNAL_STORAGE names a directory"));
}

// The multi-test result of the board run judges the card with the pre-test's mount.
TEST_F(Storage, SdPretestMountsTheCardByShellAndPassesWhileTheCardIsThere) {
    enable_only({kSdcard});
    ASSERT_NO_FATAL_FAILURE(start_at("20"));
    size_t root_menus = 1;
    for (const int want : {1, 2}) {
        SCOPED_TRACE(want);
        const size_t prompts = count("ui_handle_button: mmitest waite key");
        choose(root_menus++, 0);  // board auto test
        ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", prompts + 1)) << "the retest question";
        key(116);  // "back": no retest
        EXPECT_TRUE(result_is(kBoardFile, kSdcard, want));
        act({"sdcard", "remove"});
    }
    EXPECT_EQ(count("mmitest Do id=14"), 0u) << "a background item, not a case of the run";
    const std::string c = calls();
    EXPECT_EQ(c.substr(0, c.find('\n') + 1), "mount /dev/block/mmcblk1p1 /sdcard vfat 0 -> 0\n")
        << "the shell's mount reached the phone's mount model";
}

TEST_F(Storage, EmmcShowsItsCapacityAndFailsMissingOrEmpty) {
    enable_only({kEmmc});
    ASSERT_NO_FATAL_FAILURE(start_at("1"));
    run_case(2, 0);
    sim::Picture p = row_shows(4, kGreen);  // test success!
    EXPECT_TRUE(row_has(p, 2, kGreen) && row_has(p, 3, kGreen));
    save_screen("emmc", &p);
    ASSERT_TRUE(result_is(kBoardFile, kEmmc, 1));
    EXPECT_TRUE(logged("test_emmc_start: Internal storage capacity: 14.56 GB"));

    act({"emmc", "none"});
    EXPECT_EQ(run_board_case("> EMMC", 2, kEmmc), 2);
    EXPECT_TRUE(logged("test_emmc_start: open /sys/block/mmcblk0 failed"));
    act({"emmc", "0"});
    EXPECT_EQ(run_board_case("> EMMC", 3, kEmmc), 2);
    EXPECT_TRUE(logged("test_emmc_start: Internal storage capacity: 0.00 GB"));
}

TEST_F(Storage, OtgCountsDownWithoutCablePassesWithADiskAndEndsWithoutSupport) {
    ASSERT_NO_FATAL_FAILURE(start_at("20"));
    act({"otg", "support", "off"});
    run_case(4, 1);  // sampling items, "> test otg"
    ASSERT_TRUE(logged("mmitest select menu = <> test otg> consume time"));
    EXPECT_TRUE(logged("otg_check_thread: mmitest otg is not supported"));
    EXPECT_EQ(result(kPhoneFile, kOtg), 0) << "no verdict";

    act({"otg", "support", "on"});  // no cable
    ASSERT_TRUE(logged("mmitest uishow menu_change", 3));
    key(115);
    sim::Picture p = row_shows(4, kRed);  // the countdown below "OTG Not Insert"
    EXPECT_TRUE(row_has(p, 3, kRed));
    save_screen("otg-countdown", &p);
    key(114);  // the pass key counts for nothing while no cable is in
    ASSERT_TRUE(result_is(kPhoneFile, kOtg, 2, 30000));
    EXPECT_EQ(count("otg_check_thread: mmitest OTG Not Insert, "), 30u);
    const double took = log_time("mmitest no OTG cable within 30s: fail") - log_time("OTG Not Insert, 30s");
    EXPECT_GE(took, 30.0) << "thirty one-second steps of the program's clock, and the last second";

    act({"otg", "cable", "in"});
    act({"otg", "disk", "7600M", "late", "2500"});
    ASSERT_TRUE(logged("mmitest uishow menu_change", 4));
    key(115);
    ASSERT_TRUE(logged("otg_check_thread: mmitest U disk detected, U disk capacity: 7600 MB"));
    EXPECT_TRUE(logged("otg_check_thread: mmitest Detecting U disk..., 10s")) << "the disk came late";
    p = row_shows(6, kGreen);  // the capacity below "U disk detected"
    EXPECT_TRUE(row_has(p, 3, kGreen) && row_has(p, 4, kGreen) && row_has(p, 5, kGreen))
        << "OTG Inserted, HOST Port, U disk detected";
    save_screen("otg-disk", &p);
    key(114);
    EXPECT_TRUE(result_is(kPhoneFile, kOtg, 1)) << "the operator's pass";

    act({"otg", "disk", "none"});  // the cable in, no disk: ten seconds of looking for one
    ASSERT_TRUE(logged("mmitest uishow menu_change", 5));
    key(115);
    ASSERT_TRUE(logged("otg_check_thread: mmitest Detecting U disk..., 1s")) << "the countdown's last step";
    EXPECT_EQ(count("otg_check_thread: mmitest Detecting U disk..., 10s"), 2u) << "once in this run and once in the last";
    key(116);
    EXPECT_TRUE(result_is(kPhoneFile, kOtg, 2));
}

}  // namespace
