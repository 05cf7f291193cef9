// Input: event scripts written into simulated event devices (FIFOs answered by
// the simulator's input model), read and handled as the input thread does,
// and the keys they leave in the queue; the virtual keys; the verdict wait.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "input_internal.h"
#include "screen_fixture.h"
#include "toolkit/input.h"
#include "toolkit/ui.h"

namespace toolkit_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Feeds scripted events through input_get_event() and input_handle_event() in the test's own
// thread and checks which keys come out of the queue. Input sets up three FIFOs as devices: 0 is
// the keypad, 1 the touch panel, 2 the trackball. They have to be opened with open_devices()
// before send() can write, and keys() then handles what was sent and drains the queue. VirtualKeys
// adds the panel's map file. Verdict needs no devices: it queues keys from a second thread while
// ui_handle_button() waits. The queue and the flags outlive a test, so the fixtures clear them in
// TearDown.
struct Ev {
    int type, code, value;
};

constexpr int kXMax = 1079, kYMax = 1919;  // the panel's raw range, larger than the screen
// Axes 53 and 54 are the contact's x and y, 57 its tracking id, each with its minimum and maximum.
// There is no slot axis, which TheModelDescribesTheDevices relies on.
const char kPanel[] = "name focaltech_ts\nkeys 330\nabs 53 0 1079\nabs 54 0 1919\nabs 57 0 65535\n";
const char kMap[] = "/sys/board_properties/virtualkeys.focaltech_ts";

// Raw panel values that scale back to exactly this screen point.
int raw_x(int x) { return (x * kXMax + 719) / 720; }
// Rounds up, because scaling back by a truncating division loses the fraction: y 280 becomes 420,
// and 420 * 1280 / 1919 is 280 again, while 419 would give 279.
int raw_y(int y) { return (y * kYMax + 1279) / 1280; }

