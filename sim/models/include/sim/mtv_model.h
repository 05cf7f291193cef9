// The mobile TV tuner "/dev/mtv350" of the simulated phone: the requests of
// its ISDB-T chip driver (ioctl type 'R'), answered from a list of channels
// that carry a signal.
//
//   power on    0x5200      _IO('R', 0), no argument
//   power off   0x5201      _IO('R', 1), no argument
//   scan        0x4004520c  _IOW('R', 12, u32): the argument points to the
//                           channel number (13..62 of the Japanese plan)
//
// A scan answers 0 when the channel carries a signal and -55555 when it does
// not. The driver returns -55555 from its ioctl as it is; the C library turns
// only the kernel's error range (-4095..-1) into -1 and errno, so the caller's
// ioctl() returns -55555 itself and errno stays as it was. A channel given an
// error value answers that value: -4095..-1 reaches the caller as -1 with
// errno set to its negation (-5: -1 and EIO), any other value as the return
// value. A scan while the tuner is powered off is EPERM, a channel outside the
// plan EINVAL, a null argument EFAULT, any other request ENOTTY.
//
// State (DIR/sim/mtv/<key>, `devsim state mtv KEY` and `devsim mtv`):
//   channels   the channels that carry a signal, blank-separated (a fresh
//              phone: 20); "none" for none
//   errors     "CHANNEL VALUE" a line: what a scan of that channel answers
//   power      1 powered on, 0 off
//   power_on   "fail": power on fails with EIO and the tuner stays off
//   requests   every request: "power_on -> 0", "scan 13 -> -55555", "power_off
//              -> 0", "request 0000520f -> -25": the driver's return value (a
//              negative errno for a failure)
#pragma once

#include <string>
#include <vector>

namespace sim {

inline constexpr const char* kMtvModel = "mtv";
inline constexpr const char* kMtvDevice = "/dev/mtv350";

inline constexpr unsigned long kMtvPowerOn = 0x5200;
inline constexpr unsigned long kMtvPowerOff = 0x5201;
inline constexpr unsigned long kMtvScan = 0x4004520c;

inline constexpr int kMtvNothing = -55555;
inline constexpr int kMtvFirstChannel = 13, kMtvLastChannel = 62;
inline constexpr const char* kMtvDefaultChannels = "20";

struct MtvError {
    int channel;
    int value;  // never 0 or -55555: those are the channel list's answers
};

// Channel numbers of the plan; false (with the bad item in `bad`) otherwise.
bool mtv_parse_channels(const std::vector<std::string>& items, std::vector<int>* out, std::string* bad);
// The channels that carry a signal, and the error values, as the model reads them.
std::vector<int> mtv_channels();
std::vector<MtvError> mtv_errors();

}  // namespace sim
