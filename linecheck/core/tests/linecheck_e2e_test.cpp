// linecheck on the simulated phone: booted by init, driven with devsim touch
// and key, looked at with screenshots, its log and its result files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "board_file.h"
#include "screenshot.h"
#include "testsupport/phone.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::program_path;
using testsupport::run;
using testsupport::wait_until;

constexpr const char* kLogDir = "/data/local/linecheck_log";

class Linecheck : public testsupport::PhoneTest {
protected:
    // Boots the phone with only linecheck as its service (or the default
    // services) and waits for the root menu.
    void boot(bool default_services = false) {
        if (!default_services) root.write("/init.rc", "service linecheck /system/bin/linecheck\n");
        ASSERT_EQ(devsim({"boot"}).status, 0);
        ASSERT_TRUE(wait_until([&] { return menus_shown() >= 1; })) << "no root menu";
        ASSERT_TRUE(wait_until([&] { return has_menu(screen()); }));
    }
    // A menu is on the screen once its highlight bar is (a menu is logged before it is drawn).
    bool has_menu(const sim::Picture& pic) const {
        for (int k = 1; k <= 13; k++)
            if (row_has_color(pic, k, 201, 143, 182)) return true;
        return false;
    }
    int menus_shown() const { return count_of("ui_show_menu: mmitest uishow menu_change="); }
    int count_of(const std::string& prefix) const {
        const auto m = testsupport::stored_messages("FACTORY");
        return static_cast<int>(
            std::count_if(m.begin(), m.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
    }
    // Touches menu row k (1: the first item) and waits for the next menu.
    void touch_row(int k) {
        const int shown = menus_shown();
        act({"touch", "360", std::to_string(80 * k + 40)});
        ASSERT_TRUE(wait_until([&] { return menus_shown() > shown; }));
        ASSERT_TRUE(wait_until([&] { return has_menu(screen()); }));
    }
    // The on-screen buttons: pass bottom left, middle, fail bottom right.
    void touch_button(const char* which) {
        const char* x = std::string(which) == "middle" ? "360" : std::string(which) == "fail" ? "640" : "80";
        act({"touch", x, "1200"});
    }
    bool shows_picture(const sim::Picture& want) {
        return wait_until([&] { return screen().rgb == want.rgb; });
    }
    // Whether menu row k (0: the title bar) has a pixel of colour r, g, b.
    bool row_has_color(const sim::Picture& pic, int k, int r, int g, int b) const {
        for (int y = 80 * k; y < 80 * (k + 1); y++)
            for (int x = 0; x < pic.width; x++) {
                const uint8_t* p = &pic.rgb[3 * (static_cast<size_t>(y) * pic.width + x)];
                if (p[0] == r && p[1] == g && p[2] == b) return true;
            }
        return false;
    }
    // The titles the last single-item menu listed.
    std::vector<std::string> listed_items() const {
        std::vector<std::string> out;
        for (const std::string& m : testsupport::stored_messages("FACTORY")) {
            if (m.find("_test_menu: mmitest items[0]=") != std::string::npos) out.clear();
            if (m.find("_test_menu: mmitest items[") != std::string::npos)
                out.push_back(m.substr(m.find("]=") + 2, m.find(",pmenu") - m.find("]=") - 2));
        }
        return out;
    }
    int linecheck_pid() const {
        int pid = 0;
        for (const std::string& m : testsupport::stored_messages("init")) {
            const std::string head = "starting service 'linecheck' (pid ";
            if (m.rfind(head, 0) == 0) pid = atoi(m.c_str() + head.size());
        }
        return pid;
    }
};

sim::Picture golden(const std::string& name) {
    sim::Picture pic;
    std::string err;
    EXPECT_TRUE(sim::png_read(std::string(TOOLKIT_GOLDEN_DIR) + "/" + name + ".png", &pic, &err)) << err;
    return pic;
}

TEST_F(Linecheck, BootsIntoTheRootMenuInItsStartOrder) {
    // The default services bind fixed abstract socket names and reapd's netlink group.
    std::string why;
    if (!testsupport::enter_private_netns(&why)) GTEST_SKIP() << why;
    boot(true);
    act({"key", "114"});  // volume down twice: the third item highlighted
    act({"key", "114"});
    EXPECT_TRUE(shows_picture(golden("root-menu")));

    const auto msgs = testsupport::stored_messages("FACTORY", linecheck_pid());
    const std::vector<std::string> steps = {"main: ==== factory test start ====\n",
                                            "factrory_parse_cmdline: ",
                                            "ui_init: ",
                                            "test_tel_init: n=0 tel_autofeedback_port[0] =/dev/stty_lte0\n",
                                            "test_tel_init: n=1 ",
                                            "sensor_start: ",
                                            "parse_sensor_entries: TS_DEV_NAME:focaltech_ts\n",
                                            "parse_key_entries: ",
                                            "ui_show_menu: "};
    size_t at = 0;
    for (const std::string& step : steps) {
        const auto it = std::find_if(msgs.begin() + static_cast<long>(at), msgs.end(),
                                     [&](const std::string& m) { return m.rfind(step, 0) == 0; });
        ASSERT_NE(it, msgs.end()) << "missing or out of order: " << step;
        at = static_cast<size_t>(it - msgs.begin());
    }
    // The modem start-up runs beside the screen's start, after the command line was read.
    const auto starts_with = [](const std::string& head) {
        return [head](const std::string& m) { return m.rfind(head, 0) == 0; };
    };
    const auto cmdline = std::find_if(msgs.begin(), msgs.end(), starts_with("factrory_parse_cmdline: "));
    const auto modem = std::find_if(msgs.begin(), msgs.end(), starts_with("modem_init_func: mmitest get ro.modem.l.count = 2\n"));
    EXPECT_NE(modem, msgs.end());
    EXPECT_LT(cmdline, modem);
    EXPECT_EQ(root.read("/productinfo/PCBAtest.txt").size(), 256u);
    EXPECT_EQ(root.read("/productinfo/wholephonetest.txt").size(), 256u);
}

TEST_F(Linecheck, CapturesItsLogAndKeepsOnePreviousOne) {
    const std::regex start_line(R"(^\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} +(\d+) +\d+ D FACTORY : main: ==== factory test start ====$)");
    // The pids of the starts whose first line a capture file holds.
    auto starts_in = [&](const std::string& file) {
        std::vector<int> pids;
        std::istringstream in(root.read(file));
        std::string line;
        std::smatch m;
        while (std::getline(in, line))
            if (std::regex_match(line, m, start_line)) pids.push_back(std::stoi(m[1]));
        return pids;
    };
    const std::string current = std::string(kLogDir) + "/linecheck.log", previous = std::string(kLogDir) + "/last_linecheck.log";
    std::vector<int> pids;
    boot();
    for (int start = 0; start < 3; start++) {
        if (start > 0) {
            act({"run", "setprop", "ctl.stop", "linecheck"});
            ASSERT_TRUE(wait_until([&] { return run({program_path("devsim"), "run", "--root", root.path(), "getprop",
                                                     "init.svc.linecheck"}).out == "stopped\n"; }));
            const int shown = menus_shown();
            act({"run", "setprop", "ctl.start", "linecheck"});
            ASSERT_TRUE(wait_until([&] { return menus_shown() > shown; }));
        }
        pids.push_back(linecheck_pid());
        ASSERT_TRUE(wait_until([&] {
            const auto in = starts_in(current);
            return std::find(in.begin(), in.end(), pids.back()) != in.end();
        })) << "start " << start << " is not in " << current;
    }
    // The log store outlives the program, so logcat copies the earlier starts too;
    // the previous file ends with the second start.
    const auto last = starts_in(previous);
    EXPECT_NE(std::find(last.begin(), last.end(), pids[1]), last.end());
    EXPECT_EQ(std::find(last.begin(), last.end(), pids[2]), last.end());
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(root.at(kLogDir))) files.push_back(e.path().filename());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"last_linecheck.log", "linecheck.log"}));
}

