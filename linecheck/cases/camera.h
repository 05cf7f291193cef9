// The front and back camera cases: the platform's camera test library shows
// the camera's picture, the flash test driver switches the flashes, and a
// button thread keeps the verdict buttons on top of the picture.
#pragma once

// Case handlers: the verdict (1 pass, 2 fail, 0 back, 4 next, 5 volume-up).
int test_fcamera_start(void);  // id 6
int test_bcamera_start(void);  // id 7, and 8 (the flash) when case 8 is enabled

// The flash of the front and the back camera: `value` (0x11 on, 0x10 off)
// written as "0x%02x" into the flash test driver's node. 0, or -1 when the
// node cannot be opened or written.
int front_flashlightSetValue(int value);
int flashlightSetValue(int value);

// Button threads of the two cases: while their case's flag is 1 they draw the
// "success" and "fail" buttons and copy them over the preview, a few ms apart.
void* ui_show_fcamera_button_thread(void* unused);
void* ui_show_bcamera_button_thread(void* unused);
