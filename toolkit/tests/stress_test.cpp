// The key queue under load: the input thread reading a key device, worker
// threads pushing verdicts and the main thread waiting and emptying, all at
// once. Built in the tsan preset too, where ThreadSanitizer watches it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "screen_fixture.h"
#include "toolkit/fb.h"
#include "toolkit/input.h"
#include "toolkit/ui.h"

namespace toolkit_test {
namespace {

using KeyQueueStress = ScreenTest;

struct timespec ms_from_now(long ms) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_nsec += ms * 1000000;
    t.tv_sec += t.tv_nsec / 1000000000;
    t.tv_nsec %= 1000000000;
    return t;
}

TEST_F(KeyQueueStress, ProducersAndTheConsumerMeetOnlyInTheQueue) {
    prepare(720, 1280);
    mkdir(root.at("/dev/input").c_str(), 0755);
    root.write("/sim/input/event0", "name sim-keypad\nkeys 116 115 114\n");
    ASSERT_EQ(mkfifo(root.at("/dev/input/event0").c_str(), 0666), 0);
    ui_init();  // opens the key device, starts the input thread
    input_board_config_loaded(0);
    const int device = open(root.at("/dev/input/event0").c_str(), O_WRONLY);
    ASSERT_GE(device, 0);

    constexpr int kWorkers = 4, kPushes = 2000, kPresses = 2000;
    std::atomic<int> running{kWorkers + 1};
    std::vector<std::thread> producers;
    for (int w = 0; w < kWorkers; w++)
        producers.emplace_back([&] {
            for (int i = 0; i < kPushes; i++) ui_push_result(1);
            running--;
        });
    producers.emplace_back([&] {
        input_event ev[2]{};
        ev[0].type = EV_KEY;
        ev[0].code = KEY_VOLUMEDOWN;
        ev[1].type = EV_KEY;
        ev[1].code = KEY_VOLUMEDOWN;
        for (int i = 0; i < kPresses; i++) {
            ev[0].value = 1;
            ev[1].value = 0;
            if (write(device, ev, sizeof ev) != static_cast<ssize_t>(sizeof ev)) break;
        }
        running--;
    });

    int got = 0, wrong = 0;
    while (running > 0) {
        const struct timespec deadline = ms_from_now(1);
        const int key = ui_wait_key(&deadline);
        if (key == UI_KEY_TIMEOUT) continue;
        got++;
        wrong += key != KEY_VOLUMEDOWN;
        if (got % 97 == 0) ui_flush_keys();
    }
    for (std::thread& t : producers) t.join();

    // The input thread may still be reading what the device holds (and on a
    // slow machine the producers can finish before the loop above took
    // anything): take keys until it has been quiet for a while, then a pushed
    // verdict is the next key.
    for (;;) {
        const struct timespec quiet = ms_from_now(200);
        const int key = ui_wait_key(&quiet);
        if (key == UI_KEY_TIMEOUT) break;
        got++;
        wrong += key != KEY_VOLUMEDOWN;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(got, 0);
    EXPECT_LE(got, kWorkers * kPushes + kPresses);
    ui_push_result(2);
    EXPECT_EQ(ui_wait_key(nullptr), KEY_POWER);
    close(device);
}

// A case's worker flips its lines while the verdict wait flips its buttons:
// after both, the screen shows the last of each, never an older frame.
using FlipStress = ScreenTest;

TEST_F(FlipStress, TheScreenShowsWhatBothThreadsDrewLast) {
    start(64, 32);
    constexpr int kFlips = 300;
    auto draw = [](int x, int shade) {
        for (int i = 0; i < kFlips; i++) {
            fb_set_color(shade, i % 256, 0, 255);
            fb_fill(x, 0, x + 32, 32);
            fb_flip();
        }
    };
    std::thread left(draw, 0, 10), right(draw, 32, 200);
    left.join();
    right.join();
    const std::string shown = page(visible_page());
    const Rgb last_green{0, (kFlips - 1) % 256, 0};
    EXPECT_EQ(at(shown, 0, 0), (Rgb{10, last_green.g, 0}));
    EXPECT_EQ(at(shown, 63, 31), (Rgb{200, last_green.g, 0}));
}

// A thread keeping its buttons on top of a preview (drawn, then copied into
// the hidden and the shown page under the screen lock) while another flips:
// every flip still goes to the hidden page and shows it.
TEST_F(FlipStress, ButtonCopiesUnderTheScreenLockNeverTakeAFlipsPage) {
    start(64, 32);
    std::atomic<bool> done{false};
    std::thread buttons([&] {
        while (!done) {
            fb_lock_guard hold;
            ui_draw_buttons("ok", nullptr, "no");
            fb_show_buttons(0);
            fb_show_buttons(0);
        }
    });
    int stayed = -1;  // the first flip that went to the page shown
    for (int i = 0; i < 200 && stayed < 0; i++) {
        const int before = visible_page();
        fb_flip();
        if (visible_page() == before) stayed = i;
    }
    done = true;
    buttons.join();
    EXPECT_EQ(stayed, -1) << "flip " << stayed << " went to the page shown";
}

}  // namespace
}  // namespace toolkit_test
