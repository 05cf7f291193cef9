// The display and touch cases in-process on a simulated 720 x 1280 screen: the
// touch ring's cells, the 20-pixel rule, the multi-touch start and close rules,
// the key list, the device nodes and the input-device lookup.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "keys.h"
#include "lights.h"
#include "linecheck/config.h"
#include "linecheck/result.h"
#include "case_screen.h"
#include "screen_fixture.h"
#include "shared.h"
#include "touch.h"
#include "toolkit/fb.h"
#include "toolkit/ui.h"

namespace {

using toolkit_test::Rgb;

using case_screen::kW;
using case_screen::kH;

// The next key the verdict wait would see, 110 when none is queued.
int queued_key() {
    // The deadline is the present moment, so an empty queue gives UI_KEY_TIMEOUT at once instead
    // of holding up the test.
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return ui_wait_key(&now);
}

// Feeds the cases' event handlers directly, with no input device and no worker thread, so each
// check sees the state right after the event that caused it.
class Display : public case_screen::CaseScreen {
protected:
    // The event is value-initialised, so its time stamp is zero; type and code are narrowed to the
    // 16-bit fields of input_event.
    static input_event ev(int type, int code, int value) {
        input_event e{};
        e.type = static_cast<unsigned short>(type);
        e.code = static_cast<unsigned short>(code);
        e.value = value;
        return e;
    }
    // A point of the single-touch case (the panel's maxima equal the screen).
    static void tp_point(int x, int y) {
        // X and Y come first and SYN_REPORT last, since the report event is what closes a point in
        // the input protocol.
        for (const input_event& e : {ev(EV_ABS, ABS_MT_POSITION_X, x), ev(EV_ABS, ABS_MT_POSITION_Y, y),
                                     ev(EV_SYN, SYN_REPORT, 0)})
            tp_handle_event(&e);
    }
    // Integer division gives cells of 144 x 116 on 720 x 1280. Eleven rows cover 11 * 116 = 1276
    // pixels, which leaves the lowest 4 pixels of the screen outside every cell.
    static void ring() {
        touch_screen_init();
        rect_w = kW / 5;
        rect_h = kH / 11;
        area_rectangle_init();
    }
};

// A probe point and the cell it must mark. The pointer leads to the live cell, so its done flag
// can be read before and after the check.
struct CellCase {
    const char* what;
    int x, y;
    touch_rect* cell;  // null: no cell
};

TEST_F(Display, EachPointMarksTheCellOfItsColumnOrRow) {
    ring();
    ASSERT_EQ(rect_w, 144);
    ASSERT_EQ(rect_h, 116);
    // The points sit on the limits: x up to 144 is the left column, x from 576 the right one, y up
    // to 116 the top row and 1160 to 1276 the bottom row. A column wins over a row, so (144, 1200)
    // marks rect_left[10] although its y also fits the bottom row. Within a strip the index is the
    // quotient: 700 / 116 = 6 and 300 / 144 = 2, while 1279 / 116 = 11 is past the last cell.
    const CellCase cases[] = {
        {"inside the top row, x <= rect_w: the left column", 10, 5, &rect_left[0]},
        {"x == rect_w is still the left column", 144, 1200, &rect_left[10]},
        {"top row", 145, 50, &rect_top[1]},
        {"y == rect_h is still the top row", 300, 116, &rect_top[2]},
        {"right column from W - rect_w", 576, 700, &rect_right[6]},
        {"bottom row from 10 rect_h", 300, 1160, &rect_bottom[2]},
        {"bottom row up to 11 rect_h", 575, 1276, &rect_bottom[3]},
        {"the middle of the screen", 300, 600, nullptr},
        {"below the eleventh cell of a column", 10, 1279, nullptr},
        {"beyond the right edge", 720, 50, nullptr},
    };
    for (const CellCase& c : cases) {
        // Both values are taken before the call, because a cell that is already done must not
        // raise the count again.
        const int before = rect_count;
        const int was_done = c.cell ? c.cell->done : 0;
        area_rectangle_check(c.x, c.y);
        if (c.cell != nullptr) {
            EXPECT_EQ(c.cell->done, 1) << c.what;
            EXPECT_EQ(rect_count, before + (was_done ? 0 : 1)) << c.what;
        } else {
            EXPECT_EQ(rect_count, before) << c.what;
        }
    }
    const int before = rect_count;
    // The first case already marked this cell. With the seven cells of the table and the four done
    // from the start the count is 11 of 32, so no pass key may be queued either.
    area_rectangle_check(10, 5);
    EXPECT_EQ(rect_count, before) << "a cell counts once";
    EXPECT_EQ(queued_key(), UI_KEY_TIMEOUT);
}

TEST_F(Display, TheRingPassesWhenItsTwentyEightOpenCellsAreTouched) {
    ring();
    EXPECT_EQ(rect_count, 4) << "the rows' end cells start done";
    EXPECT_TRUE(rect_top[0].done && rect_top[4].done && rect_bottom[0].done && rect_bottom[4].done);
    // The 32 cells are two columns of 11 and two rows of 5. A touch in a corner goes to the
    // column's cell, so the rows' four end cells could never be touched and have to start done; 28
    // are left.
    std::vector<std::pair<int, int>> centres;
    for (int i = 0; i < 11; i++) {
        centres.emplace_back(rect_w / 2, i * rect_h + rect_h / 2);
        centres.emplace_back(kW - rect_w / 2, i * rect_h + rect_h / 2);
    }
    // Only the inner cells 1 to 3 of each row, with centres at x = 216, 360 and 504 and y = 58 and
    // 1218.
    for (int i = 1; i <= 3; i++) {
        centres.emplace_back(i * rect_w + rect_w / 2, rect_h / 2);
        centres.emplace_back(i * rect_w + rect_w / 2, 10 * rect_h + rect_h / 2);
    }
    ASSERT_EQ(centres.size(), 28u);
    // Stops one short of the end: 27 cells on top of the 4 done ones give 31, and the last centre,
    // (504, 1218), completes the ring below.
    for (size_t i = 0; i + 1 < centres.size(); i++) area_rectangle_check(centres[i].first, centres[i].second);
    EXPECT_EQ(rect_count, 31);
    EXPECT_EQ(queued_key(), UI_KEY_TIMEOUT) << "one cell is still open";
    area_rectangle_check(centres.back().first, centres.back().second);
    EXPECT_EQ(rect_count, 32);
    EXPECT_EQ(queued_key(), 114) << "pass posted";

    fb_flip();
    const std::string pg = page(visible_page());
    // Both points lie on the border of rect_left[10], which starts at y = 1160: the first on its
    // left edge, the second on its top edge.
    EXPECT_EQ(at(pg, 0, 10 * rect_h + 50), (Rgb{0, 255, 0})) << "a touched cell's outline is green";
    EXPECT_EQ(at(pg, 10, 10 * rect_h), (Rgb{0, 255, 0}));
}

// Without a panel the worker fails at once, often before the handler waits:
// the case still fails without an operator key, and leaves no key or verdict
// that would end the next case's wait.
TEST_F(Display, TouchCasesWithoutAPanelFailAtOnceAndLeaveNothingBehind) {
    case_config.TS_DEV_NAME[0] = '\0';
    testsupport::LogCapture log;
    // Counts the verdict waits begun so far by their log line, which lets another thread tell that
    // a new wait has started.
    auto waits = [&] {
        size_t n = 0;
        for (const std::string& m : log.messages("FACTORY")) n += m == "ui_handle_button: mmitest waite key\n";
        return n;
    };
    // The handlers run one after the other in the same process, so anything the first leaves
    // behind would also disturb the second.
    for (int (*handler)() : {test_tp_start, test_multitouch_start}) {
        EXPECT_EQ(handler(), 2);
        EXPECT_EQ(queued_key(), UI_KEY_TIMEOUT);
        EXPECT_EQ(vbutton_blocked, 0);
        // The next wait ends only by its own key.
        const size_t before = waits();
        // The key is held back until the wait has logged its start. A verdict left over from the
        // handler would end that wait with its own result, not with the 0 that KEY_BACK gives.
        std::thread operator_key([&] {
            EXPECT_TRUE(testsupport::wait_until([&] { return waits() > before; }));
            ui_queue_key(KEY_BACK);
        });
        EXPECT_EQ(ui_handle_button(nullptr, nullptr, nullptr), 0) << "no posted fail left";
        // The thread uses locals of this loop pass by reference, so it has to end before they go
        // out of scope.
        operator_key.join();
    }
}

TEST_F(Display, AMoveOfTwentyPixelsOrLessDrawsNothingAndKeepsTheLastPoint) {
    ring();
    tp_point(170, 600);  // the first point only becomes the last point
    // x = 155 is still right of the left column (x <= 144), so the count cannot change by the
    // position alone.
    tp_point(155, 610);  // 15 and 10 px: nothing, the last point stays at 170
    EXPECT_EQ(rect_count, 4);
    fb_flip();
    EXPECT_NE(seen(160, 604), (Rgb{255, 255, 255})) << "no line drawn";
    // Had the ignored point become the last one, this move would be 15 pixels and ignored too. It
    // counts as 30, and (140, 600) falls in row 600 / 116 = 5 of the left column.
    tp_point(140, 600);  // 30 px from the last point, 15 from the ignored one
    EXPECT_TRUE(rect_left[5].done) << "measured from the point before the small move";
    EXPECT_EQ(rect_count, 5);
    // y does not change here, so more than 20 pixels on one axis is enough.
    tp_point(165, 600);  // 25 px in x alone is a move: a line back out of the column
    EXPECT_EQ(seen(150, 600), (Rgb{255, 255, 255})) << "the white trace";
}

// Two fingers of the multi-touch case, protocol B, one frame per step.
struct Finger {
    int x, y;
};
// Each finger gives its slot, X and Y in that order, and a single SYN_REPORT ends the frame, so
// both positions belong to the same moment. The slot numbers follow the argument order.
std::vector<input_event> frame(Finger f0, Finger f1) {
    std::vector<input_event> out;
    auto add = [&](int t, int c, int v) {
        input_event e{};
        e.type = static_cast<unsigned short>(t);
        e.code = static_cast<unsigned short>(c);
        e.value = v;
        out.push_back(e);
    };
    int slot = 0;
    for (Finger f : {f0, f1}) {
        add(EV_ABS, ABS_MT_SLOT, slot++);
        add(EV_ABS, ABS_MT_POSITION_X, f.x);
        add(EV_ABS, ABS_MT_POSITION_Y, f.y);
    }
    add(EV_SYN, SYN_REPORT, 0);
    return out;
}

// Start and end points of both fingers; pass says whether the movement must queue the pass key
// 114.
struct MultiCase {
    const char* what;
    Finger from0, from1, to0, to1;
    bool pass;
};

TEST_F(Display, MultiTouchStartsOnTheSquaresFarApartAndPassesWhenTheyMeet) {
    // 720 x 1280: s = 80, A = (560, 320), B = (160, 1120).
    const MultiCase cases[] = {
        {"on the two squares, moved together", {560, 320}, {160, 1120}, {400, 600}, {300, 900}, true},
        {"on the squares, the other finger first", {160, 1120}, {560, 320}, {300, 900}, {400, 600}, true},
        {"on the squares, moved but not close enough", {560, 320}, {160, 1120}, {560, 400}, {160, 1100}, false},
        {"both on square A: never starts", {560, 320}, {540, 330}, {400, 600}, {380, 610}, false},
        {"far apart but off the squares", {300, 100}, {700, 1250}, {400, 600}, {500, 900}, false},
    };
    for (const MultiCase& c : cases) {
        // Tracking begun by one case, or a pass key it queued, would otherwise count for the next.
        multitouch_init();
        ui_flush_keys();
        const int steps = 6;
        // Seven frames, both end points included. Multiplying before dividing makes the last frame
        // exact: 560 - 160 * 6 / 6 = 400, where dividing first would stop at 404.
        for (int i = 0; i <= steps; i++) {
            const Finger f0{c.from0.x + (c.to0.x - c.from0.x) * i / steps, c.from0.y + (c.to0.y - c.from0.y) * i / steps};
            const Finger f1{c.from1.x + (c.to1.x - c.from1.x) * i / steps, c.from1.y + (c.to1.y - c.from1.y) * i / steps};
            for (const input_event& e : frame(f0, f1)) multitouch_handle_event(&e);
        }
        EXPECT_EQ(queued_key(), c.pass ? 114 : UI_KEY_TIMEOUT) << c.what;
    }
}

TEST_F(Display, AnXFromAnotherContactIsNotPairedWithTheNextY) {
    multitouch_init();
    // Finger 0 on A; finger 1's X, then its slot changes (another code) before its Y.
    std::vector<input_event> events = frame({560, 320}, {160, 1120});
    std::vector<input_event> broken;
    for (const input_event& e : events) {
        // The value 1120 picks out finger 1's Y alone; finger 0 keeps its X and Y side by side and
        // stays valid.
        if (e.code == ABS_MT_POSITION_Y && e.value == 1120) broken.push_back(ev(EV_ABS, ABS_MT_TOUCH_MAJOR, 5));
        broken.push_back(e);
    }
    // Repeating the frame shows that an X kept from an earlier frame does not complete the finger
    // either.
    for (int i = 0; i < 3; i++)
        for (const input_event& e : broken) multitouch_handle_event(&e);
    // These whole positions would pass had tracking begun, as in the first case of the test above,
    // but they are off the squares and cannot begin it themselves.
    for (const input_event& e : frame({400, 600}, {300, 900})) multitouch_handle_event(&e);
    EXPECT_EQ(queued_key(), UI_KEY_TIMEOUT) << "finger 1 was never seen whole, so tracking never started";
}

TEST_F(Display, KeyListsPassWithoutWaitingWhenEveryEntryIsMarked) {
    // The list under test and the keys sent. One press has to mark both entries of a repeated
    // code, and 158, which is on no list here, has to be passed over.
    struct Case {
        const char* what;
        std::vector<int> codes;
        std::vector<int> pressed;
    } cases[] = {
        {"an empty list", {}, {}},
        {"two entries of one code, one press", {114, 114}, {114}},
        {"all pressed, in any order", {116, 115, 114}, {114, 158, 116, 115}},
    };
    for (const Case& c : cases) {
        key_info_count = static_cast<int>(c.codes.size());
        for (size_t i = 0; i < c.codes.size(); i++) {
            key_info[i] = key_info_entry{c.codes[i], 0, "Key", "key"};
        }
        // Reset so that the success read below can only come from this run.
        get_case_result(3)->result = RESULT_NOT_TEST;
        // Pressed once the case has begun (it empties the queue first).
        testsupport::LogCapture log;
        // test_key_start keeps this thread until the list is complete, so the keys come from
        // another one. The log capture is new in each pass, so the start line of an earlier case
        // cannot release them too early.
        std::thread operator_keys([&] {
            EXPECT_TRUE(testsupport::wait_until([&] {
                const auto m = log.messages("FACTORY");
                return std::find(m.begin(), m.end(), "test_key_start: mmitest " + std::to_string(c.codes.size()) +
                                                         " keys to press\n") != m.end();
            }));
            for (int k : c.pressed) ui_queue_key(k);
        });
        EXPECT_EQ(test_key_start(), 1) << c.what;
        operator_keys.join();
        EXPECT_EQ(get_case_result(3)->result, RESULT_SUCCESS) << c.what;
        for (size_t i = 0; i < c.codes.size(); i++) EXPECT_EQ(key_info[i].pressed, 1) << c.what;
    }
    // The key list is global; emptying it keeps these entries out of later tests.
    key_info_count = 0;
}

TEST_F(Display, DeviceNodesTakeDecimalTextAndGiveTheirMaxima) {
    const std::string vib = "/sys/class/timed_output/vibrator/enable";
    EXPECT_EQ(enable_vibrator(2500), -1) << "no node";
    root.write(vib, "");
    EXPECT_EQ(enable_vibrator(2500), 0);
    EXPECT_EQ(root.read(vib), "2500") << "no newline";
    root.write("/sys/class/leds/red/brightness", "");
    EXPECT_EQ(ledSetValue_red(200), 0);
    EXPECT_EQ(root.read("/sys/class/leds/red/brightness"), "200");
    // Only the red node was created, so a missing node fails for its own colour alone.
    EXPECT_EQ(ledSetValue_green(200), -1);

    const std::string lcd_max = "/sys/class/backlight/zelk_backlight/max_brightness";
    EXPECT_EQ(max_lcd_backlight(), 0) << "no node";
    // Text without a leading number gives 0, the same as a missing node. Of nine digits only the
    // first eight are used, so 123456789 becomes 12345678.
    for (auto [text, value] : {std::pair<const char*, int>{"255\n", 255}, {"1023", 1023}, {"", 0}, {"abc", 0},
                               {"123456789", 12345678}}) {
        root.write(lcd_max, text);
        EXPECT_EQ(max_lcd_backlight(), value) << text;
    }
    root.write("/sys/class/leds/keyboard-backlight/max_brightness", "100\n");
    EXPECT_EQ(max_key_backlight(), 100);
}

TEST_F(Display, TheLookupTakesTheFirstDeviceWhoseNameHasThePattern) {
    // A failed ASSERT_EQ in here leaves the lambda only, not the test.
    auto device = [&](int n, const char* name) {
        root.write("/sim/input/event" + std::to_string(n), std::string("name ") + name + "\n");
        // A FIFO takes the place of the device node. Opening one just for reading blocks while it
        // has no writer, unless O_NONBLOCK is given.
        ASSERT_EQ(mkfifo(root.at("/dev/input/event" + std::to_string(n)).c_str(), 0666), 0);
    };
    mkdir(root.at("/dev/input").c_str(), 0755);
    EXPECT_EQ(get_sensor_name("focaltech"), -1) << "no devices";
    device(0, "sim-keypad");
    device(1, "focaltech_ts");
    device(3, "goodix_ts");  // after a gap: never looked at
    // The pattern needs to be only a part of the name: "focaltech" finds focaltech_ts on event1,
    // past the keypad on event0.
    const int fd = get_sensor_name("focaltech");
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    // The descriptor belongs to the caller, who has to close it.
    close(fd);
    // event2 does not exist, and the search ends at that gap before it reaches goodix_ts on
    // event3.
    EXPECT_EQ(get_sensor_name("goodix"), -1);
    EXPECT_EQ(get_sensor_name("headset"), -1);
}

// A key that waits in the queue when the key test begins (the fail key a
// touch case's worker left, a key held on the screen before) is no press.
TEST_F(Display, AKeyQueuedBeforeTheKeyTestIsNoPress) {
    key_info_count = 2;
    key_info[0] = key_info_entry{KEY_POWER, 0, "Power", "power"};
    key_info[1] = key_info_entry{KEY_VOLUMEDOWN, 0, "VolumeDown", "volume down"};
    // The stale key: it is on the list, so it would mark Power if the case did not empty the queue
    // first.
    ui_queue_key(KEY_POWER);
    testsupport::LogCapture log;
    auto taken = [&] {
        std::vector<std::string> keys;
        for (const std::string& m : log.messages("FACTORY"))
            if (m.rfind("test_key_start: key=", 0) == 0) keys.push_back(m.substr(20));
        // The prefix is 20 characters long, so what is left is the key code with the line's
        // newline, such as "114\n".
        return keys;
    };
    std::thread operator_keys([&] {
        EXPECT_TRUE(testsupport::wait_until([&] {
            const auto m = log.messages("FACTORY");
            return std::find(m.begin(), m.end(), "test_key_start: mmitest 2 keys to press\n") != m.end();
        }));
        ui_queue_key(KEY_VOLUMEDOWN);
        // Power is sent only after the first key was logged, which fixes the order of the two. Had
        // the stale Power counted, 116 would stand first in the list.
        EXPECT_TRUE(testsupport::wait_until([&] { return !taken().empty(); }));
        ui_queue_key(KEY_POWER);
    });
    EXPECT_EQ(test_key_start(), 1);
    operator_keys.join();
    EXPECT_EQ(taken(), (std::vector<std::string>{"114\n", "116\n"})) << "Power counted only when pressed in the test";
    key_info_count = 0;
}

}  // namespace
