// calmode: at boot, tells whether the boot loader started the phone in
// calibration mode, holds a wake lock for the whole boot if so, and publishes
// the answer as "ro.calibration".
#pragma once

#include <stddef.h>

#define CALIBRATION_VALUE_MAX 32  // 31 characters and the terminator

// The value of the last "calibration=" word of the kernel command line, cut
// to 31 characters; empty when there is none or the file is unreadable.
void read_calibration_value(char* value, size_t size);

// The whole boot-time job; always 0.
int calmode_run(void);
