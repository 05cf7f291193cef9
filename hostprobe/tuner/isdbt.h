// The ISDB-T test layer over the MN88553 chip layer: the device operations
// (MtvHAL), power-up with the transport-stream reader thread, scan and lock,
// signal information, the decode wait, and the four test steps of command 14.
#pragma once

#include <stdint.h>

#include "mn_chip.h"

inline constexpr int kIsdbtTestFreqKhz = 473143;
inline constexpr int kIsdbtTsBuffer = 81780;  // 435 packets

struct isdbt_signal_info {
    unsigned lock;
    unsigned antenna;  // 0 to 6
    unsigned ber, cnr, per;  // whole numbers
    int rssi;
};

// UHF channel of a frequency in kHz (6 MHz raster, channel 13 at 473,143 kHz).
int isdbt_channel_of(int freq_khz);

int MtvHAL_OpenDevice();
int MtvHAL_CloseDevice();
int MtvHAL_Start();
int MtvHAL_End();
int MtvHAL_ScanChannel(int freq_khz);
int MtvHAL_ReadTS(uint8_t* buf, int len, int* size);
int StartTS();
int StopTS();
int isdbt_get_lock();
int isdbt_get_signal_info(isdbt_signal_info* info);

// The antenna level for a C/N of `cnr` whole dB with the layers of `s`: the
// level moves one step a call from `*last` towards the target, and is kept there.
unsigned isdbt_antenna_level(int cnr, const tuner_signal& s, unsigned* last);

int ISDBT_PowerUp();
int ISDBT_PowerDown();
int wait_channel_decode();

// The test step `step` (0 to 3): 0 / 14 / C/N × 10 / 0 on success, -1 on failure.
int test_ISDBT(int step);

// Command 14.
int testMN8855x(const unsigned char* req, int req_len, unsigned char* rsp, int rsp_size);
