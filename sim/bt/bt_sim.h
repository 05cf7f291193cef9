// The simulated phone's Bluetooth: the devices a discovery finds, the
// switches of the "bluetooth" hardware module (bluetooth.sim.so in
// /system/lib/hw) and the journal of what it was asked. All of it is model
// state "bt" (/sim/bt/<key>), read by the module when it needs it:
//   devices            one device a line: address, RSSI and name, tab-separated;
//                      unset: kDefaultDevice
//   enable_fails       1: enable answers BT_STATUS_FAIL
//   never_on           1: the adapter never reports a state (neither on nor off)
//   endless_discovery  1: a discovery stops only when cancelled
//   repeat             each device is reported this often in a row (default 1)
//   state_delay_ms     from a state request to its report (default 50)
//   calls              the journal, one line each: "call: NAME [ARGS]" for each
//                      request, "callout: ..." for what it asked of the
//                      program, "report: ..." for each callback it made
//
// A discovery reports its start, then every listed device in one burst (as
// one inquiry result carries several), then its stop; a cancel takes effect
// after the burst it comes in. The adapter comes on once the wake alarm the
// module sets at enable (20 ms) has fired and the state delay has passed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace btsim {

inline constexpr char kModel[] = "bt";
inline constexpr char kModuleFile[] = "bluetooth.sim.so";
inline constexpr char kDefaultDevice[] = "00:1A:7D:DA:71:13\t-52\tzelkora-headset";
inline constexpr long kDefaultStateDelayMs = 50;
inline constexpr long kAlarmMs = 20;

struct Device {
    uint8_t address[6] = {};
    int rssi = 0;
    std::string name;
};

// "AA:BB:CC:DD:EE:FF" into six bytes.
bool parse_address(const std::string& text, uint8_t out[6]);
std::string format_address(const uint8_t address[6]);
// "ADDRESS,RSSI,NAME" (the name is the rest) as devsim takes it; false with
// the reason for anything else. RSSI -128..127; no tab or newline.
bool parse_device(const std::string& arg, Device* dev, std::string* why);
std::vector<Device> devices();
bool set_devices(const std::vector<Device>& list);

// The journal's lines that begin with `prefix` ("call: "), the prefix taken off.
std::vector<std::string> journal(const std::string& prefix = "");
void record(const std::string& line);

}  // namespace btsim
