// The camera test library of the platform ("camera.<variant>.so" in the
// module directories), loaded at run time: its test-mode entries and the
// preview entries it shares with linecheck.
#pragma once

// Frames of the test mode: 640 x 480, two bytes a pixel; the PC gets the head.
inline constexpr int kCamFrameWidth = 640;
inline constexpr int kCamFrameHeight = 480;
inline constexpr int kCamFrameBytes = kCamFrameWidth * kCamFrameHeight * 2;
inline constexpr int kCamFrameHead = 768;

// The library's frame entry: (where the frame is, our buffer's size, the
// frame's length) -> 0 or negative. It fills the buffer *frame points to or
// points *frame at a frame of its own.
typedef int (*cam_from_buf_fn)(void** frame, int size, int* length);

// Finds and loads the library and looks up its five entries: 0, or -1 when
// it or one of them is missing (no entry of a failed load is ever called).
// Every call loads it again; a library once loaded stays.
int loadlibrary_camera_so();

// The entries of the last successful load; -1 without one.
int camera_set_testmode(int a, int b, int c, int sensor, int width, int height);
int camera_close_testmode();
int camera_init(int camera);
int camera_deinit();
// Copies the head of the next frame into `out`: kCamFrameHead, or -1.
int camera_frame_head(unsigned char* out, int out_size);

// The frame copy behind camera_frame_head: fetches one frame into a buffer of
// kCamFrameBytes and copies its first kCamFrameHead bytes into `out`.
// -1 when the fetch fails, reports fewer bytes than the head or no frame, or
// `out` is smaller than the head. Only our buffer is freed.
int camera_copy_frame(cam_from_buf_fn fetch, unsigned char* out, int out_size);
