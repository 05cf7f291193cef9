// The simulated camera test library (camera.<platform>.so in /system/lib/hw,
// loaded with dlopen by the factory programs) and its state under
// DEVICE_ROOT/sim/camera/, which devsim sets and tests read.
//
// Entries of the library:
//   int eng_tst_camera_init(int camera)       (C name) camera 0 back, 1 front:
//       starts the preview thread, which draws the camera's moving pattern
//       into the framebuffer page being shown; 0, or -1 when it fails on
//       request, when the framebuffer cannot be used or the thread not made
//   int eng_tst_camera_deinit()               (C name) stops and joins the
//       preview; 0 (also when none runs)
//   int hostprobe_set_testmode(int a, int b, int c, int sensor, int width, int height)
//       (C++ name) enters the test mode: frames of width x height pixels at
//       2 bytes a pixel from `sensor`; 0, or -1 on request, for a negative
//       sensor or a size that is not 1..kMaxFrameBytes bytes
//   int hostprobe_cam_from_buf(void** frame, int size, int* length)
//       (C++ name) fetches a frame: *frame is set to the library's own frame
//       buffer and *length to the bytes the caller may read there, the
//       frame's bytes but at most `size`; 0. The buffer belongs to the
//       library: the caller never frees it, never writes into it, and reads
//       no more than *length bytes; it stays valid until the next fetch or
//       hostprobe_close_testmode. What *frame pointed to before is neither
//       read, written nor freed. -1 (on request, outside the test mode, or
//       for a size below 1) with *length 0 and *frame as it was.
//   int hostprobe_close_testmode()            (C++ name) leaves the test mode
//       and frees the frame buffer; 0 (also outside the test mode), -1 on request
//
// The second build (kNoInitLibrary) is the same library without
// eng_tst_camera_init.
//
// State (DIR/sim/camera/):
//   fail       names of the entries that fail: init, set_testmode,
//              cam_from_buf, close_testmode (absent or empty: none)
//   requests   written by the library, one line per call, in order:
//              "init CAMERA", "deinit", "set_testmode A B C SENSOR WIDTH HEIGHT",
//              "cam_from_buf SIZE", "close_testmode"; a failed call ends
//              with " failed"
//   preview    written by the library: "camera N" while a preview runs, "off"
//              once it has stopped
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace simcam {

inline constexpr const char kModel[] = "camera";

// The libraries as the build makes them (bin/../lib); the phone's file in
// /system/lib/hw is named after its ro.board.platform ("sim").
inline constexpr const char kLibrary[] = "camera.sim.so";
inline constexpr const char kNoInitLibrary[] = "camera-noinit.sim.so";
inline constexpr const char kPhoneLibrary[] = "/system/lib/hw/camera.sim.so";

// The entries a failure switch names, as "fail" lists them.
inline constexpr const char* kEntries[] = {"init", "set_testmode", "cam_from_buf", "close_testmode"};

// The largest frame the test mode takes (4096 x 2048 at 2 bytes a pixel).
inline constexpr long kMaxFrameBytes = 16L << 20;

// Byte i of every frame of `sensor`: a ramp whose start depends on the sensor.
inline uint8_t frame_byte(int sensor, size_t i) {
    return static_cast<uint8_t>(0x5a + 37 * static_cast<unsigned>(sensor) + 3 * i);
}

// The preview: vertical bars of kBarWidth pixels in the camera's colours
// (0xRRGGBB), moving kStepPixels to the left every kFrameMs.
inline constexpr int kBarWidth = 90;
inline constexpr int kStepPixels = 6;
inline constexpr int kFrameMs = 50;
inline constexpr int kPreviewColours = 4;
inline constexpr uint32_t kPreviewPalette[2][kPreviewColours] = {
    {0xc87828, 0x28a0c8, 0xa028a0, 0xe6e650},  // back camera (0)
    {0x606060, 0xb0b0b0, 0x3050a0, 0xd0a070},  // front camera (1)
};

// Whether 0xRRGGBB is a colour of camera `camera`'s preview.
inline bool preview_colour(int camera, uint32_t rgb) {
    if (camera < 0 || camera > 1) return false;
    for (uint32_t c : kPreviewPalette[camera])
        if (c == rgb) return true;
    return false;
}

}  // namespace simcam
