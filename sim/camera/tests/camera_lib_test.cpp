// The camera test library as the phone's programs load it: dlopen-ed, its
// entries looked up by the names the programs use, judged by their answers,
// the frames they hand out and the library's records. The preload library is
// linked in, so the preview reaches the framebuffer model as a program's would.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text_lines.h"
#include "sim/camera_sim.h"
#include "sim/fb_model.h"
#include "sim/model.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::wait_until;

// The library's entries as function pointers. One that the file does not export stays null, so a
// test must check a pointer before calling it. The handle is never closed, which keeps the
// pointers valid for the whole process.
struct Library {
    void* handle = nullptr;
    int (*init)(int) = nullptr;
    int (*deinit)() = nullptr;
    int (*set_testmode)(int, int, int, int, int, int) = nullptr;
    int (*cam_from_buf)(void**, int, int*) = nullptr;
    int (*close_testmode)() = nullptr;

    explicit Library(const char* file) {
        handle = dlopen(file, RTLD_NOW);
        if (handle == nullptr) return;
        init = reinterpret_cast<int (*)(int)>(dlsym(handle, "eng_tst_camera_init"));
        deinit = reinterpret_cast<int (*)()>(dlsym(handle, "eng_tst_camera_deinit"));
        // hostprobe looks its three entries up by their C++ names.
        set_testmode = reinterpret_cast<int (*)(int, int, int, int, int, int)>(
            dlsym(handle, "_Z22hostprobe_set_testmodeiiiiii"));
        // The mangled name carries the length of the function's name and its parameter types: 22
        // characters, then PPv, i and Pi for void**, int and int*. A changed signature in the
        // library would make this lookup return null.
        cam_from_buf = reinterpret_cast<int (*)(void**, int, int*)>(dlsym(handle, "_Z22hostprobe_cam_from_bufPPviPi"));
        close_testmode = reinterpret_cast<int (*)()>(dlsym(handle, "_Z24hostprobe_close_testmodev"));
    }
};

// Loaded once for the process, as the programs keep it.
Library& library() {
    // The library's test mode and preview live in its globals, so they carry over from one test to
    // the next unless TearDown ends them.
    static Library lib(SIM_CAMERA_LIBRARY);
    return lib;
}

class CameraLibrary : public ::testing::Test {
protected:
    // `init` is not checked here; the preview test, which needs it, does so itself.
    void SetUp() override {
        lib = &library();
        ASSERT_NE(lib->handle, nullptr) << dlerror();
        ASSERT_NE(lib->set_testmode, nullptr);
        ASSERT_NE(lib->cam_from_buf, nullptr);
        ASSERT_NE(lib->close_testmode, nullptr);
    }
    void TearDown() override {
        // The switches are cleared first. With "close_testmode" still set to fail, the close below
        // would leave the test mode on for the next test.
        sim::state_set(simcam::kModel, "fail", "");
        lib->close_testmode();
        lib->deinit();
    }
    std::vector<std::string> requests() const {
        const std::string text = root.read("/sim/camera/requests");
        std::vector<std::string> lines;
        for (const char* l = text.c_str(); l != nullptr && *l != '\0'; l = next_line(l)) lines.emplace_back(l, line_length(l));
        return lines;
    }
    // A frame of the test mode: its pointer, length and the call's result.
    struct Frame {
        int rc;
        void* data;
        int length;
    };
    // Starts from values the library would not hand out, the address of a local and a length of
    // -7, so an untouched result can be told from a written one.
    Frame fetch(int size) const {
        char own = 0;
        Frame f{0, &own, -7};
        f.rc = lib->cam_from_buf(&f.data, size, &f.length);
        if (f.rc != 0) {
            EXPECT_EQ(f.data, &own) << "a failed fetch leaves the caller's pointer";
            EXPECT_EQ(own, 0) << "and what it points to";
        }
        return f;
    }

    testsupport::TempDeviceRoot root;
    Library* lib = nullptr;
};

