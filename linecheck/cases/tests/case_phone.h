// The phone of the cases' end-to-end tests: linecheck on a simulated phone,
// its menus driven with keys, its verdicts read from the result files and its
// screen by text rows. A failed test leaves a screenshot and the log's end.
//
// The target defines LINECHECK_SHOTS_DIR, where save_screen writes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "screenshot.h"
#include "testsupport/phone.h"
#include "testsupport/testsupport.h"

namespace casephone {

inline constexpr char kBoardFile[] = "/productinfo/PCBAtest.txt";
inline constexpr char kPhoneFile[] = "/productinfo/wholephonetest.txt";

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}
inline constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kWhite{255, 255, 255};

class CasePhone : public testsupport::PhoneTest {
protected:
    using PhoneTest::PhoneTest;

    void TearDown() override {
        program_.reset();
        end_phone_processes();
        if (HasFailure()) {
            const std::string shot = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            devsim({"screenshot", "/tmp/linecheck-" + shot + ".png"});
            std::string l = root.read("/sim/log/main");
            if (l.size() > 6000) l = l.substr(l.size() - 6000);
            ADD_FAILURE() << "screen in /tmp/linecheck-" << shot << ".png; the log's end:\n" << l;
        }
        PhoneTest::TearDown();
    }

    // The board file with the cases `ids` alone enabled (before linecheck starts).
    void enable_only(const std::vector<int>& ids) const {
        std::istringstream in(root.read("/system/etc/PCBA.conf"));
        std::string conf;
        for (std::string line; std::getline(in, line);) {
            const size_t tab = line.find('\t');
            if (!line.empty() && isdigit(static_cast<unsigned char>(line[0])) && tab != std::string::npos &&
                tab + 1 < line.size()) {
                const bool on = std::find(ids.begin(), ids.end(), atoi(line.c_str())) != ids.end();
                line[tab + 1] = on ? '1' : '0';
            }
            conf += line + "\n";
        }
        root.write("/system/etc/PCBA.conf", conf);
    }

    // Starts linecheck and waits for its root menu.
    void start(const std::vector<std::string>& env = {}) {
        program_ = start_in_phone({testsupport::program_path("linecheck")}, env, root.path() + "/linecheck.out");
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
    // Whether some pixel of the text row `row` (35-pixel rows) has colour c.
    static bool row_has(const sim::Picture& p, int row, Rgb c, int* first_x = nullptr) {
        for (int x = 0; x < p.width; x++)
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
};

}  // namespace casephone
