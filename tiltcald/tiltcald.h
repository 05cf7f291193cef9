// tiltcald: keeps the accelerometer's Z zero-g offset calibrated. While the
// sensor is on it feeds the chip's samples to the calibration step every 20 ms,
// hands the corrected Z back to the driver, and writes each new valid offset
// into the chip's analog offset-zero (AOZ) trim and the offset file.
#pragma once

#include "dynamic_cali.h"

// Requests of the accelerometer's misc device (type 'M', full codes).
#define TQ7710_ACC_IOCTL_GET_DELAY 0x80044d01UL
#define TQ7710_ACC_IOCTL_SET_ENABLE 0x40044d02UL
#define TQ7710_ACC_IOCTL_GET_ACTIVE 0x80044d03UL
#define TQ7710_ACC_IOCTL_GET_TEMP 0x80044d04UL
#define TQ7710_ACC_IOCTL_READ_REG 0x80044d19UL
#define TQ7710_ACC_IOCTL_WRITE_REG 0x40024d1aUL
#define TQ7710_ACC_IOCTL_SET_CALI_Z 0x40044d20UL
#define TQ7710_ACC_IOCTL_GET_RAW 0x400c4d22UL
#define TQ7710_ACC_IOCTL_GET_LAYOUT 0x80044d26UL

// The daemon's state, kept across cycles.
struct TiltcaldState {
    int fd;
    int enable;       // -1 never set, then 1 or 0
    int first_start;  // 1 until the first activation
    int prev_active;
    int active;
    int ioctl_ret;
    int layout;     // -1 until read
    int direction;  // +1, or -1 for layouts 4-7
    float pre_t;    // temperature of the stored calibration
    unsigned char reg23;
    unsigned char reg24;
    int temp_raw;
    CaliOutput out;
};

extern TiltcaldState g_tiltcald;

// Start-up values of the state (descriptor -1).
void tiltcald_init_state();
// One cycle of the main loop without its sleep: 0 to go on, -1 to exit.
int tiltcald_cycle();
// The daemon: opens the device and runs the 20 ms loop; returns -1 on a fatal error.
int tiltcald_main();

int StartSensor(int fd);
int LoadAOZData();
int SaveAOZData(float t, unsigned char reg23, unsigned char reg24);
int WriteAOZReg(int fd);
int AccAozHandle(float t, float offset);
void CleanBuffer();
