// Command 12's OTG and headset answers on a phone tree of plain files, and
// the bounds of the camera frame copy against stand-in frame entries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camera.h"
#include "cmd_lkbv.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::TempDeviceRoot;

const char kSupport[] = "/sys/bus/platform/drivers/dwc_otg/is_support_otg";
const char kHost[] = "/sys/devices/20200000.usb/host_enable";
const char kStatus[] = "/sys/devices/20200000.usb/otg_status";
const char kVbus[] = "/sys/devices/20200000.usb/vbus_control";
const char kHeadset[] = "/sys/class/switch/h2w/state";

// A file of the tree with its contents.
struct File {
    const char* path;
    const char* text;
};

// Command 12 with data[0..2]: the result and the response byte (-1 when none).
std::pair<int, int> ask(unsigned char a, unsigned char b, unsigned char c = 0) {
    // The bytes not named are zero, and only three are announced to the command.
    unsigned char req[8] = {a, b, c};
    unsigned char rsp[2048];
    // If the command claimed one byte without writing it, 0xEE (238) would come back, a value that
    // no case expects.
    memset(rsp, 0xEE, sizeof rsp);
    const int r = testLKBV(req, 3, rsp, sizeof rsp);
    return {r, r >= 1 ? rsp[0] : -1};
}