TEST_F(Linecheck, SingleItemMenusAndTheirPages) {
    boot();
    touch_row(3);  // "> board single test item"
    auto items = listed_items();
    ASSERT_EQ(items.size(), 25u);
    EXPECT_EQ(items.front(), "> test tp");
    EXPECT_EQ(std::count(items.begin(), items.end(), "> test lcd"), 0);
    act({"key", "116"});  // power: back to the root menu
    ASSERT_TRUE(wait_until([&] { return menus_shown() == 3; }));
    ASSERT_TRUE(wait_until([&] { return has_menu(screen()); }));

    touch_row(4);  // "> phone single test item"
    items = listed_items();
    ASSERT_EQ(items.size(), 26u);
    EXPECT_EQ(items.front(), "> test lcd");
    const sim::Picture page1 = screen();
    touch_button("middle");  // "Next": page 2
    ASSERT_TRUE(wait_until([&] { return screen().rgb != page1.rgb; }));
    const sim::Picture page2 = screen();
    touch_row(1);  // item 13, the SD card case: it runs, then the menu comes back
    EXPECT_EQ(count_of("show_phone_test_menu: mmitest select menu = <> test sdcard> consume time"), 1);
    const std::string phone = root.read("/productinfo/wholephonetest.txt");
    ASSERT_EQ(phone.size(), 256u);
    EXPECT_EQ(phone[4 * 14 + 3], 1) << "the phone's card passed";
    EXPECT_TRUE(shows_picture(page2)) << "page 2 again, its first item highlighted";
}

