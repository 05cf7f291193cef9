// The screen layer's text rows, the key waits, key capture's driver
// reference, the confirmation wait and the touch point capture, in-process on
// a simulated screen, test driver and touch panel (the preload library's
// routing is linked into this test).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver.h"
#include "probe_ui.h"
#include "screenshot.h"
#include "sim/hprobe_model.h"
#include "testsupport/testsupport.h"
#include "toolkit/fb.h"
#include "toolkit/ui.h"

namespace {

using testsupport::LogCapture;
using testsupport::wait_until;

// Calls the screen, key and capture functions directly and checks them through the simulated
// framebuffer, the driver's open count, the log and a FIFO that plays the touch panel. The fixture
// builds one phone tree for the suite; before each test it initialises the screen and empties the
// key queue, and afterwards it returns the driver references. Text is checked by drawing it twice
// and comparing pictures. The confirmation and capture tests need a second thread, because the
// call under test blocks while keys or touches arrive.
constexpr int kXMax = 1079, kYMax = 1919;  // the panel's raw range, larger than the 720 x 1280 screen

// Raw panel values that scale back to exactly this screen point.
int raw_x(int x) { return (x * kXMax + 719) / 720; }
// Rounding up makes up for the truncation on the way back: y 200 gives raw 300, and 300 * 1280 /
// 1919 is 200 again, while raw 299 would give 199.
int raw_y(int y) { return (y * kYMax + 1279) / 1280; }

bool has(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
}

// One phone tree for the whole suite: the screen layer sets the framebuffer
// up once per process.
class ProbeUi : public ::testing::Test {
protected:
    // The tree must be complete before the first SetUp, which initialises the screen from it.
    static void SetUpTestSuite() {
        root_ = new testsupport::TempDeviceRoot;
        root_->write("/sim/fb/xres", "720");
        root_->write("/sim/fb/yres", "1280");
        root_->write("/sim/fb/bits_per_pixel", "32");
        root_->write("/dev/graphics/fb0", "");
        root_->write("/system/lib/modules/hprobe.ko", sim::kHprobeModuleImage);
        // The axis lines give the panel's raw ranges, which have to agree with kXMax and kYMax.
        root_->write("/sim/input/event1", "name focaltech_ts\nabs 53 0 1079\nabs 54 0 1919\nabs 47 0 9\n");
        mkdir(root_->at("/dev/input").c_str(), 0755);
        // A FIFO in place of the device node lets a test write input events that the capture then
        // reads.
        mkfifo(root_->at("/dev/input/event1").c_str(), 0666);
    }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }
    void SetUp() override {
        setenv("DEVSIM_TIME_SCALE", "100", 1);
        probe_screen_init();
        // The key queue belongs to the process, so keys a former test left unread would answer
        // this one's wait.
        probe::ui_flush_keys();
    }
    void TearDown() override {
        // Capture is stopped first, while the reference it may hold still exists; the loop then
        // closes what the test itself opened.
        probe::key_capture_stop();
        while (drvOpenCount() > 0) drvClose();
        unsetenv("DEVSIM_TIME_SCALE");
    }
    // The page the screen shows, after a flip of what was drawn.
    static sim::Picture shown() {
        // Drawing goes to the buffer not yet visible, so without the flip the picture would be the
        // former page.
        fb_flip();
        sim::Picture p;
        std::string err;
        EXPECT_TRUE(sim::fb_visible_picture(&p, &err)) << err;
        return p;
    }
    static uint32_t at(const sim::Picture& p, int x, int y) {
        // Three bytes a pixel, row by row: (719, 105) on a 720-wide picture is pixel 76319, at
        // byte 228957.
        const uint8_t* c = &p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
        return static_cast<uint32_t>(c[0] << 16 | c[1] << 8 | c[2]);
    }
    static testsupport::TempDeviceRoot* root_;
};
testsupport::TempDeviceRoot* ProbeUi::root_ = nullptr;

// One text with its start cell, the row that must be returned and the pieces it must be split
// into.
struct PutTextCase {
    const char* name;
    int row, col;
    std::string text;
    int next_row;
    std::vector<std::pair<int, std::string>> pieces;  // baseline, text
};

class ProbePutText : public ProbeUi, public ::testing::WithParamInterface<PutTextCase> {};

// 720 pixels are 40 columns: ASCII breaks every 40 characters, other text
// every 30; row r has its baseline at 35 r + 34.
TEST_P(ProbePutText, WrapsIntoPiecesOnTheDaemonsRows) {
    const PutTextCase& c = GetParam();
    // The expected pieces hold only for 40 columns, so another width ends the test here.
    ASSERT_EQ(probe_screen_cols(), 40);
    probe_clear_screen();
    probe_set_color(PROBE_COLOR_TEXT);
    EXPECT_EQ(probe_put_text(c.row, c.col, c.text.c_str()), c.next_row);
    const sim::Picture drawn = shown();

    probe_clear_screen();
    probe_set_color(PROBE_COLOR_TEXT);
    // A column is 720 / 40 = 18 pixels wide, so column 2 starts at x 36. Row 3 has baseline 3 * 35
    // + 34 = 139, and row 4 has 174.
    for (const auto& [baseline, piece] : c.pieces) fb_text(18 * c.col, baseline, piece.c_str());
    EXPECT_TRUE(drawn.rgb == shown().rgb) << "pieces and baselines as expected";
}

