// The touch-panel checks on a simulated phone, driven as the operator does
// (devsim swipe, touch and key), run by hostprobe_pages with the daemon's
// input thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/phone.h"

namespace {

using testsupport::program_path;

class ProbePages : public testsupport::PhoneTest {
protected:
    // Starts the page NAME at the phone's speed `scale`; its output goes to a file.
    void start(const std::string& name, int scale) {
        page_ = start_in_phone({program_path("hostprobe_pages"), name}, {"DEVSIM_TIME_SCALE=" + std::to_string(scale)},
                               root.at("/page.out"));
    }
    // The verdict line it printed last, once it has ended.
    std::string verdict() {
        EXPECT_EQ(page_->wait_exit(30000), 0);
        std::string out = root.read("/page.out");
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out.substr(out.rfind('\n') + 1);
    }
    void swipe(int x1, int y1, int x2, int y2) {
        act({"swipe", std::to_string(x1), std::to_string(y1), std::to_string(x2), std::to_string(y2), "40"});
    }
    std::unique_ptr<testsupport::Child> page_;
};

// 720 x 1280: cells of 144 x 116; the left column takes x 0..144, the right
// one 576..719, the rows between them the middle three cells of the top and
// bottom rows.
TEST_F(ProbePages, BorderWalkIsPassedByItsCellsAndTheKeyHasTheLastWord) {
    start("tp-walk", 2);
    ASSERT_TRUE(logged("TP-=-name is focaltech_ts"));
    swipe(20, 10, 20, 1270);
    swipe(700, 10, 700, 1270);
    swipe(150, 20, 570, 20);
    swipe(150, 1200, 570, 1200);
    EXPECT_TRUE(logged("mark_cell(): rect_cnt=32")) << "all 28 cells and the 4 corners";
    key(116);
    EXPECT_EQ(verdict(), "1") << "the power key overrides the walk's pass";
    EXPECT_EQ(count("[int testTpStart()]--test result is 0"), 1u) << "shown as passed by its cells";
}

TEST_F(ProbePages, BorderWalkWithoutAllCellsFailsAtItsDeadline) {
    start("tp-walk", 5);  // the 20 s in four
    ASSERT_TRUE(logged("TP-=-name is focaltech_ts"));
    swipe(20, 10, 20, 1270);
    EXPECT_EQ(verdict(), "1");
    EXPECT_TRUE(logged("mark_cell(): rect_cnt=15"));
    EXPECT_EQ(count("mark_cell(): rect_cnt=16"), 0u) << "the left column only";
    EXPECT_EQ(count("[int testTpStart()]--test result is 1"), 1u);
}

TEST_F(ProbePages, IdentityPassesAPanelWithARangeAndFailsOneWithout) {
    for (const char* range : {"1079", "0"}) {
        SCOPED_TRACE(range);
        // The panel's description is read when a program opens it.
        root.write("/sim/input/event1", std::string("name focaltech_ts\nprops 1\nkeys 330\nabs 53 0 ") + range +
                                            "\nabs 54 0 1919\nabs 47 0 9\n");
        start("tp-id", 1);
        EXPECT_EQ(verdict(), range[0] == '0' ? "1" : "0");
    }
}

TEST_F(ProbePages, PointCaptureAnswersTwoTouchesAtOnce) {
    start("tp-points", 1);
    ASSERT_TRUE(logged("TP-=-name is focaltech_ts"));
    touch(100, 200);
    // The capture ends at the second point, and the program with it, maybe
    // before the finger is lifted: devsim may then find no reader for the lift.
    devsim({"touch", "300", "400"});
    EXPECT_EQ(verdict(), "8");
    EXPECT_NE(root.read("/page.out").find("006400c8012c0190\n"), std::string::npos) << root.read("/page.out");
}

}  // namespace
