// The result store: fresh files, the overall verdict, reading and writing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "board_file.h"
#include "linecheck/config.h"
#include "linecheck/result.h"
#include "testsupport/testsupport.h"

namespace {

// The result arrays and the mode byte are globals shared with the store, so each test begins by
// zeroing them. Device paths such as /productinfo resolve under a temporary root, and the store's
// log lines are captured, because several failures show up only there and not in a return value.
class ResultStore : public ::testing::Test {
protected:
    void SetUp() override {
        memset(pcba_result_buf, 0, sizeof(pcba_result_buf));
        memset(phone_result_buf, 0, sizeof(phone_result_buf));
        pcba_phone = 0;
        // Writing a placeholder makes the directory exist. The store does not make it itself, as
        // NoDirectoryNoFiles shows.
        root_.write("/productinfo/.keep", "");
    }
    // A board file enabling the given case ids.
    void configure(const std::vector<int>& enabled) {
        root_.write("/system/etc/PCBA.conf", board_file_enabling(enabled));
        // A fatal assertion in a helper ends only the helper, so the calling test still runs on
        // after a failed parse.
        ASSERT_EQ(parse_config(), 0);
    }
    std::string file(const char* path) const { return root_.read(path); }
    static bool lock_free() {
        // A try-lock returns at once, so calling this after a store function checks its exit path
        // without blocking on the lock.
        if (pthread_mutex_trylock(&result_lock) != 0) return false;
        pthread_mutex_unlock(&result_lock);
        return true;
    }
    bool logged(const std::string& text) const {
        const auto msgs = log_.messages("FACTORY");
        return std::any_of(msgs.begin(), msgs.end(),
                           [&](const std::string& m) { return m.find(text) != std::string::npos; });
    }

