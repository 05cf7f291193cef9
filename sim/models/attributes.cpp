// The driver attributes with a store of their own (sim/attributes.h).
#include "sim/attributes.h"

#include <cstring>

#include "sim/otg_model.h"

namespace sim {
namespace {

struct Attribute {
    const char* node;  // device path
    int (*store)(const unsigned char* value, size_t n, char* shown, size_t cap, size_t* shown_len);
};

// One row per attribute; later models add theirs here.
const Attribute kAttributes[] = {
    {kOtgHostEnable, otg_host_enable_store},
};

}  // namespace

int attribute_store(const char* node, const unsigned char* value, size_t n, char* shown, size_t cap,
                    size_t* shown_len) {
    for (const Attribute& a : kAttributes)
        if (strcmp(node, a.node) == 0) return a.store(value, n, shown, cap, shown_len);
    return 0;
}

}  // namespace sim
