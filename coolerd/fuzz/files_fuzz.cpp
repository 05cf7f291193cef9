// The readers of the kernel's files: the same bytes as a sensor reading, a
// chip id and an efuse dump. Whatever they hold, loading picks either the
// chip's sensors or the root's, and the readings feed the governor harmlessly.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzzsupport/fuzz_root.h"
#include "governor.h"
#include "xml_parser.h"

namespace {

const char kConfig[] =
    "<thermal>"
    "<chip_info><chip_id id='0x8830' mask='0xffff' file='/input'/>"
    "<sensor><sensor_name>chip</sensor_name><sensor_file>/input</sensor_file>"
    "<polling_delay>1000</polling_delay><AvgPeriod>2000</AvgPeriod>"
    "<zone_level id='0' type='cool'><temp>25000</temp><trip><action name='f' arg='9' file='/n'/></trip></zone_level>"
    "<binning bin='fast' value='0xf0' block='2' mask='0xf0' file='/input'>"
    "<zone_level id='1' type='hot'><temp>50000</temp><trip><action name='f' arg='5' file='/n'/></trip>"
    "<trip><action name='f' arg='4' file='/n'/></trip></zone_level></binning>"
    "<zone_level id='2' type='hot'><temp>70000</temp><trip><action name='f' arg='3' file='/n'/></trip></zone_level>"
    "</sensor></chip_info>"
    "<sensor><sensor_name>root</sensor_name><sensor_file>/input</sensor_file>"
    "<binning bin='slow' value='0x10' block='1' mask='0xf0' file='/input'>"
    "<zone_level id='0' type='hot'><temp>40000</temp><trip><action name='f' arg='1' file='/n'/></trip></zone_level>"
    "</binning>"
    "<zone_level id='1' type='critical'><temp>90000</temp><trip><action name='f' arg='0' file='/n'/></trip></zone_level>"
    "</sensor>"
    "</thermal>";

int g_input = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::make_device_root("coolerd-fuzz");
    g_input = fuzzsupport::memory_file("/input");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One file serves as all three: each reader takes it its own way.
    fuzzsupport::fill(g_input, data, size);
    ThermalXmlParser parser;
    const auto& sensors = parser.loadText(kConfig, sizeof kConfig - 1);
    if (sensors.empty()) abort();
    const std::string& first = sensors.front()->name();
    if (first != "chip" && first != "root") abort();
    for (ThermalSensor* s : sensors) {
        int i = 0;
        for (const auto& level : s->levels())
            if (level->index != i++) abort();
        for (int poll = 0; poll < 3; poll++) {
            s->setCurrentTemperature(s->readTemperature());
            if (poll == 0) s->settle();
            s->evaluate();
        }
    }
    return 0;
}
