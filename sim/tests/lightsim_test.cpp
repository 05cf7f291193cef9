// The vibrator, backlight and LED nodes of the simulated phone and the records
// of what a program writes into them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "lights_sim.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::program_path;
using testsupport::run;

// Sends writes through a probe run under devsim, then reads the records back in three ways: the
// lightsim helpers, devsim's lights command and the lightsim program.
TEST(LightSim, WrittenNodesKeepEveryWriteInOrderWithItsTime) {
    testsupport::TempDeviceRoot root;
    auto r = run({program_path("devsim"), "init", root.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(root.read("/sys/class/backlight/zelk_backlight/max_brightness"), "255\n");
    EXPECT_EQ(root.read("/sys/class/leds/keyboard-backlight/max_brightness"), "255\n");

    auto write = [&](const char* node, std::vector<std::string> values) {
        std::vector<std::string> argv = {program_path("devsim"), "run", "--root", root.path(), program_path("sim_node_write_probe"), "write",
                lightsim::resolve(node)};
        argv.insert(argv.end(), values.begin(), values.end());
        auto w = run(argv);
        // Leaves only the lambda when it fails; the test itself goes on.
        ASSERT_EQ(w.status, 0) << node << ": " << w.err;
    };
    write("vibrator", {"2500"});
    write("lcd", {"255", "127", "63\n"});
    write("red", {"0"});
    write("lcd-max", {"100"});  // a plain file: no record

    EXPECT_EQ(lightsim::values("vibrator"), std::vector<std::string>{"2500"});
    EXPECT_EQ(lightsim::values("lcd"), (std::vector<std::string>{"255", "127", "63\n"}));
    const auto all = lightsim::writes();
    // One write to the vibrator, three to lcd and one to red; the 100 for lcd-max is not among
    // them.
    ASSERT_EQ(all.size(), 5u);
    // Equal times are allowed, as two writes can fall within the same millisecond.
    for (size_t i = 1; i < all.size(); i++) EXPECT_LE(all[i - 1].ms, all[i].ms);

    r = run({program_path("devsim"), "lights", "--root", root.path(), "writes", "lcd"});
    EXPECT_EQ(r.out, "255\n127\n63\\n\n") << "a written newline shows escaped, one write a line";
    r = run({program_path("lightsim"), "--root", root.path(), "writes", "-t", "vibrator"});
    // The vibrator was written first, so its record is all[0].
    EXPECT_EQ(r.out, std::to_string(all[0].ms) + " 2500\n");
    r = run({program_path("lightsim"), "--root", root.path(), "writes"});
    // Takes the last line: the search starts before the final newline and finds the one that ends
    // the line above.
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "/sys/class/leds/red/brightness 0\n");
}

}  // namespace
