// Three sensors, each throttling its own node "/sys/n<i>" from its file
// "/sys/t<i>": "d<i>" at rest (cool, below 55000), "h<i>" when hot.
#pragma once

#include <string>

inline std::string threeSensors() {
    std::string xml = "<thermal>";
    for (int i = 0; i < 3; i++) {
        const std::string n = std::to_string(i);
        xml += "<sensor><sensor_name>s" + n + "</sensor_name><sensor_file>/sys/t" + n +
               "</sensor_file><polling_delay>1000</polling_delay><AvgPeriod>1000</AvgPeriod>"
               "<zone_level id='0' type='cool'><temp>25000</temp><trip><action name='f' arg='d" + n +
               "' file='/sys/n" + n + "'/></trip></zone_level>"
               "<zone_level id='1' type='hot'><temp>55000</temp><trip><action name='f' arg='h" + n +
               "' file='/sys/n" + n + "'/></trip></zone_level></sensor>";
    }
    return xml + "</thermal>";
}
