// The accelerometer model: "/dev/tq7710", a 3-axis chip with an analog
// offset-zero (AOZ) trim on Z, as its misc device driver answers.
//
// State under DEVICE_ROOT/sim/tq7710/ (set before or while a program runs):
//   active        the driver's active flag, bit 0 (default 1)
//   layout        board layout 0-7 (default 0)
//   delay         the driver's delay setting (default 20)
//   temp          temperature byte, signed: T = temp * 0.586 + 25 degC (default 0)
//   reg_XX        chip register 0xXX (hex, two digits); missing ones read their
//                 reset value (0x0e 0x00, 0x23 0x01, 0x24 0x28, 0x25 0x00, 0x26 0x00,
//                 others 0x00). A test sets reset values by writing them first.
//   samples       raw X Y Z lines in counts (1024 = 1 g), as the chip would read
//                 them at AOZ 0; served one per raw read
//   sample_pos    byte offset of the next line in samples
//   at_end        "hold" (default: the last line repeats) or "fail" (the raw read
//                 after the last line fails with EIO: the scene is over)
//   fail          names of requests that fail with EIO: active enable raw temp
//                 cali_z read_reg write_reg layout delay ftflag, or write_reg_XX for
//                 the writes to register 0xXX only
// Written by the model:
//   enable        the last enable value sent by the program
//   writes        one line "0xRR 0xVV" per register write, in order
//   corrected_z   the last corrected Z sent (counts)
//   ftflag        the last value of the factory-test request, which switches
//                 the driver's input device on (the accelerometer case)
//
// Physics of the trim: the AOZ value (9-bit two's complement, register 0x23
// bits 7-2 and 0x24 bits 2-0) shifts the chip's Z by AOZ steps of
// (1 + AGZ/32) / 16 g, that is 64 counts at AGZ 0 (AGZ: 5-bit two's complement
// from register 0x25 bits 7-5 and 0x26 bits 1-0). Boards with layout 4-7 mount
// the chip upside down, so there the shift of the reported Z is reversed.
#pragma once

#define TQ7710_GET_DELAY 0x80044d01UL
#define TQ7710_SET_ENABLE 0x40044d02UL
#define TQ7710_GET_ACTIVE 0x80044d03UL
#define TQ7710_GET_TEMP 0x80044d04UL
#define TQ7710_READ_REG 0x80044d19UL
#define TQ7710_WRITE_REG 0x40024d1aUL
#define TQ7710_SET_CALI_Z 0x40044d20UL
#define TQ7710_GET_RAW 0x400c4d22UL
#define TQ7710_GET_LAYOUT 0x80044d26UL
#define TQ7710_SET_FTFLAG 0x40044d40UL

namespace sim {

// The shift of the reported Z, in counts, for the given registers 0x23-0x26 and layout.
long tq7710_trim_counts(const unsigned char reg[4], long layout);

}  // namespace sim
