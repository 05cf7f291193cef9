// The vibrator, backlight and LED nodes of the simulated phone and the history
// of what a program writes into them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "lights_sim.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::program_path;
using testsupport::run;

// As the phone's programs write a driver attribute: into the existing file, no truncation.
void write_node(const testsupport::TempDeviceRoot& root, const std::string& node, const char* value) {
    int fd = open(root.at(node).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << node;
    ASSERT_EQ(write(fd, value, strlen(value)), static_cast<ssize_t>(strlen(value)));
    close(fd);
}

TEST(LightSim, TheWatcherKeepsEveryWriteInOrderWithItsTime) {
    testsupport::TempDeviceRoot root;
    auto r = run({program_path("devsim"), "init", root.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(root.read("/sys/class/backlight/zelk_backlight/max_brightness"), "255\n");
    EXPECT_EQ(root.read("/sys/class/leds/keyboard-backlight/max_brightness"), "255\n");
    for (const char* led : {"red", "green", "blue"})
        EXPECT_EQ(access(root.at(std::string("/sys/class/leds/") + led + "/brightness").c_str(), W_OK), 0) << led;

    write_node(root, lightsim::resolve("red"), "7");  // before the watcher: not a write it keeps
    testsupport::Child watcher({program_path("devsim"), "run", "--root", root.path(), program_path("lightsim"), "watch"});
    ASSERT_TRUE(testsupport::wait_until([&] { return access(root.at("/sim/lights/watching").c_str(), F_OK) == 0; }));

    const std::string lcd = "/sys/class/backlight/zelk_backlight/brightness";
    write_node(root, "/sys/class/timed_output/vibrator/enable", "2500");
    size_t n = 0;
    for (const char* v : {"255", "127", "63"}) {  // a program waits between writes into one node
        write_node(root, lcd, v);
        ASSERT_TRUE(testsupport::wait_until([&] { return lightsim::values(lcd).size() == n + 1; })) << v;
        n++;
    }
    write_node(root, lightsim::resolve("red"), "0");
    ASSERT_TRUE(testsupport::wait_until([&] { return lightsim::writes().size() == 5; })) << lightsim::writes().size();

    EXPECT_EQ(lightsim::values("vibrator"), std::vector<std::string>{"2500"});
    EXPECT_EQ(lightsim::values(lcd), (std::vector<std::string>{"255", "127", "63"})) << "no write runs into the one before";
    EXPECT_EQ(lightsim::values("red"), std::vector<std::string>{"0"});
    const auto all = lightsim::writes();
    for (size_t i = 1; i < all.size(); i++) EXPECT_LE(all[i - 1].ms, all[i].ms);

    r = run({program_path("lightsim"), "--root", root.path(), "writes", "lcd"});
    EXPECT_EQ(r.out, "255\n127\n63\n");
    r = run({program_path("lightsim"), "--root", root.path(), "writes", "-t", "vibrator"});
    EXPECT_EQ(r.out, std::to_string(lightsim::writes(lightsim::resolve("vibrator"))[0].ms) + " 2500\n");
}

}  // namespace
