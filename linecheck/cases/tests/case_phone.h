// linecheck's cases on a simulated phone, as the end-to-end tests of the case
// areas drive and judge them: the operator's way through the menus with
// devsim keys, the result files, the screen's text rows and its pictures
// (written to LINECHECK_SHOTS_DIR, which the test target defines).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>

#include "screenshot.h"
#include "testsupport/phone.h"
#include "testsupport/testsupport.h"

namespace linecheck_test {

inline constexpr char kBoardFile[] = "/productinfo/PCBAtest.txt";
inline constexpr char kPhoneFile[] = "/productinfo/wholephonetest.txt";

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}
inline constexpr Rgb kBackground{33, 16, 28}, kWhite{255, 255, 255}, kRed{255, 0, 0}, kGreen{0, 255, 0};

class CasePhone : public testsupport::PhoneTest {
protected:
    using PhoneTest::PhoneTest;

    // A failed test leaves the screen in /tmp and shows the log's end.
    void TearDown() override {
        if (HasFailure()) {
            const std::string shot = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            devsim({"screenshot", "/tmp/linecheck-" + shot + ".png"});
            std::string log = root.read("/sim/log/main");
            if (log.size() > 6000) log = log.substr(log.size() - 6000);
            ADD_FAILURE() << "screen in /tmp/linecheck-" << shot << ".png; the log's end:\n" << log;
        }
        PhoneTest::TearDown();
    }

    // Chooses item `index` of the menu on the screen with volume-down and
    // volume-up, once the `menus`-th menu display has begun.
    void choose(size_t menus, int index) {
        ASSERT_TRUE(logged("mmitest uishow menu_change", menus)) << "menu " << menus << " not shown";
        for (int i = 0; i < index; i++) key(114);
        key(115);
    }
    // Item `item` of the submenu at item `submenu` of the root menu (2 board
    // single items, 3 phone single items, 4 sampling items, 5 phone info).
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
    // The picture `taken` (or the screen now) as NAME.png for the docs.
    void save_screen(const std::string& name, const sim::Picture* taken = nullptr) {
        std::string err;
        const sim::Picture p = taken ? *taken : screen();
        EXPECT_TRUE(sim::png_write(std::string(LINECHECK_SHOTS_DIR) + "/" + name + ".png", p, &err)) << err;
    }
};

}  // namespace linecheck_test
