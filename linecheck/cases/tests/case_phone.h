// linecheck on a simulated phone for the cases' end-to-end tests: the program
// started inside the phone, its menus chosen with keys, the result files, the
// screen's pixels and pictures of it (LINECHECK_SHOTS_DIR, set by the test's
// target).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/text_lines.h"
#include "screenshot.h"
#include "testsupport/phone.h"
#include "testsupport/testsupport.h"

namespace case_phone {

inline constexpr char kBoardFile[] = "/productinfo/PCBAtest.txt";
inline constexpr char kPhoneFile[] = "/productinfo/wholephonetest.txt";

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}
inline constexpr Rgb kBackground{33, 16, 28}, kRed{255, 0, 0}, kGreen{0, 255, 0}, kWhite{255, 255, 255};

class CasePhone : public testsupport::PhoneTest {
protected:
    using PhoneTest::PhoneTest;

    // A failed test leaves the screen in /tmp and shows the log's end.
    void TearDown() override {
        program_.reset();
        end_phone_processes();
        if (HasFailure()) {
            const std::string shot = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            devsim({"screenshot", "/tmp/linecheck-" + shot + ".png"});
            std::string log = root.read("/sim/log/main");
            if (log.size() > 6000) log = log.substr(log.size() - 6000);
            ADD_FAILURE() << "screen in /tmp/linecheck-" << shot << ".png; the log's end:\n" << log;
        }
        PhoneTest::TearDown();
    }

    // Starts linecheck and waits for its root menu.
    void start(const std::vector<std::string>& env = {}) {
        program_ = start_in_phone({testsupport::phone_program_path("linecheck")}, env, root.path() + "/linecheck.out");
        ASSERT_TRUE(testsupport::wait_until([&] { return count("mmitest uishow menu_change") >= 1; })) << "no root menu";
    }
    // Seconds of the program's clock at the first log line holding `text`.
    double log_time(const std::string& text) const {
        const std::string l = log();
        const size_t at = l.find(text);
        if (at == std::string::npos) return -1;
        const size_t line = l.rfind('\n', at);
        return atof(l.c_str() + (line == std::string::npos ? 0 : line + 1));
    }
    // The screen of the last flip before the first log line holding `text`,
    // read from its page: a case's last screen may stand for a moment only
    // (its pause runs 20 times faster), but stays in its page until the
    // program flips the next but one.
    sim::Picture screen_before(const std::string& text) const {
        sim::Picture p;
        const double t = log_time(text);
        if (t < 0) {
            ADD_FAILURE() << "no log line \"" << text << "\"";
            return p;
        }
        const std::vector<sim::Flip> all = flips();
        size_t last = all.size();
        for (size_t i = 0; i < all.size(); i++)
            if (static_cast<double>(all[i].ms) <= t * 1000) last = i;
        if (last == all.size()) {
            ADD_FAILURE() << "no flip before \"" << text << "\"";
            return p;
        }
        if (all.size() - last > 2) ADD_FAILURE() << "the page was drawn again after \"" << text << "\"";
        std::string err;
        if (!sim::fb_page_picture(all[last].page, &p, &err)) ADD_FAILURE() << err;
        return p;
    }
    // Switches the cases `ids` off in the board file (before the start).
    void disable_cases(std::initializer_list<int> ids) {
        set_cases([&](int id) { return std::find(ids.begin(), ids.end(), id) == ids.end(); }, false);
    }
    // Switches every case but `ids` off.
    void enable_only(std::initializer_list<int> ids) {
        set_cases([&](int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }, true);
    }

    // The lines of a file of the phone (a model's record), without their newlines.
    std::vector<std::string> lines_of(const std::string& device_path) const {
        const std::string text = root.read(device_path);
        std::vector<std::string> lines;
        for (const char* l = text.c_str(); l != nullptr && *l != '\0'; l = next_line(l)) lines.emplace_back(l, line_length(l));
        return lines;
    }

