// The mobile-TV tuner "/dev/mmtuner" of the simulated phone: an MN88553
// demodulator behind its kernel driver (ioctl type 'd').
//
//   read register      0xc0106401  {int32 bank, u8 addr, u8 data, u8 mask}: data back
//   write register     0x40106402  same record: only the bits of mask change
//   write block        0x40106403  {int32 bank, int32 addr, u8* data, int32 len}
//   read block         0xc0106404  same record: len registers from addr
//   cancel event       0x40046407  u32 (the IRQ mask)
//   start TS I/F       0x4018640a  24-byte setting
//   stop TS I/F        0x0000640b
//   TS block size      0x8004640c  u32 out: the bytes a read gives now
//   driver version     0x80046413  u32 out
//   control line       0x40086450  {int32 line, int32 level}, lines 11, 22, 33
//
// Three banks of 256 registers. The chip is powered while the lines 11, 22
// and 33 are all high; unpowered, every register, version and TS request is
// EIO, and taking a line low from powered resets every register. A bank
// number above 2 or a block outside the bank is EINVAL, an unknown request
// ENOTTY. Block writes to register 246 (the patch port) do not advance.
//
// What the chip does:
//   bank 0 reg 242: setting bit 0 with bit 1 set starts the TNCTL from ROM:
//                   reg 248 (TNCFLG) bit 6 rises, bit 4 on a ROM parity error
//   reg 243 = 2/3:  a patch block starts at the address in 244/245
//   reg 246:        patch bytes; writing reg 242 with mask 0x41 ends the block:
//                   reg 248 bit 4 then holds the parity of its bytes (odd = 1)
//   bank 0 reg 205 bit 7: tuning starts on the row written (bank 1 0x26-0x2a:
//                   P_M, P_K, NBUF at the 26 MHz crystal; bank 1 reg 0 bits 0-2
//                   the band class): TNEND (bank 2 reg 178 bit 7); for a UHF
//                   channel of the station list: sync (bank 1 reg 149 0xf0,
//                   reg 151 bits 5 and 4 = sync and lock), TMCC at bank 1
//                   160-167 (layer A QPSK 1/2, one segment), RSSI at bank 0
//                   212-213 and the C/N reading at bank 1 192-194 (mode 0)
//   bank 1 reg 191: a write completes a C/N measurement (bits 0 and 1)
//   TS:             while started on a locked channel, every block-size query
//                   puts 5 packets of 188 bytes (sync byte 0x47) in the node for
//                   the next read; stopped or unlocked, none
//
// State (DIR/sim/mmtuner/<key>, `devsim state mmtuner KEY`, `devsim tuner`):
//   stations   "CHANNEL CNR_DB RSSI_DBM" a line (default: 13 22 -50, 20 18 -62)
//   fault      never_starts (the ROM never reports loaded), rom_parity,
//              patch_parity (every patch block's parity reads inverted)
//   chip       the registers, lines and TS state (the model's own)
//   requests   every request, a line each: "w B AA DD/MM", "r B AA", "bw B AA
//              HEX", "br B AA N", "cancel HEX", "ts_start HEX", "ts_stop",
//              "ts_size", "version", "line ID LEVEL", each "-> RESULT";
//              "patch B STAD N parity P" at a block's end; "tune CH" at a start
#pragma once

#include <string>
#include <vector>

namespace sim {

inline constexpr const char* kMmtunerModel = "mmtuner";
inline constexpr const char* kMmtunerDevice = "/dev/mmtuner";

struct TunerStation {
    int channel;
    int cnr_db;
    int rssi_dbm;
};

// Parses "CH:CNR:RSSI" items; false with the bad item in *bad.
bool tuner_parse_stations(const std::vector<std::string>& items, std::vector<TunerStation>* out, std::string* bad);
std::string tuner_format_stations(const std::vector<TunerStation>& stations);
std::vector<TunerStation> tuner_stations();
// The C/N reading (bank 1 registers 192-194 as 20 bits) the chip gives for a
// QPSK layer at `cnr_db`.
unsigned tuner_cnr_reading(double cnr_db);

}  // namespace sim