// n counts repeats of the whole string, not bytes, so a multi-byte character is never cut.
std::string times(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

// 45 ASCII characters split into 40 and 5 and return row 3 + 2 = 5. Exactly 40 fill one row
// without starting an empty second one, and empty text returns the row it was given.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbePutText,
    ::testing::Values(PutTextCase{"ascii_45", 3, 0, times("a", 45), 5, {{139, times("a", 40)}, {174, times("a", 5)}}},
                      PutTextCase{"ascii_40_one_row", 3, 0, times("b", 40), 4, {{139, times("b", 40)}}},
                      PutTextCase{"chinese_35", 3, 0, times("测", 35), 5, {{139, times("测", 30)}, {174, times("测", 5)}}},
                      PutTextCase{"column_2_row_0", 0, 2, "OK", 1, {{34, "OK"}}},
                      PutTextCase{"empty", 6, 0, "", 6, {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ProbeUi, ClearRowsClearsTheirPixelRowsOnly) {
    probe_fill_screen(255, 255, 255);
    // Rows 3 and 4 cover y 3 * 35 = 105 to 5 * 35 - 1 = 174; the pixels just outside must stay
    // white, at both screen edges.
    probe_clear_rows(3, 2);
    const sim::Picture p = shown();
    for (int x : {0, 719}) {
        EXPECT_EQ(at(p, x, 104), 0xffffffu);
        EXPECT_EQ(at(p, x, 105), 0x21101cu) << "background from y 105";
        EXPECT_EQ(at(p, x, 174), 0x21101cu) << "to y 174";
        EXPECT_EQ(at(p, x, 175), 0xffffffu);
    }
}

TEST_F(ProbeUi, AWaitWhoseDeadlinePassedAnswersAQueuedKeyOrNoneAtOnce) {
    // The deadline is a point in time, not a duration: one second after the clock's start has long
    // passed.
    const timespec passed{1, 0};
    const long long t0 = testsupport::real_ms();
    EXPECT_EQ(probe::ui_wait_key(&passed), probe::kNoKey);
    EXPECT_EQ(probe::ui_take_key(), probe::kNoKey);
    // Measured in real time, as the fixture speeds up the simulated clock a hundredfold.
    EXPECT_LT(testsupport::real_ms() - t0, 1000) << "at once";
    ui_queue_key(114);
    ui_queue_key(115);
    EXPECT_EQ(probe::ui_wait_key(&passed), 114) << "the oldest first";
    EXPECT_EQ(probe::ui_take_key(), 115);
    EXPECT_EQ(probe::ui_take_key(), probe::kNoKey);
}

TEST_F(ProbeUi, KeyCaptureHoldsOneDriverReferenceAndGivesBackOnlyItsOwn) {
    ASSERT_EQ(drvOpen(), 0);  // the daemon's own
    probe::key_capture_stop();
    EXPECT_EQ(drvOpenCount(), 1) << "a stop without a start keeps the daemon's reference";
    // Queued before the start on purpose: starting capture must drop it.
    ui_queue_key(114);
    probe::key_capture_start();
    probe::key_capture_start();
    EXPECT_EQ(drvOpenCount(), 2) << "repeated starts take one reference";
    EXPECT_TRUE(probe::key_capture_active());
    EXPECT_EQ(probe::ui_take_key(), probe::kNoKey) << "a key pressed before the start is gone";
    probe::key_capture_stop();
    probe::key_capture_stop();
    EXPECT_EQ(drvOpenCount(), 1);
    EXPECT_FALSE(probe::key_capture_active());
}

// The keys are pressed in the order given. two_blanks changes only the spacing of the logged text,
// not the verdict.
struct ConfirmCase {
    const char* name;
    std::vector<int> keys;  // pressed once the wait runs
    bool two_blanks;
    int verdict;
    const char* logged;
};

class ProbeConfirm : public ProbeUi, public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(ProbeConfirm, EndsOnlyWithItsThreeKeysOrItsDeadline) {
    const ConfirmCase& c = GetParam();
    // Replaces the fixture's factor of 100, with which the cases nobody answers would take 50 s.
    setenv("DEVSIM_TIME_SCALE", "100000", 1);  // 5000 s in 50 ms
    LogCapture log;
    std::thread operator_([&] {
        // Starting capture empties the queue, so keys queued before it is active would be lost and
        // the wait would run to its deadline.
        wait_until([] { return probe::key_capture_active(); });
        for (int k : c.keys) ui_queue_key(k);
    });
    EXPECT_EQ(probe_confirm("chk", c.two_blanks), c.verdict);
    operator_.join();
    EXPECT_TRUE(has(log.messages("HProbe"), c.logged)) << c.logged;
    EXPECT_TRUE(probe::key_capture_active()) << "the caller stops capture after its own clean-up";
}

// Key 114 gives 0, 116 gives 1, and 115 or no answer gives 2. In "volume_up" a 114 follows the
// 115, so a wait that took the later key would return 0.
INSTANTIATE_TEST_SUITE_P(
    Keys, ProbeConfirm,
    ::testing::Values(ConfirmCase{"other_keys_ignored", {113, 158, 114}, false, 0, "chk pressed vol down pass"},
                      ConfirmCase{"power", {116}, false, 1, "chk pressed power fail"},
                      ConfirmCase{"power_two_blanks", {116}, true, 1, "chk pressed power  fail"},
                      ConfirmCase{"volume_up", {115, 114}, false, 2, "chk pressed vol up test again"},
                      ConfirmCase{"absent_operator", {}, false, 2, "chk no answer within 5000 s: test again"},
                      ConfirmCase{"only_other_keys", {113}, false, 2, "chk no answer within 5000 s: test again"}),
    [](const auto& p) { return std::string(p.param.name); });

struct Touch {
    int raw_x, raw_y;
};

struct CaptureCase {
    const char* name;
    std::vector<Touch> touches;
    std::vector<uint8_t> answer;
};

class ProbeCapture : public ProbeUi, public ::testing::WithParamInterface<CaptureCase> {};

// Points off the screen on either side are not taken; the previous point comes
// before the last one, each x and y big-endian.
TEST_P(ProbeCapture, AnswersThePointsWithinTheScreen) {
    const CaptureCase& c = GetParam();
    setenv("DEVSIM_TIME_SCALE", "5", 1);  // the 5 s capture in one, time enough to touch
    unsigned char rsp[8] = {};
    // Stays negative if the capture sets no length, which the comparison below turns into an empty
    // answer.
    int len = -1;
    std::thread check([&] { len = tp_capture_points(rsp, sizeof rsp); });
    // The panel has a reader once the check's thread has found it.
    int panel = -1;
    EXPECT_TRUE(wait_until([&] {
        // A non-blocking open of a FIFO for writing fails while nobody reads it, so retrying until
        // it succeeds shows that the capture has opened the panel.
        panel = open(root_->at("/dev/input/event1").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return panel >= 0;
    }));
    for (const Touch& t : c.touches) {
        // The two coordinates become one point only with the SYN_REPORT that ends the group.
        const input_event ev[] = {{{}, EV_ABS, ABS_MT_POSITION_X, t.raw_x},
                                  {{}, EV_ABS, ABS_MT_POSITION_Y, t.raw_y},
                                  {{}, EV_SYN, SYN_REPORT, 0}};
        EXPECT_EQ(write(panel, ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
    }
    // The FIFO is closed only after the join, since losing its last writer would give the capture
    // an end of file while it still reads.
    check.join();
    if (panel >= 0) close(panel);
    // A negative length would put the range's end before its start, so it is raised to 0.
    EXPECT_EQ(std::vector<uint8_t>(rsp, rsp + std::max(len, 0)), c.answer);
}

// Four bytes a point: 300 is 0x012C. The far edge scales to 720 x 1280 (0x02D0, 0x0500) and is
// still taken, so the limits are inclusive; x 800 is dropped and leaves no gap in the answer. With
// no point taken, the answer is the single byte PROBE_FAIL.
INSTANTIATE_TEST_SUITE_P(
    Points, ProbeCapture,
    ::testing::Values(
        CaptureCase{"one", {{raw_x(100), raw_y(200)}}, {0x00, 0x64, 0x00, 0xC8}},
        CaptureCase{"two", {{raw_x(100), raw_y(200)}, {raw_x(300), raw_y(400)}},
                    {0x00, 0x64, 0x00, 0xC8, 0x01, 0x2C, 0x01, 0x90}},
        CaptureCase{"on_the_far_edges", {{kXMax, kYMax}}, {0x02, 0xD0, 0x05, 0x00}},
        CaptureCase{"x_beyond_then_one", {{raw_x(800), raw_y(200)}, {raw_x(100), raw_y(200)}}, {0x00, 0x64, 0x00, 0xC8}},
        CaptureCase{"y_beyond", {{raw_x(100), raw_y(1400)}}, {PROBE_FAIL}},
        CaptureCase{"negative", {{-30, raw_y(200)}, {raw_x(100), -30}}, {PROBE_FAIL}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
