// The input device model: the nodes "/dev/input/event<N>", FIFOs that deliver
// the platform's input_event records (devsim key, touch, swipe, multitouch and
// events write them), with the driver requests (EVIOCGNAME, EVIOCGID,
// EVIOCGVERSION, EVIOCGBIT, EVIOCGABS) answered from a small description.
//
// State (DIR/sim/input/): "event<N>", the description of node N, one item a line:
//
//     name focaltech_ts
//     keys 330              key codes it reports
//     abs 53 0 1079         an absolute axis: code, minimum, maximum
//     rels 8                relative axes
//
// and "tracking_id", the last contact id devsim handed out.
#pragma once

namespace sim {

inline constexpr const char* kInputModel = "input";
inline constexpr const char* kInputDir = "/dev/input";
// An event device delivers every event to each program that has it open. A
// FIFO hands each byte to one reader only, so the preload library gives every
// reader after the first its own FIFO here, "<node>.<pid>.<n>", and devsim
// writes each event to the node and to every such copy.
inline constexpr const char* kInputReadersDir = "/dev/input/.readers";

struct InputAxis {
    int code, minimum, maximum;
};

struct InputDescription {
    char name[80];
    int keys[64];
    int key_count;
    InputAxis abs[16];
    int abs_count;
    int rels[8];
    int rel_count;
};

// Parses a description; false with the offending line in `bad` (64 bytes).
bool input_parse(const char* text, InputDescription* d, char* bad);
// The description of node `node` ("event1"); false if it has none or a bad one.
bool input_description(const char* node, InputDescription* d);
const InputAxis* input_axis(const InputDescription& d, int code);
bool input_has_key(const InputDescription& d, int code);

}  // namespace sim
