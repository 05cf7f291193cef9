// The checks of devsim view's requests: who may ask and what may be asked.
#include "../view_checks.h"

#include <gtest/gtest.h>

namespace {

using devsim::view::check_key;
using devsim::view::check_model_action;
using devsim::view::check_point;
using devsim::view::check_service;
using devsim::view::check_service_action;
using devsim::view::host_ok;
using devsim::view::new_token;
using devsim::view::token_ok;

TEST(ViewChecks, TokenIsRandomAndComparedWhole) {
    const std::string a = new_token(), b = new_token();
    // 16 random bytes at two hex digits each.
    ASSERT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
    EXPECT_TRUE(token_ok(a, a));
    struct Case {
        std::string given;
        const char* why;
    };
    // Near misses of the real token. The last-digit case picks its replacement from a[31], "1"
    // when that digit is 0 and "0" otherwise, so the changed copy is sure to differ.
    const Case refused[] = {
        {"", "missing"},
        {a.substr(0, 31), "a prefix"},
        {a + "0", "longer"},
        {std::string(a).replace(31, 1, a[31] == '0' ? "1" : "0"), "last digit differs"},
        {b, "another token"},
    };
    for (const Case& c : refused) EXPECT_FALSE(token_ok(c.given, a)) << c.why;
    EXPECT_FALSE(token_ok("", "")) << "no token set: nothing passes";
}

TEST(ViewChecks, HostMustBeLoopbackWithThePort) {
    struct Case {
        const char* host;
        bool ok;
    };
    const Case cases[] = {
        {"127.0.0.1:8123", true},   {"localhost:8123", true},      {"LocalHost:8123", true},
        {"[::1]:8123", true},       {"127.0.0.1", false},          {"127.0.0.1:812", false},
        {"127.0.0.1:81234", false}, {"evil.example:8123", false},  {"localhost.evil.example:8123", false},
        {"127.0.0.2:8123", false},  {"", false},                   {":8123", false},
        {"0.0.0.0:8123", false},    {"127.0.0.1:8123:8123", false},
    };
    for (const Case& c : cases) EXPECT_EQ(host_ok(c.host, 8123), c.ok) << c.host;
}

TEST(ViewChecks, InputsInRangeAndKnown) {
    int code = 0, x = 0, y = 0;
    for (const char* k : {"115", "114", "116", "226"}) EXPECT_TRUE(check_key(k, &code).ok()) << k;
    // The loop's last key is still in code, which shows that an accepted key is written out.
    EXPECT_EQ(code, 226);
    // 113 is a number in range but not an offered key. 0x72 is 114 in hexadecimal, and "114 " has
    // a trailing blank; both fail because only plain decimal digits are read.
    for (const char* k : {"", "113", "0x72", "114 ", "-114", "99999999999999", "KEY_POWER"}) {
        const auto r = check_key(k, &code);
        EXPECT_EQ(r.status, 400) << k;
        EXPECT_NE(r.text.find("the keys are 115 volume up"), std::string::npos) << r.text;
    }
    struct Point {
        const char* x;
        const char* y;
        bool ok;
    };
    // On a 720 x 1280 screen the last pixel is (719, 1279), so 720 and 1280 are the first values
    // outside.
    const Point points[] = {
        {"0", "0", true},     {"719", "1279", true}, {"720", "0", false}, {"0", "1280", false},
        {"-1", "5", false},   {"5", "", false},      {"1e2", "5", false}, {"3.5", "5", false},
        {"360", "600", true},
    };
    for (const Point& p : points) EXPECT_EQ(check_point(p.x, p.y, 720, 1280, &x, &y).ok(), p.ok) << p.x << "," << p.y;
    EXPECT_EQ(check_point("360", "600", 720, 1280, &x, &y).status, 0);
    // Compares both coordinates at once: y stays below 10000, so 3600600 can only be x 360 with y
    // 600.
    EXPECT_EQ(x * 10000 + y, 360 * 10000 + 600);
    EXPECT_EQ(check_point("720", "0", 720, 1280, &x, &y).text, "point (720, 0) is off the screen: x is 0..719, y 0..1279");

    const std::vector<std::string> services = {"linecheck", "modem"};
    EXPECT_TRUE(check_service("modem", services).ok());
    EXPECT_EQ(check_service("sshd", services).status, 400);
    EXPECT_EQ(check_service("", services).status, 400);
    EXPECT_TRUE(check_service_action("stop").ok());
    EXPECT_EQ(check_service_action("restart").status, 400);
}

TEST(ViewChecks, ModelActionsBecomeDevsimArguments) {
    struct Case {
        const char* id;
        const char* value;
        std::vector<std::string> argv;  // empty: refused
    };
    // "62000; rm -rf /" splits into four words where an integer action takes exactly one. The
    // address ending in ":5" has 16 characters instead of 17, and "$(reboot)" holds characters an
    // SSID may not have here.
    const Case cases[] = {
        {"charger-usb", "", {"charger", "usb"}},
        {"charger-usb", "ac", {}},
        {"thermal-cpu", "62000", {"thermal", "set", "cpu", "62000"}},
        {"thermal-cpu", "999999", {}},
        {"thermal-cpu", "62000; rm -rf /", {}},
        {"tq7710-scene", "up:2 glide:70:6 -30:1.5", {"tq7710", "scene", "up:2", "glide:70:6", "-30:1.5"}},
        {"tq7710-scene", "--end fail up:1", {}},
        {"tq7710-scene", "sideways:2", {}},
        {"wifi-aps", "none", {"wifi", "aps", "none"}},
        {"wifi-aps", "00:11:22:33:44:55,2437,-45,lab-ap", {"wifi", "aps", "00:11:22:33:44:55,2437,-45,lab-ap"}},
        {"wifi-aps", "00:11:22:33:44:5,2437,-45,lab", {}},
        {"wifi-aps", "00:11:22:33:44:55,2437,-45,$(reboot)", {}},
        {"no-such", "", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv;
        const auto r = check_model_action(c.id, c.value, &argv);
        // A refused value can leave the command's own words in argv, so only the status and the
        // text are looked at.
        if (c.argv.empty()) {
            EXPECT_EQ(r.status, 400) << c.id << " " << c.value;
            EXPECT_FALSE(r.text.empty());
        } else {
            EXPECT_TRUE(r.ok()) << c.id << " " << c.value << ": " << r.text;
            EXPECT_EQ(argv, c.argv) << c.id;
        }
    }
}

}  // namespace