class Input : public ScreenTest {
protected:
    void SetUp() override {
        start(720, 1280);
        text_tp_rows = 13;  // as ui_init computes it for 720 x 1280
        add("event0", "name sim-keypad\nkeys 116 115 114\n");
        add("event1", kPanel);
        add("event2", "name trackball\nrels 0 1\n");
    }
    void TearDown() override {
        for (int fd : writers_) close(fd);
        input_reset();
        ui_flush_keys();
        ScreenTest::TearDown();
    }
    void add(const std::string& node, const std::string& description) {
        root.write("/sim/input/" + node, description);
        mkdir(root.at("/dev/input").c_str(), 0755);
        ASSERT_EQ(mkfifo(root.at("/dev/input/" + node).c_str(), 0666), 0) << strerror(errno);
    }
    // Opens the devices as ui_init does, the configuration read with or without "Menu".
    void open_devices(int menu_key = 0, bool config_loaded = true) {
        ASSERT_EQ(input_open_all(), 3);
        if (config_loaded) input_board_config_loaded(menu_key);
        for (int i = 0; i < 3; i++) {
            // Opening a FIFO for writing without blocking fails with ENXIO while no one has it
            // open for reading, so input_open_all() has to come first.
            writers_.push_back(open(root.at("/dev/input/event" + std::to_string(i)).c_str(), O_WRONLY | O_NONBLOCK));
            ASSERT_GE(writers_.back(), 0);
        }
    }
    void send(int device, const std::vector<Ev>& events) {
        for (const Ev& e : events) {
            input_event ev{};
            ev.type = static_cast<uint16_t>(e.type);
            ev.code = static_cast<uint16_t>(e.code);
            ev.value = e.value;
            // One write per record, far below PIPE_BUF, so a record arrives whole or the write
            // fails.
            ASSERT_EQ(write(writers_[static_cast<size_t>(device)], &ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
        }
    }
    // What the input thread does with everything sent so far; then the queue.
    std::vector<int> keys() {
        input_event ev;
        for (int fd; (fd = input_get_event(&ev, 1)) >= 0;) input_handle_event(fd, &ev);
        std::vector<int> out;
        // A deadline long past: ui_wait_key() hands out what is queued and reports a timeout once
        // the queue is empty, without a real wait.
        const struct timespec past = {1, 0};
        for (int k; (k = ui_wait_key(&past)) != UI_KEY_TIMEOUT;) out.push_back(k);
        return out;
    }
    std::vector<int> writers_;
};

// Protocol B, one contact: down with a new tracking id, moves, lift.
std::vector<Ev> finger_b(std::vector<std::pair<int, int>> path) {
    std::vector<Ev> ev = {{EV_ABS, ABS_MT_TRACKING_ID, 7}};
    for (auto [x, y] : path) {
        ev.insert(ev.end(), {{EV_ABS, ABS_MT_POSITION_X, raw_x(x)}, {EV_ABS, ABS_MT_POSITION_Y, raw_y(y)}});
        // True for the first point only: the id and two positions make 3 events. BTN_TOUCH and the
        // report make it 5, and the next point 7, so BTN_TOUCH goes down once.
        if (ev.size() == 3) ev.push_back({EV_KEY, BTN_TOUCH, 1});
        ev.push_back({EV_SYN, SYN_REPORT, 0});
    }
    ev.insert(ev.end(), {{EV_ABS, ABS_MT_TRACKING_ID, -1}, {EV_KEY, BTN_TOUCH, 0}, {EV_SYN, SYN_REPORT, 0}});
    return ev;
}
std::vector<Ev> tap_b(int x, int y) { return finger_b({{x, y}}); }

// Protocol A: a report per frame, an empty frame to lift.
std::vector<Ev> tap_a(int x, int y) {
    // No tracking id and no BTN_TOUCH: the lift is the frame whose SYN_MT_REPORT has no position
    // before it.
    return {{EV_ABS, ABS_MT_POSITION_X, raw_x(x)}, {EV_ABS, ABS_MT_POSITION_Y, raw_y(y)}, {EV_SYN, SYN_MT_REPORT, 0},
            {EV_SYN, SYN_REPORT, 0},               {EV_SYN, SYN_MT_REPORT, 0},             {EV_SYN, SYN_REPORT, 0}};
}

struct TouchCase {
    const char* name;
    std::vector<Ev> events;
    std::vector<int> keys;
};

class Touch : public Input, public ::testing::WithParamInterface<TouchCase> {};

// Row 3 has its centre at 280 and takes 241 to 319; 320 is 40 away from both 280 and 360, so it
// belongs to no row. The pass button is centred at x 80 and ends the same way: 159 hits, 160 does
// not. A tap's BTN_TOUCH press does not show in the results, because the release empties the queue
// before it adds its own key.
TEST_P(Touch, ReleasesAsTheKeyUnderTheFinger) {
    open_devices();
    send(1, GetParam().events);
    EXPECT_EQ(keys(), GetParam().keys);
}

// Menu row k: centre y 80k + 40, 80 high, matched strictly within half of it.
// The buttons: squares of 160 (H/8) centred 80 (H/16) from the bottom.
INSTANTIATE_TEST_SUITE_P(
    Scripts, Touch,
    ::testing::Values(TouchCase{"row_3_at_its_centre", tap_b(360, 280), {3}},
                      TouchCase{"row_3_near_its_lower_edge", tap_b(10, 319), {3}},
                      TouchCase{"between_rows_3_and_4_is_no_key", tap_b(360, 320), {}},
                      TouchCase{"row_4", tap_b(360, 359), {4}},
                      TouchCase{"pass_button", tap_b(159, 1200), {UI_KEY_VIRTUAL_PASS}},
                      TouchCase{"pass_button_border_is_no_key", tap_b(160, 1200), {}},
                      TouchCase{"fail_button", tap_b(640, 1200), {UI_KEY_VIRTUAL_FAIL}},
                      TouchCase{"next_button", tap_b(360, 1121), {UI_KEY_VIRTUAL_NEXT}},
                      TouchCase{"title_bar_is_no_key", tap_b(360, 40), {}},
                      TouchCase{"lifted_on_another_row", finger_b({{360, 200}, {360, 300}, {360, 440}}), {5}},
                      TouchCase{"protocol_a", tap_a(360, 280), {3}},
                      TouchCase{"protocol_a_lifted_on_another_row",
                                {{EV_ABS, ABS_MT_POSITION_X, raw_x(360)},
                                 {EV_ABS, ABS_MT_POSITION_Y, raw_y(120)},
                                 {EV_SYN, SYN_MT_REPORT, 0},
                                 {EV_SYN, SYN_REPORT, 0},
                                 {EV_ABS, ABS_MT_POSITION_X, raw_x(360)},
                                 {EV_ABS, ABS_MT_POSITION_Y, raw_y(200)},
                                 {EV_SYN, SYN_MT_REPORT, 0},
                                 {EV_SYN, SYN_REPORT, 0},
                                 {EV_SYN, SYN_MT_REPORT, 0},
                                 {EV_SYN, SYN_REPORT, 0}},
                                {2}},
                      TouchCase{"protocol_b_with_slots",
                                {{EV_ABS, ABS_MT_SLOT, 0},
                                 {EV_ABS, ABS_MT_TRACKING_ID, 40},
                                 {EV_ABS, ABS_MT_POSITION_X, raw_x(360)},
                                 {EV_ABS, ABS_MT_POSITION_Y, raw_y(440)},
                                 {EV_SYN, SYN_REPORT, 0},
                                 {EV_ABS, ABS_MT_SLOT, 0},
                                 {EV_ABS, ABS_MT_TRACKING_ID, -1},
                                 {EV_SYN, SYN_REPORT, 0}},
                                {5}},
                      TouchCase{"no_lift_no_key",
                                {{EV_ABS, ABS_MT_TRACKING_ID, 3},
                                 {EV_ABS, ABS_MT_POSITION_X, raw_x(360)},
                                 {EV_ABS, ABS_MT_POSITION_Y, raw_y(280)},
                                 {EV_SYN, SYN_REPORT, 0}},
                                {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Input, TwoContactsOfProtocolBReleaseOnce) {
    open_devices();
    send(1, {{EV_ABS, ABS_MT_SLOT, 0},        {EV_ABS, ABS_MT_TRACKING_ID, 1}, {EV_ABS, ABS_MT_POSITION_X, raw_x(360)},
             {EV_ABS, ABS_MT_POSITION_Y, raw_y(200)}, {EV_ABS, ABS_MT_SLOT, 1}, {EV_ABS, ABS_MT_TRACKING_ID, 2},
             {EV_ABS, ABS_MT_POSITION_X, raw_x(360)}, {EV_ABS, ABS_MT_POSITION_Y, raw_y(520)}, {EV_SYN, SYN_REPORT, 0},
             {EV_ABS, ABS_MT_SLOT, 1},        {EV_ABS, ABS_MT_TRACKING_ID, -1}, {EV_ABS, ABS_MT_SLOT, 0},
             {EV_ABS, ABS_MT_TRACKING_ID, -1}, {EV_SYN, SYN_REPORT, 0}});
    // Contact 0 is on row 2 and contact 1 on row 6, and both lift within one report. The check
    // counts the keys and leaves open which of the two rows it is.
    EXPECT_EQ(keys().size(), 1u);
    send(1, tap_b(360, 280));
    EXPECT_THAT(keys(), ElementsAre(3)) << "the next touch is seen as before";
}

TEST_F(Input, TheModelDescribesTheDevices) {
    // Without O_NONBLOCK this open would block until somebody opened the FIFO for writing.
    const int fd = open(root.at("/dev/input/event1").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    char name[256] = "";
    // The request returns the length with the terminating zero: 12 characters + 1.
    EXPECT_EQ(ioctl(fd, EVIOCGNAME(sizeof name), name), 13);
    EXPECT_STREQ(name, "focaltech_ts");
    input_absinfo y{};
    ASSERT_EQ(ioctl(fd, EVIOCGABS(ABS_MT_POSITION_Y), &y), 0);
    EXPECT_EQ(y.maximum, kYMax);
    // An axis it does not have reads all zeros, as from the kernel's axis table.
    ASSERT_EQ(ioctl(fd, EVIOCGABS(ABS_MT_SLOT), &y), 0);
    // y still held the position axis's 1919 before, so the zero was written by this last call.
    EXPECT_EQ(y.maximum, 0);
    unsigned char types[EV_MAX / 8 + 1] = {}, abs[ABS_MAX / 8 + 1] = {};
    ASSERT_GT(ioctl(fd, EVIOCGBIT(0, sizeof types), types), 0);
    EXPECT_EQ(types[0], 1 << EV_SYN | 1 << EV_KEY | 1 << EV_ABS);
    ASSERT_GT(ioctl(fd, EVIOCGBIT(EV_ABS, sizeof abs), abs), 0);
    EXPECT_TRUE(abs[ABS_MT_POSITION_X / 8] & 1 << (ABS_MT_POSITION_X % 8));
    EXPECT_FALSE(abs[ABS_MT_SLOT / 8] & 1 << (ABS_MT_SLOT % 8));
    EXPECT_EQ(ioctl(fd, EVIOCGKEYCODE, &y), -1);
    EXPECT_EQ(errno, EINVAL) << "evdev's answer to a request it has no table for";
    close(fd);
}

TEST_F(Input, HardwareKeysAndTheirRelease) {
    open_devices();
    // Values are 1 for a press, 2 for a repeat and 0 for a release. Presses and repeats are
    // queued, a release only changes the state. Code 767 is the highest evdev has (KEY_MAX), so
    // 768 is dropped, and the EV_MSC event makes no key.
    send(0, {{EV_KEY, KEY_VOLUMEDOWN, 1}, {EV_SYN, SYN_REPORT, 0}, {EV_KEY, KEY_VOLUMEDOWN, 2}, {EV_KEY, KEY_VOLUMEDOWN, 0},
             {EV_KEY, KEY_POWER, 1}, {EV_KEY, 767, 1}, {EV_KEY, 768, 1}, {EV_MSC, MSC_SCAN, 5}});
    EXPECT_THAT(keys(), ElementsAre(KEY_VOLUMEDOWN, KEY_VOLUMEDOWN, KEY_POWER, 767)) << "presses and repeats";
    EXPECT_EQ(input_key_state(KEY_VOLUMEDOWN), 0);
    EXPECT_EQ(input_key_state(KEY_POWER), 1);
}

// Only touches make the on-screen buttons' codes: a device's keys 105 .. 107
// (KEY_LEFT, KEY_RIGHT, a headset's KEY_END) keep their state and stay out of the queue.
TEST_F(Input, DeviceKeysWithTheButtonsCodesAreNoButtons) {
    open_devices();
    send(0, {{EV_KEY, KEY_END, 1}, {EV_SYN, SYN_REPORT, 0}, {EV_KEY, KEY_LEFT, 1}, {EV_KEY, KEY_RIGHT, 2},
             {EV_KEY, KEY_POWER, 1}});
    EXPECT_THAT(keys(), ElementsAre(KEY_POWER));
    EXPECT_EQ(input_key_state(KEY_END), 1);
    // The state is the value of the last event, so a repeat reads as 2 rather than 1.
    EXPECT_EQ(input_key_state(KEY_RIGHT), 2);
    send(1, tap_b(360, 1200));
    EXPECT_THAT(keys(), ElementsAre(UI_KEY_VIRTUAL_NEXT)) << "the Next button itself";
}

TEST_F(Input, KeyPressedWhileAFingerIsDownIsLostOnRelease) {
    open_devices();
    send(1, {{EV_ABS, ABS_MT_TRACKING_ID, 9}, {EV_ABS, ABS_MT_POSITION_X, raw_x(360)},
             {EV_ABS, ABS_MT_POSITION_Y, raw_y(120)}, {EV_SYN, SYN_REPORT, 0}});
    EXPECT_THAT(keys(), IsEmpty());
    send(1, {{EV_ABS, ABS_MT_TRACKING_ID, 9}, {EV_ABS, ABS_MT_POSITION_X, raw_x(360)},
             {EV_ABS, ABS_MT_POSITION_Y, raw_y(120)}, {EV_SYN, SYN_REPORT, 0}});
    input_event ev;
    // Handled without keys(), which would take the power key out of the queue before the finger
    // lifts. Handling the events after each send() also fixes the order between the two devices,
    // as they are separate FIFOs.
    for (int fd; (fd = input_get_event(&ev, 1)) >= 0;) input_handle_event(fd, &ev);
    send(0, {{EV_KEY, KEY_POWER, 1}, {EV_SYN, SYN_REPORT, 0}});
    for (int fd; (fd = input_get_event(&ev, 1)) >= 0;) input_handle_event(fd, &ev);
    send(1, {{EV_ABS, ABS_MT_TRACKING_ID, -1}, {EV_SYN, SYN_REPORT, 0}});
    EXPECT_THAT(keys(), ElementsAre(1)) << "power was queued, then dropped when the finger lifted";

    send(1, tap_b(360, 30));
    // This key is queued before the touch above is handled: the touch still lies in its FIFO until
    // keys() reads it, and its release then empties the queue. y 30 is in the title bar, which has
    // no key.
    ui_queue_key(KEY_VOLUMEUP);
    EXPECT_THAT(keys(), IsEmpty()) << "a release on no key empties the queue too";
}

TEST_F(Input, RelativeMotionBecomesUpAndDownPresses) {
    open_devices();
    // Only REL_Y adds up, 1 + 2 + 1 = 4; the x motion and the reports between leave the sum alone.
    // The press clears it, which is why the 3 units sent next are one short.
    const std::vector<Ev> down4 = {{EV_REL, REL_Y, 1}, {EV_SYN, SYN_REPORT, 0}, {EV_REL, REL_Y, 2},
                                   {EV_REL, REL_X, 5}, {EV_SYN, SYN_REPORT, 0}, {EV_REL, REL_Y, 1}};
    send(2, down4);
    EXPECT_THAT(keys(), ElementsAre(KEY_DOWN)) << "4 units down";
    send(2, {{EV_REL, REL_Y, 3}, {EV_SYN, SYN_REPORT, 0}});
    EXPECT_THAT(keys(), IsEmpty()) << "3 units are not enough";
    // The sum of 3 from before is dropped at the EV_MSC event; if it were kept, 3 + 3 would make a
    // press.
    send(2, {{EV_MSC, MSC_SCAN, 1}, {EV_REL, REL_Y, 3}});
    EXPECT_THAT(keys(), IsEmpty()) << "another event type restarts the sum";
    // The 3 units left by the step before still count, so the sum runs 3, -2, -6 and passes the
    // limit once.
    send(2, {{EV_REL, REL_Y, -5}, {EV_REL, REL_Y, -4}});
    EXPECT_THAT(keys(), ElementsAre(KEY_UP)) << "3 - 5 - 4: one press up";
    EXPECT_EQ(input_key_state(KEY_DOWN), 0) << "motion is not a key state";
}

TEST_F(Input, TouchesBeforeTheConfigurationAreIgnored) {
    open_devices(0, false);
    send(1, tap_b(360, 280));
    EXPECT_THAT(keys(), ElementsAre(BTN_TOUCH)) << "no virtual key, and no release that empties the queue";
    input_board_config_loaded(0);
    send(1, tap_b(360, 280));
    EXPECT_THAT(keys(), ElementsAre(3));
}

TEST_F(Input, HardwareKeysBeyond256AreDropped) {
    open_devices();
    std::vector<Ev> presses(257, Ev{EV_KEY, KEY_VOLUMEUP, 1});
    // The one press too many is a different key, so it would show at the end of the queue if an
    // older key made room for it.
    presses.back().code = KEY_POWER;
    send(0, presses);
    const std::vector<int> got = keys();
    EXPECT_EQ(got.size(), 256u);
    EXPECT_EQ(got.back(), KEY_VOLUMEUP);
}

// A device that hangs up or reaches end of file (in place of its node: a pipe
// whose writer is gone, /dev/null) is dropped from the poll table and its
// descriptor closed; the others go on.
TEST_F(Input, ADroppedDeviceIsClosed) {
    open_devices();
    int fds[3];
    for (int i = 0; i < 3; i++) {
        // One device at a time gets an event, so the descriptor returned belongs to device i. Its
        // number is needed further down to put another file in its place.
        send(i, {{EV_SYN, SYN_REPORT, 0}});
        input_event ev;
        fds[i] = input_get_event(&ev, 1);
        ASSERT_GE(fds[i], 0) << "device " << i;
    }
    int hung_up[2];
    ASSERT_EQ(pipe(hung_up), 0);
    // dup2() swaps the open file under the same number, so the poll table goes on with what is now
    // a pipe. Once both original pipe ends are closed, this copy is the only one left and has no
    // writer, and poll reports a hang-up.
    ASSERT_EQ(dup2(hung_up[0], fds[0]), fds[0]);
    close(hung_up[0]);
    close(hung_up[1]);
    // /dev/null is always readable and gives 0 bytes, so this device looks ready and then ends.
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
    ASSERT_EQ(dup2(null_fd, fds[2]), fds[2]);
    close(null_fd);

    input_event ev;
    EXPECT_EQ(input_get_event(&ev, 1), -1) << "a hang-up and an end of file, no event";
    for (int i : {0, 2}) {
        errno = 0;
        EXPECT_EQ(fcntl(fds[i], F_GETFD), -1) << "device " << i << " is still open";
        EXPECT_EQ(errno, EBADF) << "device " << i;
    }
    EXPECT_GE(fcntl(fds[1], F_GETFD), 0) << "the panel stays open";
    send(1, tap_b(360, 280));
    EXPECT_THAT(keys(), ElementsAre(3));
}

// The panel's own map, read when the configuration declares "Menu".
struct MapCase {
    const char* name;
    const char* map;  // null: no map file
    std::vector<std::pair<int, int>> touches;
    std::vector<int> keys;
};

class VirtualKeys : public Input, public ::testing::WithParamInterface<MapCase> {};

std::string many_keys(int n) {
    std::string s;
    char entry[64];
    for (int i = 0; i < n; i++) {
        // An entry is type, key code, centre x, centre y, width and height. Centres lie 20 apart
        // and keys are 20 wide, so none overlap: the last, i = 29, is code 229 at x 590.
        snprintf(entry, sizeof entry, "%s0x01:%d:%d:1500:20:100", i ? ":" : "", 200 + i, 10 + 20 * i);
        s += entry;
    }
    return s + "\n";
}
// A named string, because MapCase keeps only the pointer from c_str(), which must stay valid while
// the tests run.
const std::string kManyKeys = many_keys(30);

TEST_P(VirtualKeys, FromThePanelsMapAndTheProgram) {
    const MapCase& c = GetParam();
    // In place before the devices open, so it is there whenever the map gets read; null leaves the
    // file out.
    if (c.map != nullptr) root.write(kMap, c.map);
    open_devices(1);
    std::vector<int> got;
    for (auto [x, y] : c.touches) {
        send(1, tap_b(x, y));
        // Drained after each tap, since the next tap's release would empty the queue and lose this
        // one's key.
        for (int k : keys()) got.push_back(k);
    }
    EXPECT_EQ(got, c.keys);
}

// One line can hold several records, joined by colons. y 1340 lies below the 1280 lines of the
// display, and raw_y() makes it 2009, beyond the panel's 1919.
const char kBelowScreen[] =
    "# menu, home, back below the display\n"
    "0x01:139:120:1340:200:100:0x01:172:360:1340:200:100:0x01:158:600:1340:200:100\n";

// Skipping a record does not end the reading: the record after the bad ones still gives KEY_BACK.
// The table holds 32 keys: with 30 from the map only the pass and fail buttons still fit, so the
// next button and row 3 answer nothing. Without a map the panel gets no keys at all, not even the
// program's own.
INSTANTIATE_TEST_SUITE_P(
    Maps, VirtualKeys,
    ::testing::Values(
        MapCase{"keys_below_the_screen", kBelowScreen, {{120, 1340}, {360, 1340}, {600, 1340}, {360, 280}},
                {KEY_MENU, KEY_HOMEPAGE, KEY_BACK, 3}},
        MapCase{"the_programs_keys_win_where_they_overlap", "0x01:250:80:1200:160:160:0x01:251:100:1340:40:40\n",
                {{80, 1200}, {100, 1340}}, {UI_KEY_VIRTUAL_PASS, 251}},
        MapCase{"records_of_another_kind_or_not_decimal_are_skipped",
                "0x02:139:120:1340:200:100:0x01:172:360:1340:200:100:0x01:15x:600:1340:200:100\n"
                "0x01:158:600:1340:200:100\n",
                {{120, 1340}, {360, 1340}, {600, 1340}},
                {KEY_HOMEPAGE, KEY_BACK}},
        MapCase{"more_than_32_keys_are_cut", kManyKeys.c_str(),
                {{10 + 20 * 29, 1500}, {80, 1200}, {640, 1200}, {360, 1200}, {360, 280}},
                {229, UI_KEY_VIRTUAL_PASS, UI_KEY_VIRTUAL_FAIL}},
        MapCase{"a_missing_map_leaves_the_panel_without_keys", nullptr, {{360, 280}, {640, 1200}}, {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Input, OwnKeysOnlyWithoutMenuKey) {
    root.write(kMap, kBelowScreen);
    open_devices(0);
    send(1, tap_b(600, 1340));
    send(1, tap_b(360, 1200));
    EXPECT_THAT(keys(), ElementsAre(UI_KEY_VIRTUAL_NEXT));
}

TEST_F(Input, AMissingMapIsLogged) {
    testsupport::LogCapture log;
    open_devices(1);
    send(1, tap_b(360, 280));
    EXPECT_THAT(keys(), IsEmpty());
    bool logged = false;
    for (const std::string& m : log.messages("FACTORY"))
        logged = logged || m.find("setup_virtual_keys: [Touch] Could not open virtual keys file[2][No such file or "
                                  "directory]") == 0;
    EXPECT_TRUE(logged);
}

// The verdict wait: keys sent once it waits, the verdict it returns.
struct VerdictCase {
    const char* name;
    const char *pass, *middle, *fail;
    int pass_blocked, vbutton_blocked, vpass_blocked, auto_run;
    std::vector<int> keys;
    // 1 is pass, 2 fail, 0 back, 4 the next button and 5 volume up where there is a middle label.
    int verdict;
};

class Verdict : public ScreenTest, public ::testing::WithParamInterface<VerdictCase> {
protected:
    void SetUp() override { start(720, 1280); }
    void TearDown() override {
        pass_blocked = vbutton_blocked = vpass_blocked = 0;
        auto_test_running = 0;
        ui_flush_keys();
        ScreenTest::TearDown();
    }
    // Runs the wait; `feed` runs in a worker once the wait has emptied the queue.
    template <typename F>
    int wait_with(const char* pass, const char* middle, const char* fail, F feed) {
        testsupport::LogCapture log;
        ui_queue_key(KEY_VOLUMEDOWN);  // waiting before: thrown away
        std::thread worker([&] {
            // The wait logs this line once it has emptied the queue; keys fed before it would be
            // thrown away.
            auto waiting = [&] {
                for (const std::string& m : log.messages("FACTORY"))
                    if (m == "ui_handle_button: mmitest waite key\n") return true;
                return false;
            };
            ASSERT_TRUE(testsupport::wait_until(waiting));
            feed();
        });
        const int verdict = ui_handle_button(pass, middle, fail);
        // The worker uses the log and feed by reference, so it must end before they go out of
        // scope.
        worker.join();
        return verdict;
    }
};

TEST_P(Verdict, FollowsTheLabelsAndFlags) {
    const VerdictCase& c = GetParam();
    pass_blocked = c.pass_blocked;
    vbutton_blocked = c.vbutton_blocked;
    vpass_blocked = c.vpass_blocked;
    auto_test_running = static_cast<unsigned char>(c.auto_run);
    const int verdict = wait_with(c.pass, c.middle, c.fail, [&] {
        for (int k : c.keys) ui_queue_key(k);
    });
    EXPECT_EQ(verdict, c.verdict);
    EXPECT_EQ(pass_blocked, 0) << "cleared when the wait returns";
    const bool drawn = c.pass != nullptr || c.middle != nullptr || c.fail != nullptr;
    // The pixel is the centre of the middle button, blue when drawn. An automatic run draws it
    // without a middle label, but not when there are no labels at all.
    EXPECT_EQ(seen(360, 1200) == (Rgb{0, 0, 255}), drawn && (c.middle != nullptr || c.auto_run)) << "middle button";
}

constexpr int P = UI_KEY_VIRTUAL_PASS, F = UI_KEY_VIRTUAL_FAIL, N = UI_KEY_VIRTUAL_NEXT;

// The keys to be ignored come first and the last one decides. pass_blocked stops the pass button
// and volume down alike, so power ends that wait with 2; vpass_blocked stops only the button, and
// volume down still gives 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, Verdict,
    ::testing::Values(
        VerdictCase{"no_labels_ignore_the_virtual_keys", nullptr, nullptr, nullptr, 0, 0, 0, 0,
                    {P, F, N, 1, BTN_TOUCH, UI_KEY_TIMEOUT, KEY_VOLUMEDOWN}, 1},
        VerdictCase{"no_middle_label_ignores_volume_up", nullptr, nullptr, nullptr, 0, 0, 0, 0,
                    {N, KEY_VOLUMEUP, KEY_POWER}, 2},
        VerdictCase{"volume_up_with_a_middle_label", nullptr, "next", nullptr, 0, 0, 0, 0, {KEY_VOLUMEUP}, 5},
        VerdictCase{"no_labels_back", nullptr, nullptr, nullptr, 0, 0, 0, 0, {P, KEY_BACK}, 0},
        VerdictCase{"virtual_pass", "pass", "next", "fail", 0, 0, 0, 0, {P}, 1},
        VerdictCase{"virtual_fail", "pass", "next", "fail", 0, 0, 0, 0, {F}, 2},
        VerdictCase{"virtual_next", "pass", "next", "fail", 0, 0, 0, 0, {N}, 4},
        VerdictCase{"no_middle_label", "pass", nullptr, "fail", 0, 0, 0, 0, {N, KEY_VOLUMEUP, F}, 2},
        VerdictCase{"automatic_run_makes_the_middle_back", "pass", nullptr, "fail", 0, 0, 0, 1, {N}, 4},
        VerdictCase{"automatic_run_without_labels_draws_nothing", nullptr, nullptr, nullptr, 0, 0, 0, 1,
                    {N, KEY_VOLUMEDOWN}, 1},
        VerdictCase{"pass_blocked", "pass", "next", "fail", 1, 0, 0, 0, {P, KEY_VOLUMEDOWN, KEY_POWER}, 2},
        VerdictCase{"vbutton_blocked", "pass", "next", "fail", 0, 1, 0, 0, {P, F, N, KEY_BACK}, 0},
        VerdictCase{"vpass_blocked", "pass", "next", "fail", 0, 0, 1, 0, {P, KEY_VOLUMEDOWN}, 1},
        VerdictCase{"vpass_blocked_leaves_fail", "pass", "next", "fail", 0, 0, 1, 0, {P, F}, 2}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Verdict, AWorkersPushedResultEndsTheWait) {
    EXPECT_EQ(wait_with(nullptr, nullptr, nullptr, [] { ui_push_result(1); }), 1);
    EXPECT_EQ(wait_with("pass", nullptr, "fail", [] { ui_push_result(2); }), 2);
    EXPECT_EQ(wait_with(nullptr, nullptr, nullptr, [] { ui_push_result(0); }), 0);
}

// A worker may decide before the case has reached its wait, which empties the
// queue: a posted verdict waits for it; a cleared one does not count.
TEST_F(Verdict, AVerdictPostedBeforeTheWaitEndsIt) {
    // A fallback that ends the wait with 2, so a result of 1 can only come from the posted
    // verdict.
    const auto power = [] { ui_queue_key(KEY_POWER); };
    ui_post_verdict(1);
    EXPECT_EQ(wait_with(nullptr, nullptr, nullptr, power), 1);
    EXPECT_EQ(wait_with(nullptr, nullptr, nullptr, power), 2) << "taken once";
    ui_post_verdict(0);
    ui_clear_verdict();
    EXPECT_EQ(wait_with(nullptr, nullptr, nullptr, power), 2) << "cleared";
    pass_blocked = 1;
    ui_post_verdict(1);
    EXPECT_EQ(wait_with("pass", nullptr, "fail", power), 2) << "a posted pass is still blocked";
    ui_push_result(2);
    EXPECT_EQ(wait_with(nullptr, nullptr, nullptr, [] { ui_queue_key(KEY_BACK); }), 0)
        << "a plain push before the wait is emptied with the queue";
}

TEST_F(Verdict, APushedPassWhilePassIsBlockedDoesNotEndTheWait) {
    pass_blocked = 1;
    EXPECT_EQ(wait_with("pass", nullptr, "fail",
                        [] {
                            // Dropped while pass is blocked, so the wait goes on until the 2.
                            ui_push_result(1);
                            ui_push_result(7);  // no key, only a wake-up
                            ui_push_result(2);
                        }),
              2);
}

}  // namespace
}  // namespace toolkit_test
