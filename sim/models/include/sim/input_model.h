// The input device model: the nodes "/dev/input/event<N>", FIFOs that deliver
// the platform's input_event records (devsim key, touch, swipe, multitouch and
// events write them), with the requests of the kernel's evdev answered as it
// does from a small description and the device's live state.
//
// State (DIR/sim/input/): "event<N>", the description of node N, one item a line:
//
//     name focaltech_ts
//     id 0x18 0 0 1         bus, vendor, product, version (default 0x06 0 0 1, virtual)
//     phys i2c-3/input0     the physical path (none: EVIOCGPHYS answers ENOENT)
//     uniq 00:11            the unique id (none: ENOENT)
//     props 1               input properties (INPUT_PROP_DIRECT ...)
//     keys 330              key codes it reports
//     abs 53 0 1079         an absolute axis: code, minimum, maximum [fuzz [flat [resolution]]]
//     rels 8                relative axes
//     sws 2                 switches
//     leds 0                LEDs
//     rep 250 33            key repeat (EV_REP) with its delay and period
//
// "event<N>.live", the device's state as the kernel's input core keeps it
// (keys down, axis values, multi-touch slots, repeat, frame not yet
// reported) and evdev's per-reader state (the grab, clocks, revoked readers);
// and "tracking_id", the last contact id devsim handed out.
#pragma once

#include <string>
#include <vector>

namespace sim {

inline constexpr const char* kInputModel = "input";
inline constexpr const char* kInputDir = "/dev/input";
// An event device delivers every event to each program that has it open. A
// FIFO hands each byte to one reader only, so the preload library gives every
// reader after the first its own FIFO here, "<node>.<pid>.<n>", and devsim
// writes each event to the node and to every such copy.
inline constexpr const char* kInputReadersDir = "/dev/input/.readers";

struct InputAxis {
    int code, minimum, maximum, fuzz, flat, resolution;
};

struct InputDescription {
    char name[80];
    char phys[64];
    char uniq[64];
    bool has_phys, has_uniq;
    int bus, vendor, product, version;
    int keys[64];
    int key_count;
    InputAxis abs[16];
    int abs_count;
    int rels[8];
    int rel_count;
    int sws[16];
    int sw_count;
    int leds[16];
    int led_count;
    int props[8];
    int prop_count;
    bool rep;
    int rep_delay, rep_period;
};

// Parses a description; false with the offending line in `bad` (64 bytes).
bool input_parse(const char* text, InputDescription* d, char* bad);
// The description of node `node` ("event1"); false if it has none or a bad one.
bool input_description(const char* node, InputDescription* d);
const InputAxis* input_axis(const InputDescription& d, int code);
bool input_has_key(const InputDescription& d, int code);

// One event as the input core handles it (no time: readers' clocks add it).
struct InputValue {
    int type, code, value;
};

// What evdev keeps for one reader (a FIFO's name below /dev/input, read by process `pid`).
struct InputReader {
    std::string name;  // "event1", ".readers/event1.4711.1"
    int pid;
    int clock;       // the clock its events are stamped with
    bool revoked;    // EVIOCREVOKE: it gets nothing more
    int event_size;  // the size of its build's struct input_event (0: not known)
};

// The layouts of struct input_event a reader may have: a 32-bit build's
// (the phone's ARM: 32-bit seconds and microseconds) and a 64-bit one's.
inline constexpr int kInputEventSize32 = 16;
inline constexpr int kInputEventSize64 = 24;
// One event in the layout of a reader whose record has `size` bytes (16 or
// 24), written to `out`; false for any other size.
bool input_event_encode(int size, long long sec, long long usec, int type, int code, int value, unsigned char* out);

// The preload library's note that this process opened input FIFO `fd`: a
// fresh reader as evdev makes one at each open, with the layout of the
// events it reads (that of this build, which runs inside the reader).
void input_reader_opened(int fd);

inline constexpr int kInputMaxSlots = 16;
inline constexpr int kInputMtCodes = 14;  // ABS_MT_TOUCH_MAJOR .. ABS_MT_TOOL_Y

// The live state of a device.
struct InputLive {
    std::vector<int> keys, sws, leds;  // down / on
    int abs[64];                       // axis values (ABS_MT_SLOT: the slot last reported)
    bool abs_set[64];                  // absinfo replaced by EVIOCSABS ...
    InputAxis absinfo[64];             // ... with these ranges
    int slot;                          // the slot the next contact values go to
    int mt[kInputMaxSlots][kInputMtCodes];
    int rep[2];
    std::vector<InputValue> pending;   // the frame not reported yet
    std::string grab;                  // the reader holding the grab ("event1", ".readers/event1.4711.1")
    int grab_pid;
    std::vector<InputReader> readers;  // every reader that opened the node under the preload library
};

// The state of a device nothing happened to yet.
void input_live_init(const InputDescription& d, InputLive* live);
bool input_live_parse(const std::string& text, const InputDescription& d, InputLive* live);
std::string input_live_format(const InputLive& live);
// The live state of node `node` (a fresh one when it has none).
void input_live(const char* node, const InputDescription& d, InputLive* live);
// Number of multi-touch slots (0: the device has none).
int input_slots(const InputDescription& d);

// The input core's rules for one event a driver reports: it updates the
// state and returns in `out` the events readers get, a frame at a time once
// its SYN_REPORT comes (unchanged values, a repeated ABS_MT_SLOT, events the
// device does not have and empty frames are dropped).
void input_core_event(const InputDescription& d, InputLive* live, const InputValue& ev, std::vector<InputValue>* out);

// Whether the FIFO `name` (below /dev/input) is read by the live process `pid`.
bool input_reader_alive(const std::string& name, int pid);
// The reader's entry when it has one (null: CLOCK_REALTIME, not revoked).
const InputReader* input_reader(const InputLive& live, const std::string& name);

}  // namespace sim