    // Chooses item `index` of the menu on the screen with volume-down and
    // volume-up, once the `menus`-th menu display has begun.
    void choose(size_t menus, int index) {
        ASSERT_TRUE(logged("mmitest uishow menu_change", menus)) << "menu " << menus << " not shown";
        for (int i = 0; i < index; i++) key(114);
        key(115);
    }
    // A case of a single-item menu of the root menu (2 board, 3 phone).
    void run_case(int submenu, int item) {
        const size_t shown = count("mmitest uishow menu_change");
        choose(shown, submenu);
        choose(shown + 1, item);
    }
    // The stored result of case id in a result file, once the menu wrote it.
    int result(const char* file, int id) const {
        const std::string f = root.read(file);
        return f.size() == 256 ? static_cast<unsigned char>(f[static_cast<size_t>(4 * id + 3)]) : -1;
    }
    bool result_is(const char* file, int id, int want, int timeout_ms = 15000) const {
        return testsupport::wait_until([&] { return result(file, id) == want; }, timeout_ms);
    }

    static Rgb at(const sim::Picture& p, int x, int y) {
        const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)) * 3;
        if (p.rgb.size() < i + 3) return {-1, -1, -1};
        return {p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]};
    }
    // Whether some pixel of the text row `row` (35-pixel rows) has colour c,
    // from x = from_x on.
    static bool row_has(const sim::Picture& p, int row, Rgb c, int* first_x = nullptr, int from_x = 0) {
        for (int x = from_x; x < p.width; x++)
            for (int y = 35 * (row - 2) + 80; y < 35 * (row - 1) + 80; y++)
                if (at(p, x, y) == c) {
                    if (first_x) *first_x = x;
                    return true;
                }
        return false;
    }
    void save_screen(const std::string& name, const sim::Picture* taken = nullptr) {
        std::string err;
        const sim::Picture p = taken ? *taken : screen();
        EXPECT_TRUE(sim::png_write(std::string(LINECHECK_SHOTS_DIR) + "/" + name + ".png", p, &err)) << err;
    }

    std::unique_ptr<testsupport::Child> program_;

private:
    // Rewrites the enable byte of every case line ("id<TAB>enable<TAB>name"):
    // on(id), or, unless `also_on`, off only where it was on.
    void set_cases(const std::function<bool(int)>& on, bool also_on) {
        std::string conf = root.read("/system/etc/PCBA.conf"), out;
        size_t from = 0;
        while (from < conf.size()) {
            size_t end = conf.find('\n', from);
            end = end == std::string::npos ? conf.size() : end + 1;
            std::string line = conf.substr(from, end - from);
            const size_t tab = line.find('\t');
            if (tab != std::string::npos && tab > 0 && isdigit(static_cast<unsigned char>(line[0])) &&
                tab + 1 < line.size()) {
                const bool keep = on(atoi(line.c_str()));
                if (also_on || !keep) line[tab + 1] = keep ? '1' : '0';
            }
            out += line;
            from = end;
        }
        root.write("/system/etc/PCBA.conf", out);
    }
};

// A phone whose init starts the modem and linecheck, booted by the test.
// "control_modem" is a fixed abstract name: the test's own network namespace.
class ModemCasePhone : public CasePhone {
protected:
    ModemCasePhone() : CasePhone({.own_netns = true}) {}
    void SetUp() override {
        CasePhone::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        root.write("/init.rc", "service modem /system/bin/sim_modem\n\nservice linecheck /system/bin/linecheck\n");
    }
    // Boots the phone and waits for the root menu and the modem's start-up.
    void boot() {
        act({"boot"});
        ASSERT_TRUE(logged("mmitest uishow menu_change")) << "no root menu";
        ASSERT_TRUE(logged("modem_init_func: mmitest modem start-up done", 1, 30000));
    }
};

}  // namespace case_phone