    testsupport::TempDeviceRoot root_;
    testsupport::LogCapture log_;
};

TEST_F(ResultStore, FreshFilesCopyTheEnableFlags) {
    configure({0, 1, 5});
    EXPECT_EQ(test_result_mkdir(), 0);
    const std::string board = file(PCBA_RESULT_FILE), phone = file(PHONE_RESULT_FILE);
    ASSERT_EQ(board.size(), 256u);
    ASSERT_EQ(phone.size(), 256u);
    // Each case has a four-byte record: array kind, id, support, result. Case 5 is 1,5,1,0 on the
    // board side and 0,5,1,0 on the phone side; case 0, though enabled, is 1,0,0,0 on the board
    // side.
    for (int n = 0; n < 64; n++) {
        SCOPED_TRACE(n);
        const int enabled = (n == 0 || n == 1 || n == 5) ? 1 : 0;
        EXPECT_EQ(board[4 * n], 1);
        EXPECT_EQ(board[4 * n + 1], n);
        EXPECT_EQ(board[4 * n + 2], n == 0 ? 0 : enabled);  // the LCD case is never a board case
        EXPECT_EQ(board[4 * n + 3], 0);
        EXPECT_EQ(phone[4 * n], 0);
        EXPECT_EQ(phone[4 * n + 1], n);
        EXPECT_EQ(phone[4 * n + 2], enabled);
        EXPECT_EQ(phone[4 * n + 3], 0);
    }
    struct stat st;
    ASSERT_EQ(stat(root_.at(PCBA_RESULT_FILE).c_str(), &st), 0);
    // A umask such as 022 would cut a creation mode of 0777 to 0755, so full permissions cannot
    // come from the creation mode alone.
    EXPECT_EQ(st.st_mode & 0777, 0777u);

    // Existing files are never rewritten.
    root_.write(PCBA_RESULT_FILE, std::string(256, '\x07'));
    EXPECT_EQ(test_result_mkdir(), 0);
    EXPECT_EQ(file(PCBA_RESULT_FILE), std::string(256, '\x07'));
    EXPECT_EQ(file(PHONE_RESULT_FILE), phone);
}

TEST_F(ResultStore, NoDirectoryNoFiles) {
    testsupport::TempDeviceRoot bare;
    // The result is 0 even when nothing could be created; the log line with errno 2 (no such file
    // or directory) is the only sign.
    EXPECT_EQ(test_result_mkdir(), 0);
    EXPECT_TRUE(logged("test_result_mkdir: mmitest chmod /productinfo failed.[2]["));
    EXPECT_EQ(access(bare.at(PCBA_RESULT_FILE).c_str(), F_OK), -1);
}

// Records {support, result} per case id; the verdict byte before and after write_bin.
struct VerdictCase {
    const char* name;
    std::vector<std::array<int, 3>> records;  // id, support, result
    // The verdict lives in byte 255, which is the result byte of record 63 (4 * 63 + 3).
    int before;
    int after;
};

TEST_F(ResultStore, OverallVerdict) {
    // A counted fail gives 2, and no counted case left unpassed gives 1, even when there is none
    // at all. With some untested and none failed the old byte stays: the same records, 1 passed
    // and 3 untested, keep 2 in one row and 0 in another.
    const VerdictCase cases[] = {
        {"all considered cases passed, RTC never tested", {{1, 1, 1}, {3, 1, 1}, {24, 1, 0}}, 0, 1},
        {"telephony, OTG and eMMC never count", {{1, 1, 1}, {25, 1, 2}, {26, 1, 2}, {45, 1, 0}}, 0, 1},
        {"one fail, later cases passed", {{1, 1, 2}, {3, 1, 1}, {4, 1, 1}}, 0, 2},
        {"a fail retested to pass while another is not tested keeps 2", {{1, 1, 1}, {3, 1, 0}}, 2, 2},
        {"no considered case", {{1, 0, 2}, {3, 0, 0}}, 0, 1},
        {"not all tested and none failed keeps the old byte", {{1, 1, 1}, {3, 1, 0}}, 0, 0},
        {"an unsupported case's fail does not count", {{1, 1, 1}, {3, 0, 2}}, 2, 1},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.name);
        // write_bin does not create a missing file, so one must exist before each row.
        root_.write(PCBA_RESULT_FILE, std::string(256, '\0'));
        memset(pcba_result_buf, 0, sizeof(pcba_result_buf));
        for (int n = 0; n < 64; n++) pcba_result_buf[4 * n + 1] = static_cast<unsigned char>(n);
        for (const auto& r : c.records) {
            pcba_result_buf[4 * r[0] + 2] = static_cast<unsigned char>(r[1]);
            pcba_result_buf[4 * r[0] + 3] = static_cast<unsigned char>(r[2]);
        }
        pcba_result_buf[255] = static_cast<unsigned char>(c.before);
        write_bin(PCBA_RESULT_FILE);
        EXPECT_EQ(pcba_result_buf[255], c.after);
        EXPECT_EQ(file(PCBA_RESULT_FILE), std::string(reinterpret_cast<char*>(pcba_result_buf), 256));
    }
    EXPECT_TRUE(logged("write_bin: /productinfo/PCBAtest.txt pcba_phone = 0,len = 256\n"));
}

TEST_F(ResultStore, OnlyPassAndFailAreStored) {
    pcba_phone = 1;
    set_case_result(3, RESULT_FAIL);
    // Values other than pass and fail leave the earlier fail in place, while a later pass does
    // replace it, as in a retest.
    for (int verdict : {0, 4, 5, -1, 3}) set_case_result(3, verdict);
    EXPECT_EQ(get_case_result(3)->result, RESULT_FAIL);
    set_case_result(3, RESULT_SUCCESS);
    EXPECT_EQ(pcba_result_buf[4 * 3 + 3], RESULT_SUCCESS);
    EXPECT_EQ(phone_result_buf[4 * 3 + 3], 0) << "mode 1 is the board array";

    for (unsigned char mode : {0, 2}) {
        pcba_phone = mode;
        set_case_result(26, RESULT_FAIL);
        EXPECT_EQ(phone_result_buf[4 * 26 + 3], RESULT_FAIL);
        // Clearing the byte keeps the second mode from passing on the value the first one stored.
        phone_result_buf[4 * 26 + 3] = 0;
    }
    // Valid ids are 0 to 63; record 64 would start at byte 256, just past the array.
    EXPECT_EQ(get_case_result(64), nullptr);
    EXPECT_EQ(get_case_result(-1), nullptr);
    set_case_result(64, RESULT_FAIL);  // no record, nothing happens
}

