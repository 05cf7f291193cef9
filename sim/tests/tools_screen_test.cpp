// The framebuffer as framebuffer tools see it: fbset reads the mode and the
// fixed information, and a program's pan and blank requests (Python's ioctl,
// as any program makes them) are answered as the kernel's framebuffer class
// answers them.
#include "tools_fixture.h"

namespace {

using simtools::PhoneTools;

using ScreenTools = PhoneTools;

TEST_F(ScreenTools, FbsetReadsTheModeAndTheFixedInformation) {
    if (!have("fbset")) return;
    auto r = on_phone({"fbset", "-fb", root.at("/dev/graphics/fb0"), "-i"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line : {"mode \"720x1280\"\n", "    geometry 720 1280 720 2560 32\n", "    rgba 8/0,8/8,8/16,8/24\n",
                             "    Name        : simfb\n", "    Size        : 7372800\n", "    Visual      : TRUECOLOR\n",
                             "    XPanStep    : 0\n", "    YPanStep    : 1\n", "    LineLength  : 2880\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    // The mode is the panel's own: another one is refused.
    auto other = on_phone({"fbset", "-fb", root.at("/dev/graphics/fb0"), "-xres", "640"});
    EXPECT_NE(other.status, 0);
    EXPECT_NE(other.err.find("FBIOPUT_VSCREENINFO: Invalid argument"), std::string::npos) << other.err;
}

TEST_F(ScreenTools, PanAndBlankAsTheKernelAnswersThem) {
    if (!have(simtools::kPython)) return;
    auto request = [&](const char* what, int value) {
        return on_phone({simtools::kPython, simtools::script("node_requests.py"), what, root.at("/dev/graphics/fb0"),
                         std::to_string(value)})
            .out;
    };
    EXPECT_EQ(request("pan", 1280), "pan ok\n");
    EXPECT_EQ(root.read("/sim/fb/yoffset"), "1280");
    EXPECT_NE(root.read("/sim/fb/flips").find(" 1 "), std::string::npos) << "the second page shown: a flip";
    EXPECT_EQ(request("pan", 8), "pan ok\n") << "by lines";
    EXPECT_EQ(root.read("/sim/fb/yoffset"), "8");
    EXPECT_EQ(request("pan", 1281), "pan EINVAL\n") << "past the second page";
    EXPECT_EQ(request("pan", 0), "pan ok\n");

    EXPECT_EQ(request("blank", 4), "blank ok\n");  // FB_BLANK_POWERDOWN
    EXPECT_EQ(root.read("/sim/fb/blank"), "4");
    EXPECT_EQ(request("blank", 5), "blank EINVAL\n");
    EXPECT_EQ(request("blank", 0), "blank ok\n");
    EXPECT_EQ(root.read("/sim/fb/blank"), "0");
}

}  // namespace