TEST_F(CameraLibrary, FramesDependOnTheSensorAndAreCutToTheCallersSize) {
    for (int sensor : {0, 1, 3}) {
        SCOPED_TRACE(sensor);
        ASSERT_EQ(lib->set_testmode(12, 4, 0, sensor, 640, 480), 0);
        const Frame f = fetch(614400);
        ASSERT_EQ(f.rc, 0);
        ASSERT_EQ(f.length, 614400) << "640 x 480 at two bytes a pixel";
        const auto* bytes = static_cast<const uint8_t*>(f.data);
        // Checks the first two bytes, the last byte of a 768-byte cut and the last byte of the
        // frame.
        for (size_t i : {size_t{0}, size_t{1}, size_t{767}, size_t{614399}})
            EXPECT_EQ(bytes[i], simcam::frame_byte(sensor, i)) << i;
        EXPECT_EQ(fetch(768).length, 768) << "no more than the caller takes";
    }
    // Sensor 0 starts its ramp at 90 and sensor 1 at 90 + 37 = 127. Without such a difference the
    // comparisons above could not tell the sensors apart.
    EXPECT_NE(simcam::frame_byte(0, 0), simcam::frame_byte(1, 0));
    EXPECT_EQ(lib->close_testmode(), 0);
    EXPECT_EQ(fetch(768).rc, -1) << "no frames outside the test mode";
    EXPECT_EQ(requests(), (std::vector<std::string>{"set_testmode 12 4 0 0 640 480", "cam_from_buf 614400",
                                                    "cam_from_buf 768", "set_testmode 12 4 0 1 640 480",
                                                    "cam_from_buf 614400", "cam_from_buf 768",
                                                    "set_testmode 12 4 0 3 640 480", "cam_from_buf 614400",
                                                    "cam_from_buf 768", "close_testmode", "cam_from_buf 768 failed"}));
}

TEST_F(CameraLibrary, EachEntryFailsOnItsSwitchAlone) {
    ASSERT_TRUE(sim::state_set(simcam::kModel, "fail", "set_testmode"));
    EXPECT_EQ(lib->set_testmode(12, 4, 0, 1, 640, 480), -1);
    // Replaces the earlier list, so set_testmode works again while the two entries named here
    // fail.
    ASSERT_TRUE(sim::state_set(simcam::kModel, "fail", "cam_from_buf close_testmode"));
    EXPECT_EQ(lib->set_testmode(12, 4, 0, 1, 640, 480), 0);
    const Frame failed = fetch(768);
    EXPECT_EQ(failed.rc, -1);
    EXPECT_EQ(failed.length, 0);
    EXPECT_EQ(lib->close_testmode(), -1);
    ASSERT_TRUE(sim::state_set(simcam::kModel, "fail", ""));
    EXPECT_EQ(fetch(768).rc, 0) << "the failed close left the test mode on";
    EXPECT_EQ(lib->close_testmode(), 0);
    EXPECT_EQ(requests(), (std::vector<std::string>{"set_testmode 12 4 0 1 640 480 failed",
                                                    "set_testmode 12 4 0 1 640 480", "cam_from_buf 768 failed",
                                                    "close_testmode failed", "cam_from_buf 768", "close_testmode"}));
}

TEST_F(CameraLibrary, TestModesItCannotServeAreRefused) {
    EXPECT_EQ(lib->set_testmode(12, 4, 0, -1, 640, 480), -1);
    EXPECT_EQ(lib->set_testmode(12, 4, 0, 0, 0, 480), -1);
    // The product 2 x 65536 x 65536 is 8589934592 bytes, against a limit of 16777216. In 32 bits
    // it would wrap to 0 and pass the size check.
    EXPECT_EQ(lib->set_testmode(12, 4, 0, 0, 65536, 65536), -1) << "beyond the largest frame (and an int)";
    // Two by two pixels at two bytes each make the 8-byte frame expected below.
    ASSERT_EQ(lib->set_testmode(12, 4, 0, 0, 2, 2), 0);
    EXPECT_EQ(fetch(0).rc, -1);
    const Frame small = fetch(768);
    EXPECT_EQ(small.rc, 0);
    EXPECT_EQ(small.length, 8) << "the frame's bytes when it is smaller than the caller's size";
}

