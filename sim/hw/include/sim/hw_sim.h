// The simulated hardware modules "sensors", "gps" and "lights" (libraries that devsim
// init installs into /system/lib/hw) and their state under DEVICE_ROOT/sim/,
// which devsim sets and tests read. A missing module file is a phone without
// that module.
//
// sensors (DIR/sim/sensors/):
//   fail       names of what fails: a sensor (its activate answers -EIO) or
//              "poll" (the poll device does not open)
//   service    the sensor service: absent or "off" (no service), "on" (its
//              queues switch the sensors), "fail" (their switching answers -EIO)
//   requests   written by the module: one line per call, in order:
//              "open poll", "activate NAME 0|1", "delay NAME NS", "close",
//              and the service's "queue enable NAME", "queue disable NAME";
//              a failed call ends with " failed"
// gps (DIR/sim/gps/):
//   timeline   lines "T PRN:SNR ...": from T seconds after a start the
//              receiver reports these satellites, once a second (on the
//              phone's clock), until a later line applies; before the first
//              line it reports none
//   init       "fail" (init answers -1), "slow SECONDS" (init takes that long),
//              absent or "ok": init succeeds at once
//   requests   written by the module: "open gps", "init", "init failed",
//              "start", "stop", "cleanup", "delete_aiding_data 0xFFFF",
//              "close", in order
//   reports    written by the module: "T N PRN:SNR ..." per satellite report,
//              T the whole seconds since the start
// lights (DIR/sim/lights/, beside the node writes of sim/lights):
//   requests   written by the module: "open NAME", "close NAME" per device
//              ("backlight", "keyboard", "buttons"); the brightness a device
//              is set to goes into its sysfs node (kLightNodes), whose writes
//              sim/lights records with their times
#pragma once

#include <hardware/hardware.h>

#include <string>
#include <vector>

namespace sim {

inline constexpr const char kSensorsModel[] = "sensors";
inline constexpr const char kGpsModel[] = "gps";

// The module libraries as devsim installs them ("<id>.<variant>.so", the
// variant being the simulated phone's ro.hardware).
inline constexpr const char kSensorsLibrary[] = "sensors.sim.so";
inline constexpr const char kGpsLibrary[] = "gps.sim.so";
inline constexpr const char kLightsLibrary[] = "lights.sim.so";
inline constexpr const char kLightsModel[] = "lights";

// The lights module's devices and the brightness node each one writes: the
// phone has one key backlight, which "keyboard" and "buttons" both drive.
struct SimLight {
    const char* name;
    const char* node;
};
inline constexpr SimLight kLightNodes[] = {
    {"backlight", "/sys/class/backlight/zelk_backlight/brightness"},
    {"keyboard", "/sys/class/leds/keyboard-backlight/brightness"},
    {"buttons", "/sys/class/leds/keyboard-backlight/brightness"},
};

// The sensors of the module, in list order: its name in "fail" and
// "requests", the list entry's name and its type (the sensor types of
// hardware/sensors.h). The handle is the index.
struct SimSensor {
    const char* name;
    const char* list_name;
    int type;
};
inline constexpr SimSensor kSimSensors[] = {
    {"accelerometer", "sim accelerometer", 1},
    {"light", "sim light sensor", 5},
    {"proximity", "sim proximity sensor", 8},
    {"fingerprint", "sim fingerprint sensor", 0x10001},
};
inline constexpr int kSimSensorCount = static_cast<int>(sizeof kSimSensors / sizeof kSimSensors[0]);

// Whether `name` is listed in the sensors' "fail".
bool sensor_fails(const char* name);

// The sensor service's "service" state.
enum class SensorService { absent, on, fails };
SensorService sensor_service_state();

// Fills the common part of a module's device record.
void hw_device_init(hw_device_t* dev, const hw_module_t* module, int (*close)(hw_device_t*));

// Appends one line to a record of a model (made with its directory).
void hw_record(const char* model, const char* key, const std::string& line);

// Satellites a timeline line can hold: what one report carries.
inline constexpr int kMaxSatellites = 32;

struct Satellite {
    int prn;
    float snr;
};
struct TimelineEntry {
    long t;  // seconds after the start
    std::vector<Satellite> satellites;
};

// Parses a timeline: lines in order of T, each "T PRN:SNR ..." (T >= 0,
// PRN 1..255, SNR 0..99, at most kMaxSatellites); empty lines are skipped.
// False with the reason in `why`.
bool parse_timeline(const std::string& text, std::vector<TimelineEntry>* out, std::string* why);
// The satellites reported `seconds` after a start.
const TimelineEntry* timeline_at(const std::vector<TimelineEntry>& timeline, long seconds);

}  // namespace sim
