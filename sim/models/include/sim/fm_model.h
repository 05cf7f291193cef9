// The FM radio "/dev/fm" of the simulated phone: the requests of its misc
// device (magic 0xf5), answered from a list of stations.
//
// Every request code declares a 4-byte argument, as the phone's driver
// declares them, while its records are longer: the model reads and writes
// each record by its request, as the driver does:
//
//   power up    0xc004f500  tune record, 6 bytes: error, band, spacing, high/low
//                           side, frequency (u16, 100 kHz units) at bytes 4-5
//   power down  0xc004f501  int32 (the type, 0)
//   tune        0xc004f502  tune record
//   seek        0xc004f503  seek record, 8 bytes: error, band, spacing, high/low
//                           side, direction (1 up, 0 down), threshold, start
//                           frequency (u16) at bytes 6-7; the found one comes
//                           back there and the radio is tuned to it
//   get RSSI    0xc004f507  int32 out: the signal at the tuned frequency in
//                           tenths of a dB below 1 mW (-60 dBm reads 600)
//   get status  0xc004f547  12 bytes out: byte 0 status (0 a station, 1 none at
//                           the tuned frequency), bytes 4-7 RSSI in whole dB
//                           below 1 mW (int32), bytes 8-11 frequency (int32)
//
// A frequency outside 875..1080 is EINVAL; every request but power up and
// power down on a radio that is powered down is EPERM; a seek that finds no
// station at or beyond its start (upwards, or downwards) is ETIMEDOUT, with
// error byte 1; any other request is ENOTTY. A frequency without a station
// reads the noise floor, -120 dBm.
//
// State (DIR/sim/fm/<key>, `devsim state fm KEY` and `devsim fm`):
//   stations   "FREQUENCY DBM" a line (100 kHz units, whole dBm)
//   power      1 powered up, 0 down
//   freq       the tuned frequency
//   fail       requests that fail: names (power_up, power_down, tune, seek,
//              rssi, status) separated by blanks, each optionally
//              ":ERRNO" (default EIO)
//   requests   every request: "NAME RECORDHEX FIELDS -> RESULT" a line, RECORDHEX
//              the record's bytes as the model read them, RESULT 0, the found
//              frequency, the RSSI or a negative errno ("request CODE -> -25"
//              for one it does not know)
#pragma once

#include <string>
#include <vector>

namespace sim {

inline constexpr const char* kFmModel = "fm";
inline constexpr const char* kFmDevice = "/dev/fm";

inline constexpr unsigned long kFmPowerUp = 0xc004f500;
inline constexpr unsigned long kFmPowerDown = 0xc004f501;
inline constexpr unsigned long kFmTune = 0xc004f502;
inline constexpr unsigned long kFmSeek = 0xc004f503;
inline constexpr unsigned long kFmGetRssi = 0xc004f507;
inline constexpr unsigned long kFmGetStatus = 0xc004f547;

inline constexpr int kFmLowest = 875, kFmHighest = 1080;
inline constexpr int kFmNoiseDbm = -120;

struct FmStation {
    int freq;  // 100 kHz units
    int dbm;
};

// "875:-60" items, or "875 -60" lines; false (with the bad item in `bad`) for
// a frequency outside the band or a level outside -150..20 dBm.
bool fm_parse_stations(const std::vector<std::string>& items, std::vector<FmStation>* out, std::string* bad);
std::string fm_format_stations(const std::vector<FmStation>& stations);
// The station list of the phone.
std::vector<FmStation> fm_stations();

}  // namespace sim