TEST_F(ResultStore, ReadAtStart) {
    // The marks sit at different offsets, 15 and 31, so files loaded into the wrong arrays would
    // be noticed.
    std::string phone(256, '\0'), board(256, '\0');
    phone[4 * 3 + 3] = 1;
    board[4 * 7 + 3] = 2;
    root_.write(PHONE_RESULT_FILE, phone);
    root_.write(PCBA_RESULT_FILE, board);
    EXPECT_EQ(read_bin(), 0);
    EXPECT_EQ(phone_result_buf[4 * 3 + 3], 1);
    EXPECT_EQ(pcba_result_buf[4 * 7 + 3], 2);
    EXPECT_TRUE(lock_free());
}

TEST_F(ResultStore, UnreadableFilesLeaveEveryCaseNotTested) {
    // The filler is non-zero, so any part of a short read kept in the array would break the count
    // of 256 zeros.
    root_.write(PHONE_RESULT_FILE, std::string(100, '\x01'));  // short
    EXPECT_EQ(read_bin(), 0);                                     // board file missing
    EXPECT_EQ(std::count(phone_result_buf, phone_result_buf + 256, 0), 256);
    EXPECT_EQ(std::count(pcba_result_buf, pcba_result_buf + 256, 0), 256);
    EXPECT_TRUE(logged("read_bin: read /productinfo/wholephonetest.txt failed,len = 100"));
    EXPECT_TRUE(logged("read_bin: mmitest open /productinfo/PCBAtest.txt failed[2]["));
    EXPECT_TRUE(lock_free());
}

TEST_F(ResultStore, WriteNeedsTheFile) {
    write_bin(PHONE_RESULT_FILE);
    EXPECT_EQ(access(root_.at(PHONE_RESULT_FILE).c_str(), F_OK), -1);
    EXPECT_TRUE(logged("write_bin: mmitest open /productinfo/wholephonetest.txt failed.[2]["));
    EXPECT_TRUE(lock_free());
}

// A write cut short by the file size limit leaves the old file whole and the
// array as it was; the next write puts the whole array there.
TEST_F(ResultStore, ShortWriteKeepsTheOldFile) {
    const std::string old(256, '\x03');
    root_.write(PHONE_RESULT_FILE, old);
    phone_result_buf[4 * 9 + 1] = 9;
    phone_result_buf[4 * 9 + 2] = 1;
    phone_result_buf[4 * 9 + 3] = RESULT_FAIL;
    // This copy is taken before write_bin sets the verdict, so its byte 255 is still 0. Case 9 is
    // supported and failed, which is why the final comparison puts RESULT_FAIL there.
    const std::string wanted(reinterpret_cast<char*>(phone_result_buf), 256);

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ kills the process. Ignored, it lets a write of 256 bytes stop at the
    // limit and report 100.
    sighandler_t prev = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit drops; the hard limit stays, so the old value can be restored without
    // privileges.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    write_bin(PHONE_RESULT_FILE);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, prev);

    EXPECT_EQ(file(PHONE_RESULT_FILE), old);
    EXPECT_TRUE(logged("write_bin: write /productinfo/wholephonetest.txt failed,len = 100["));
    EXPECT_EQ(phone_result_buf[4 * 9 + 3], RESULT_FAIL);
    EXPECT_EQ(access((root_.at(PHONE_RESULT_FILE) + ".tmp").c_str(), F_OK), -1);
    EXPECT_TRUE(lock_free());

    write_bin(PHONE_RESULT_FILE);
    std::string expect = wanted;
    expect[255] = RESULT_FAIL;
    EXPECT_EQ(file(PHONE_RESULT_FILE), expect);
}

}  // namespace
