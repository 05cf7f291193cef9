// Test plans: the steps a station runs on every phone, read from a TOML file.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace linestation {

// What a step's answer must be. Every part that is given must hold.
struct Expect {
    bool has_result = false;  // the result word, exactly
    int32_t result = 0;
    bool has_result_range = false;  // the result word within [result_min, result_max]
    int64_t result_min = 0, result_max = 0;
    std::string bytes;  // the answer's first bytes, exactly, or under `mask`
    std::string mask;   // empty: every bit of `bytes` counts
    std::string text;   // a text the answer holds
    // A measured value (C/N, RSSI): the little-endian integer of `range_size`
    // bytes at `range_offset`, signed or not, within [range_min, range_max].
    bool has_range = false;
    int range_offset = 0, range_size = 1;
    bool range_signed = false;
    int64_t range_min = 0, range_max = 0;
};

struct Step {
    std::string name;
    int cmd = 0;             // the request's command (0..255)
    std::string payload;     // the bytes after the header: sub-command first when given
    Expect expect;
    int timeout_ms = 5000;
    bool stop_on_fail = true;  // a failure ends the phone's run
    bool serial = false;       // the answer's text is the phone's serial
    int line = 0;              // where the step stands in its file
};

struct Plan {
    std::string name;
    std::string stage;  // "board", "phone", ...
    std::vector<Step> steps;
};

// Reads the plan `name` from the file at `path` ("" takes the file's only
// plan). 0, or -1 with the reason, the line number when there is one, in `error`.
int load_plan(const std::string& path, const std::string& name, Plan* plan, std::string* error);
// The same from text; `source` names it in errors.
int parse_plan(const std::string& text, const std::string& source, const std::string& name, Plan* plan,
               std::string* error);

// Whether `result` and `data` meet `e`; `why` says what did not.
bool meets(const Expect& e, int32_t result, const std::string& data, std::string* why);

// "00", "0x5201", "52 01 03": bytes in hex. False on anything else.
bool parse_hex_bytes(const std::string& text, std::string* out);
std::string hex(const std::string& bytes);

}  // namespace linestation