TEST_F(Linecheck, ARunOverABoardThatEnablesNothing) {
    root.write("/system/etc/PCBA.conf", board_file_enabling({}));
    boot();
    const sim::Picture root_menu = screen();
    act({"touch", "360", "120"});  // "> board auto test"
    ASSERT_TRUE(wait_until([&] { return count_of("ui_handle_button: mmitest waite key") == 1; }));
    EXPECT_EQ(count_of("PCBA_auto_all_test: mmitest Do"), 0);
    const sim::Picture prompt = screen();
    EXPECT_TRUE(row_has_color(prompt, 0, 235, 214, 228)) << "the multi-test title";
    EXPECT_FALSE(row_has_color(prompt, 1, 201, 143, 182)) << "no menu";
    touch_button("fail");  // "back": no retest
    ASSERT_TRUE(wait_until([&] { return menus_shown() == 2; }));
    EXPECT_EQ(count_of("PCBA_auto_all_test: mmitest retest"), 0);
    EXPECT_EQ(count_of("write_bin: /productinfo/PCBAtest.txt pcba_phone = 1,len = 256"), 1);
    EXPECT_TRUE(shows_picture(root_menu));
}

TEST_F(Linecheck, ReportsShowTheStoredResults) {
    std::string board(256, '\0');
    for (int n = 0; n < 64; n++) board[4 * n] = 1, board[4 * n + 1] = static_cast<char>(n), board[4 * n + 2] = 1;
    board[4 * 2 + 3] = 1;  // Muti-touch: success
    board[4 * 4 + 3] = 2;  // vibrator: fail
    root.write("/productinfo/PCBAtest.txt", board);
    boot();
    touch_row(7);  // "> pcba test report"
    const sim::Picture report = screen();
    EXPECT_EQ(count_of("show_pcba_test_result: mmitest <1>-Muti-touch test:success"), 1);
    EXPECT_EQ(count_of("show_pcba_test_result: mmitest <2>-test vibrator:fail"), 1);
    EXPECT_TRUE(row_has_color(report, 2, 0, 255, 0)) << "success in green";
    EXPECT_TRUE(row_has_color(report, 3, 255, 0, 0)) << "fail in red";
    EXPECT_FALSE(row_has_color(report, 4, 255, 0, 0));
}

}  // namespace
