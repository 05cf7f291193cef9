// The plan reader over arbitrary text: a plan is read or refused with a
// reason, never a crash; what is read holds only steps the link can send and
// whose expectations can be checked against any answer.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    linestation::Plan plan;
    std::string error;
    if (linestation::parse_plan(text, "fuzz.toml", "", &plan, &error) != 0) {
        if (error.empty()) abort();  // a refusal always says why
        return 0;
    }
    for (const linestation::Step& s : plan.steps) {
        if (s.cmd < 0 || s.cmd > 255 || s.payload.size() + 8 > 2048 || s.timeout_ms < 1) abort();
        std::string why;
        linestation::meets(s.expect, static_cast<int32_t>(size), text.substr(0, 64), &why);
    }
    return 0;
}