// Each operation first depends on the support node reading 1; with "0" or no node the result is -1
// and the other nodes stay as they were.
TEST(Lkbv, OtgOperationsFollowSupportAndTheDriversText) {
    struct Case {
        const char* what;
        // A node left out of this list does not exist for the case, which differs from one written
        // with empty text.
        std::vector<File> files;
        unsigned char op, arg;
        // A result of 1 comes with a byte; 0 and -1 carry none, so their byte is -1.
        int result, byte;
        File after;  // a node's contents afterwards ({nullptr} when not looked at)
    } cases[] = {
        {"ID high", {{kSupport, "1\n"}, {kStatus, "high\n"}}, 2, 0, 1, 1, {nullptr, nullptr}},
        {"ID low", {{kSupport, "1\n"}, {kStatus, "low\n"}}, 2, 0, 1, 0, {nullptr, nullptr}},
        {"ID neither", {{kSupport, "1\n"}, {kStatus, "hig"}}, 2, 0, 1, 0, {nullptr, nullptr}},
        {"ID unreadable", {{kSupport, "1\n"}}, 2, 0, -1, -1, {nullptr, nullptr}},
        {"ID unsupported", {{kSupport, "0\n"}, {kStatus, "high\n"}}, 2, 0, -1, -1, {nullptr, nullptr}},
        {"ID no support node", {{kStatus, "high\n"}}, 2, 0, -1, -1, {nullptr, nullptr}},
        // host_enable: the driver's state afterwards, as it reads back.
        {"host off taken", {{kSupport, "1"}, {kHost, "disabled"}}, 1, 0, 0, -1, {kHost, "disabled"}},
        {"host off refused", {{kSupport, "1"}, {kHost, "enabled\n"}}, 1, 0, -1, -1, {kHost, "disable\n"}},
        {"host off unsupported", {{kSupport, "0"}, {kHost, "enabled\n"}}, 1, 0, -1, -1, {kHost, "enabled\n"}},
        {"VBUS on", {{kSupport, "1"}, {kVbus, ""}}, 3, 1, 0, -1, {kVbus, "on"}},
        {"VBUS off", {{kSupport, "1"}, {kVbus, ""}}, 3, 2, 0, -1, {kVbus, "off"}},
        {"VBUS without its node", {{kSupport, "1"}}, 3, 1, -1, -1, {nullptr, nullptr}},
        {"VBUS unsupported", {{kSupport, "0"}, {kVbus, ""}}, 3, 1, -1, -1, {kVbus, ""}},
        {"other", {{kSupport, "1"}}, 4, 0, 0, -1, {nullptr, nullptr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new tree for each case, or "ID unreadable" would find the status node left by the case
        // before it.
        TempDeviceRoot fresh;
        for (const File& f : c.files) fresh.write(f.path, f.text);
        const auto [result, byte] = ask(5, c.op, c.arg);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(byte, c.byte);
        if (c.after.path != nullptr) {
            // The host_enable texts match seven bytes "disable" written over the old text without
            // truncation: "disabled" keeps its last d and reads as taken, while "enabled\n"
            // becomes "disable\n" and counts as refused.
            EXPECT_EQ(fresh.read(c.after.path), c.after.text);
        }
    }
}

// The result is 1 even without a switch. 258 is 0x102, so its low byte is 2; an empty file counts
// as 0, a missing one as 0xFF.
TEST(Lkbv, HeadsetStateIsTheSwitchsLowByteOrFF) {
    const struct {
        const char* text;
        int byte;
    } cases[] = {{"1\n", 1}, {"2", 2}, {"258\n", 2}, {"", 0}, {nullptr, 0xFF}};
    for (const auto& c : cases) {
        TempDeviceRoot fresh;
        if (c.text != nullptr) fresh.write(kHeadset, c.text);
        EXPECT_EQ(ask(6, 0), std::make_pair(1, c.byte)) << (c.text ? c.text : "no switch");
    }
}

// Frame entries of a library: what they report, and where the frame is.
unsigned char g_own_frame[1024];
// Written only by fills_ours, so a zero set before a call and still there afterwards proves that
// the entry was not called.
int g_size_seen;

// Writes through the pointer it is handed, so the caller must have put a buffer of at least size
// bytes there. Neighbouring bytes differ by 7 (byte 37 is 259, cut to 3), so a copy shifted by one
// shows.
int fills_ours(void** frame, int size, int* length) {
    g_size_seen = size;
    auto* p = static_cast<unsigned char*>(*frame);
    for (int i = 0; i < size; i++) p[i] = static_cast<unsigned char>(i * 7);
    *length = size;
    return 0;
}
// Replaces the caller's pointer. The pattern counts down from 0xFF, so its first byte differs from
// the 0 of fills_ours.
int hands_its_own(void** frame, int, int* length) {
    for (size_t i = 0; i < sizeof g_own_frame; i++) g_own_frame[i] = static_cast<unsigned char>(0xFF - i);
    *frame = g_own_frame;  // freeing this would be a fault the sanitizer shows
    *length = static_cast<int>(sizeof g_own_frame);
    return 0;
}
// One byte below the head, the largest length that still has to be refused.
int reports_short(void**, int, int* length) {
    *length = kCamFrameHead - 1;
    return 0;
}
// Reports a full length with an error, so checking the length alone would let it through.
int fails(void**, int, int* length) {
    *length = kCamFrameBytes;
    return -5;
}
// Success and a full length but a null pointer; a caller that allocated a buffer must have kept
// its own copy of the pointer to free it.
int no_frame(void** frame, int, int* length) {
    *frame = nullptr;
    *length = kCamFrameBytes;
    return 0;
}

TEST(CameraFrame, CopiesTheHeadOnlyOfAWholeFrameAndFreesOnlyItsOwnBuffer) {
    std::vector<unsigned char> out(2048, 0xEE);
    EXPECT_EQ(camera_copy_frame(fills_ours, out.data(), static_cast<int>(out.size())), kCamFrameHead);
    EXPECT_EQ(g_size_seen, kCamFrameBytes) << "the library is told our buffer's size";
    for (int i = 0; i < kCamFrameHead; i++) ASSERT_EQ(out[static_cast<size_t>(i)], static_cast<unsigned char>(i * 7)) << i;
    EXPECT_EQ(out[kCamFrameHead], 0xEE) << "nothing beyond the head";

    // The output is not refilled here: byte 0 is still 0 from the first copy, so 0xFF proves a new
    // one.
    EXPECT_EQ(camera_copy_frame(hands_its_own, out.data(), static_cast<int>(out.size())), kCamFrameHead);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[kCamFrameHead - 1], static_cast<unsigned char>(0xFF - (kCamFrameHead - 1)));

    for (cam_from_buf_fn f : {reports_short, fails, no_frame}) {
        out.assign(2048, 0xEE);
        EXPECT_EQ(camera_copy_frame(f, out.data(), static_cast<int>(out.size())), -1);
        EXPECT_EQ(out[0], 0xEE) << "nothing copied";
    }
    g_size_seen = 0;
    // One byte too little room; the check has to come before the library is called, which the zero
    // in g_size_seen confirms.
    EXPECT_EQ(camera_copy_frame(fills_ours, out.data(), kCamFrameHead - 1), -1) << "no room for the head";
    EXPECT_EQ(g_size_seen, 0) << "not even asked";
    EXPECT_EQ(camera_copy_frame(nullptr, out.data(), 2048), -1);
}

}  // namespace
