// The MN88553 through its kernel driver "/dev/mmtuner": register access,
// bring-up with the firmware patches, tuning, signal readings and the
// transport-stream interface. Result codes as in mn_files.h.
#pragma once

#include <stdint.h>

// The driver's requests (type 'd').
inline constexpr unsigned long kMmReadReg = 0xC0106401;
inline constexpr unsigned long kMmWriteReg = 0x40106402;
inline constexpr unsigned long kMmWriteBlock = 0x40106403;
inline constexpr unsigned long kMmReadBlock = 0xC0106404;
inline constexpr unsigned long kMmCancelEvent = 0x40046407;
inline constexpr unsigned long kMmTsStart = 0x4018640A;
inline constexpr unsigned long kMmTsStop = 0x0000640B;
inline constexpr unsigned long kMmTsSize = 0x8004640C;
inline constexpr unsigned long kMmVersion = 0x80046413;
inline constexpr unsigned long kMmLine = 0x40086450;

struct mm_reg_rw {
    int32_t bank;
    uint8_t addr, data, mask, pad[9];
};
struct mm_block_rw {
    int32_t bank;
    int32_t addr;
    uint8_t* data;
    int32_t len;
};
struct mm_line {
    int32_t id, level;
};
static_assert(sizeof(mm_reg_rw) == 16);
#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(mm_block_rw) == 16);
#endif

// Status word bits.
enum : uint16_t {
    TUNER_ST_POWERED = 1 << 0,
    TUNER_ST_POWER_SEQ = 1 << 1,
    TUNER_ST_OPEN = 1 << 2,
    TUNER_ST_FW = 1 << 3,
    TUNER_ST_ERROR = 1 << 13,
};
uint16_t tuner_status();

// Band index of the UHF band "UF".
inline constexpr int kTunerBandUhf = 0;

// The layers' transmission parameters (TMCC).
struct tuner_layer {
    int modulation, coderate, interleave, segments;
};
struct tuner_signal {
    int lock;
    int32_t rssi;  // dBm × 100,000
    int32_t cnr;   // dB × 100,000
    int partial;
    tuner_layer layer[3];  // A, B, C
};

int tuner_start();
int tuner_end();
// Tunes (band, ch); the sync flags (bit 4: a signal was detected) into *sync.
int tuner_tune(int band, int ch, uint8_t* sync);
int tuner_ts_start();
int tuner_ts_stop();
// Reads whole packets of what the driver holds, at most `len` bytes; *got the bytes read.
int tuner_read_ts(uint8_t* buf, int len, int* got);
int tuner_status_read(int* lock);
int tuner_signal_read(tuner_signal* s);
// The CNR (dB) of a measurement `x` by mode, modulation and band class;
// false for a zero reading or a combination without a formula.
bool tuner_cnr_from_reading(uint32_t x, int mode, int modulation, int band_class, double* cnr);

// Register access (also for tests).
int tuner_reg_read(int bank, int addr, uint8_t* val);
int tuner_reg_write(int bank, int addr, uint8_t val, uint8_t mask);
