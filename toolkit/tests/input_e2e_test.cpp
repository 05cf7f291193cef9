// Menus driven as an operator drives them: toolkit_input_menu runs inside a
// simulated phone, devsim presses keys and touches the screen, and the
// screenshots after each step are compared with the golden pictures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "screenshot.h"
#include "testsupport/phone.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::program_path;
using ::testing::HasSubstr;

class DrivenMenu : public testsupport::PhoneTest {
protected:
    // Starts the menu program and waits for its first picture.
    void start(const std::string& menu) {
        menu_ = start_in_phone({testsupport::phone_program_path("toolkit_input_menu"), menu}, {}, out_);
        ASSERT_TRUE(testsupport::wait_until([&] { return root.read("/sim/fb/yoffset") == "1280"; }));
    }
    std::string output() const {
        std::ifstream in(out_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool shows(const std::string& golden) {
        sim::Picture want;
        std::string err;
        if (!sim::png_read(std::string(TOOLKIT_GOLDEN_DIR) + "/" + golden + ".png", &want, &err)) {
            ADD_FAILURE() << err;
            return false;
        }
        return testsupport::wait_until([&] {
            const std::string png = root.path() + "/shot.png";
            sim::Picture got;
            return devsim({"screenshot", png}).status == 0 && sim::png_read(png, &got, &err) && got.rgb == want.rgb;
        });
    }
    // Waits for a flip after the first `flips` that shows another picture than
    // the one shown then: devsim's touches and keys go to different devices, so
    // a key sent next could otherwise be read before the touch.
    static bool new_picture_after(size_t flips) {
        return testsupport::wait_until([&] {
            const auto all = sim::fb_flips();
            for (size_t i = flips; i < all.size(); i++)
                if (flips == 0 || all[i].digest != all[flips - 1].digest) return true;
            return false;
        });
    }
    // Waits until the program has read every event devsim wrote to input
    // node `node`: a touch's release, which empties the key queue, is then
    // handled before a key sent next, however slow the program runs.
    bool read_all_of(const std::string& node) const {
        unique_fd fifo(open(root.at("/dev/input/" + node).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        return fifo.ok() && testsupport::wait_until([&] {
            int queued = -1;
            return ioctl(fifo.get(), FIONREAD, &queued) == 0 && queued == 0;
        });
    }
    bool chose(const std::string& line) {
        return testsupport::wait_until([&] { return output().find(line + "\n") != std::string::npos; });
    }
    std::string out_ = root.path() + "/menu.out";
    std::unique_ptr<testsupport::Child> menu_;
};

TEST_F(DrivenMenu, TouchesAndKeysPageAndChoose) {
    ASSERT_NO_FATAL_FAILURE(start("cases"));
    const size_t first_page = sim::fb_flips().size();
    ASSERT_GT(first_page, 0u);
    act({"touch", "360", "1240"});  // the "Next" button
    ASSERT_TRUE(new_picture_after(first_page)) << "the second page after Next";
    ASSERT_TRUE(read_all_of("event1")) << "the touch's release";
    act({"key", "114"});
    EXPECT_TRUE(shows("menu-second-page")) << "second page, its second row highlighted";
    act({"touch", "300", "280"});  // row 3 of the second page
    EXPECT_TRUE(chose("chosen 15")) << output();
    act({"swipe", "360", "120", "360", "440", "6"});  // lands on row 1, lifted on row 5
    EXPECT_TRUE(chose("chosen 4")) << output();
}

TEST_F(DrivenMenu, KeysMoveTheHighlightAndSelect) {
    ASSERT_NO_FATAL_FAILURE(start("root"));
    act({"key", "114"});
    act({"key", "114"});
    EXPECT_TRUE(shows("root-menu"));
    act({"key", "115"});
    EXPECT_TRUE(chose("chosen 2")) << output();
    act({"touch", "--protocol", "a", "360", "360"});  // row 4 through protocol A
    EXPECT_TRUE(chose("chosen 3")) << output();
    // Two fingers: one release, at the position reported last (row 7).
    act({"multitouch", "360", "200", "360", "600"});
    EXPECT_TRUE(chose("chosen 6")) << output();
}

// devsim writes each reader the struct input_event of the reader's own build
// (16 bytes on the phone's ARM, 24 on x86_64), which the reader's preload
// library notes when it opens the node: a reader handed the writer's 24-byte
// records on ARM reads every event shifted and never sees the key.
TEST_F(DrivenMenu, EachReaderGetsTheEventRecordsOfItsOwnBuild) {
    ASSERT_NO_FATAL_FAILURE(start("root"));
    const std::string size = testsupport::phone_arch() == "armhf" ? "16" : "24";
    const std::string live = root.read("/sim/input/event0.live");
    EXPECT_TRUE(std::regex_search(live, std::regex("(^|\n)reader event0 [0-9]+ 0 0 " + size + "\n"))) << live;
    act({"key", "115"});
    EXPECT_TRUE(chose("chosen 0")) << output();
}

TEST_F(DrivenMenu, DevsimTellsWhatItCannotDo) {
    auto nobody = devsim({"key", "116"});
    EXPECT_EQ(nobody.status, 1);
    EXPECT_THAT(nobody.err, HasSubstr("/dev/input/event0: no program reads it"));
    auto nokey = devsim({"key", "212"});
    EXPECT_EQ(nokey.status, 1);
    EXPECT_THAT(nokey.err, HasSubstr("no input device with key 212"));
    EXPECT_EQ(devsim({"touch", "1", "x"}).status, 2);
    EXPECT_EQ(devsim({"events", "event1", "EV_KEY", "116"}).status, 2);

    auto added = devsim({"input", "add", "name camera-key", "keys 212 528"});
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, "/dev/input/event7\n");
    EXPECT_THAT(devsim({"input"}).out, HasSubstr("event7   name camera-key;keys 212 528\n"));
    EXPECT_EQ(devsim({"input", "add", "name x", "abs 1 2"}).status, 2);
}

}  // namespace
