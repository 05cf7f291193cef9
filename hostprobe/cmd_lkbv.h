// Command 12: LCD and key backlights, vibrator, flash, USB OTG, headset
// state, touch panel, RGB LED, and their on-device checks.
#pragma once

int testLKBV(const unsigned char* req, int req_len, unsigned char* rsp, int rsp_size);

// USB OTG. Every operation first looks whether the phone supports it and
// answers -1 when it does not.
// 1 when OTG is supported, else 0.
int otgIsSupport();
// Switches the host side off: 0 when the driver then reads "disabled", else -1.
int otgDisableHost();
// The ID line: 1 "high", 0 anything else, -1 when it cannot be read.
int otgGetIdState();
// VBUS on (on = 1) or off: 0 or -1.
int otgSetVbus(int on);

// The headset switch's state (its low byte), 0xFF when it cannot be read.
int headsetGetState();