// The preview draws into the page the framebuffer shows, in the colours of
// the camera asked for, and moves; init fails on its switch and for a camera
// the phone does not have; deinit stops it.
TEST_F(CameraLibrary, ThePreviewDrawsTheShownPageUntilDeinit) {
    ASSERT_NE(lib->init, nullptr);
    ASSERT_TRUE(sim::state_set(sim::kFbModel, "xres", "64"));
    ASSERT_TRUE(sim::state_set(sim::kFbModel, "yres", "32"));
    // Equals the height of a page, so the shown page starts at row 32, right after page 0.
    ASSERT_TRUE(sim::state_set(sim::kFbModel, "yoffset", "32"));  // page 1 shown
    root.write(sim::kFbDevice, "");
    // 8192 bytes, at four bytes a pixel.
    const size_t page = 64 * 32 * 4;
    // Reads the file afresh at each call, so it can be polled. A file that is still too short
    // gives 0xffffffff, which is no preview colour, and the wait goes on. For page 1, x 0 and y 31
    // the offset is 8192 + 31 x 64 x 4 = 16128.
    auto pixel = [&](size_t page_index, int x, int y) {
        const std::string fb = root.read(sim::kFbDevice);
        const size_t at = page_index * page + (static_cast<size_t>(y) * 64 + static_cast<size_t>(x)) * 4;
        return fb.size() < at + 4 ? 0xffffffffu
                                  : sim::fb_rgb(32, reinterpret_cast<const unsigned char*>(fb.data() + at));
    };
    EXPECT_EQ(lib->init(2), -1) << "no third camera";
    ASSERT_TRUE(sim::state_set(simcam::kModel, "fail", "init"));
    EXPECT_EQ(lib->init(1), -1);
    ASSERT_TRUE(sim::state_set(simcam::kModel, "fail", ""));

    ASSERT_EQ(lib->init(1), 0);
    EXPECT_EQ(root.read("/sim/camera/preview"), "camera 1");
    // init returns without waiting for a frame. The rows are copied from top to bottom, so a
    // colour in the last row shows that row 0, read next, has been drawn too.
    ASSERT_TRUE(wait_until([&] { return simcam::preview_colour(1, pixel(1, 0, 31)); })) << std::hex << pixel(1, 0, 31);
    const uint32_t first = pixel(1, 0, 0);
    // A bar is 90 pixels wide and moves 6 a frame, so the colour at x 0 changes after 15 frames,
    // roughly 750 ms at 50 ms each.
    EXPECT_TRUE(wait_until([&] { return pixel(1, 0, 0) != first; })) << "the bars move";
    EXPECT_EQ(pixel(0, 0, 0), 0u) << "the hidden page is left alone";
    EXPECT_EQ(lib->deinit(), 0);
    EXPECT_EQ(root.read("/sim/camera/preview"), "off");
    // Refused calls are recorded as well. The list is compared before TearDown, whose own close
    // and deinit would add lines.
    EXPECT_EQ(requests(), (std::vector<std::string>{"init 2 failed", "init 1 failed", "init 1", "deinit"}));
}

// Needs no fixture, since it looks names up without calling them and so touches no model state.
TEST(CameraLibraryBuilds, TheSecondBuildLacksTheInitEntryAlone) {
    void* h = dlopen(SIM_CAMERA_NOINIT_LIBRARY, RTLD_NOW);
    ASSERT_NE(h, nullptr) << dlerror();
    EXPECT_EQ(dlsym(h, "eng_tst_camera_init"), nullptr);
    for (const char* entry : {"eng_tst_camera_deinit", "_Z22hostprobe_set_testmodeiiiiii",
                              "_Z22hostprobe_cam_from_bufPPviPi", "_Z24hostprobe_close_testmodev"})
        EXPECT_NE(dlsym(h, entry), nullptr) << entry;
}

}  // namespace
