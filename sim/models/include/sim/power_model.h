// The power supply of the simulated phone: the charger (USB or AC), the
// battery and its fuel gauge, as their drivers show them in sysfs, and the
// charging switch.
//
// Nodes (device paths; values are decimal text and a newline):
//   /sys/class/power_supply/battery/health              state health ("Good")
//   /sys/class/power_supply/battery/real_time_current   "ext charge ic" with an external charger
//                                                       IC; the charging current in mA while
//                                                       charging; else "discharging"
//   /sys/class/power_supply/battery/real_time_voltage   the battery in mV
//   /sys/class/power_supply/battery/charger_voltage     the charger in mV, 0 without one
//   /sys/class/power_supply/usb/online                  1 with the USB charger, else 0
//   /sys/class/power_supply/ac/online                   1 with the AC charger, else 0
//   /sys/class/power_supply/zelkfgu/fgu_current         the fuel gauge in mA: fgu while
//                                                       charging, fgu-stopped otherwise
//   /sys/class/power_supply/battery/stop_charge         the switch: a store-only node ("0\0"
//                                                       charges, "1\0" stops), its writes
//                                                       recorded in /sim/power/writes
//
// Charging is on while a charger is online and the switch's last value does
// not begin with '1'. Every node but the switch is made again from the state
// each time a program opens it for reading (the preload library's open calls
// power_show), as the driver makes an attribute's text at each read; devsim's
// commands write them at once too. A node a test removed stays away until
// power_sync makes it again.
//
// State (DIR/sim/power/<key>, `devsim charger`, `devsim battery`):
//   charger          none, usb or ac (usb)
//   charger-voltage  mV while a charger is online (5000)
//   health           the health text (Good)
//   voltage          the battery in mV (3800)
//   current          the charging current in mA (500)
//   noise            0, or N: of every five reads of the charging current one
//                    reads N mA more and one N/2 mA less, so that 50 reads in a
//                    row hold ten of each, the lowest and highest ten (0)
//   ext-ic           1 with an external charger IC (0)
//   fgu              the fuel gauge while charging (450)
//   fgu-stopped      the fuel gauge while not charging (-250)
//   reads            the charging-current reads so far (the noise's count)
#pragma once

#include <string>

namespace sim {

inline constexpr const char* kPowerModel = "power";
inline constexpr const char* kPowerWrites = "/sim/power/writes";

inline constexpr const char* kPowerHealth = "/sys/class/power_supply/battery/health";
inline constexpr const char* kPowerCurrent = "/sys/class/power_supply/battery/real_time_current";
inline constexpr const char* kPowerVoltage = "/sys/class/power_supply/battery/real_time_voltage";
inline constexpr const char* kPowerChargerVoltage = "/sys/class/power_supply/battery/charger_voltage";
inline constexpr const char* kPowerUsbOnline = "/sys/class/power_supply/usb/online";
inline constexpr const char* kPowerAcOnline = "/sys/class/power_supply/ac/online";
inline constexpr const char* kPowerFgu = "/sys/class/power_supply/zelkfgu/fgu_current";
inline constexpr const char* kPowerStopCharge = "/sys/class/power_supply/battery/stop_charge";

// A state key and its value on a fresh phone.
struct PowerKey {
    const char* key;
    const char* fallback;
};
inline constexpr PowerKey kPowerKeys[] = {
    {"charger", "usb"}, {"charger-voltage", "5000"}, {"health", "Good"},  {"voltage", "3800"}, {"current", "500"},
    {"noise", "0"},     {"ext-ic", "0"},             {"fgu", "450"},      {"fgu-stopped", "-250"},
};

// A state value, or its fresh phone's value.
std::string power_state(const char* key);
// Whether the battery is charging now (a charger online, the switch not at '1').
bool power_charging();

// Writes every node from the state (the reads of the current without noise),
// and the switch "0\n" where it is missing. 0, or -1 with errno set.
int power_sync();

// Called by the preload library before a program opens `path` (a host path)
// for reading: an existing node of the table above gets the value it shows now.
void power_show(const char* path);

}  // namespace sim
