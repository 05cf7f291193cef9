// The configuration loader: any text must load without harm into records the
// governor can walk (contiguous indices, a governor per sensor), and the
// governor must take any reading on what loaded.
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "fuzzsupport/fuzz_root.h"
#include "governor.h"
#include "xml_parser.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::make_device_root("coolerd-fuzz");
    // Chip-id and efuse files the seeds name.
    fuzzsupport::write_file("/chip_id", "0x8830\n");
    fuzzsupport::write_file("/efuse", "[01] 0x000000ff\n[02] 0x000000f3\n[3]\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ThermalXmlParser parser;
    for (ThermalSensor* s : parser.loadText(reinterpret_cast<const char*>(data), size)) {
        if (s->governor() == nullptr) abort();
        int i = 0;
        for (const auto& level : s->levels()) {
            if (level->index != i++) abort();
            int k = 0;
            for (const auto& trip : level->trips)
                if (trip->index != k++) abort();
        }
        int readings[] = {INT_MIN, -1, 0, 1, INT_MAX, 0, 0, 0};
        for (size_t l = 0; l < s->levels().size() && l < 3; l++) readings[5 + l] = s->levels()[l]->temperature;
        s->setCurrentTemperature(readings[6]);  // a start at the second level's heat
        s->settle();
        for (int round = 0; round < 3; round++) {
            for (int t : readings) {
                s->setCurrentTemperature(t);
                s->evaluate();
            }
        }
    }
    return 0;
}
