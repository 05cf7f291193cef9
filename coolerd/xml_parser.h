// The thermal configuration file: where it is looked for, how one file serves
// several chips and chip bins, and the records loading it produces.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "sensor.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

class ThermalCvtGovernor;

class ThermalXmlParser {
public:
    ThermalXmlParser();
    ~ThermalXmlParser();
    ThermalXmlParser(const ThermalXmlParser&) = delete;
    ThermalXmlParser& operator=(const ThermalXmlParser&) = delete;

    // Loads the debug file, or else the normal one, builds the sensors with
    // their governors and returns them (empty when no file loads). Once. A
    // debug file in which no sensor can be watched is set aside for the
    // normal one.
    const std::vector<ThermalSensor*>& loadConfig();
    // The same from a configuration text (the fuzz target's entry).
    const std::vector<ThermalSensor*>& loadText(const char* text, size_t len);

    const std::vector<ThermalSensor*>& sensors() const { return mSensors; }

private:
    enum Name {
        CHIP_INFO, SENSOR, CHIP_ID, SENSOR_NAME, SENSOR_FILE, POLLING_DELAY, AVG_PERIOD,
        ZONE_LEVEL, BINNING, TEMP, TRIP, ACTION, BIN, NAME_COUNT
    };

    void build(const tinyxml2::XMLDocument& doc);
    bool chipMatches(const tinyxml2::XMLElement* chipId);
    bool binMatches(const tinyxml2::XMLElement* binning);
    void readSensor(const tinyxml2::XMLElement* element);
    std::unique_ptr<ThermalZoneLevel> readLevel(const tinyxml2::XMLElement* element, int index);
    std::unique_ptr<ThermalTrip> readTrip(const tinyxml2::XMLElement* element, int index);
    bool is(const tinyxml2::XMLElement* element, Name name) const;
    // True when a sensor of the list is polled; else an error line naming
    // `source` that ends with `consequence`.
    bool watchesASensor(const char* source, const char* consequence) const;

    const char* mDebugPath = "/data/thermal_tuner/thermalSensorsConfig.xml";
    const char* mNormalPath = "/system/etc/thermalSensorsConfig.xml";
    const char* mNames[NAME_COUNT];
    std::vector<ThermalSensor*> mSensors;
    // Owners of the records; they live as long as the parser.
    std::vector<std::unique_ptr<ThermalSensor>> mOwnedSensors;
    std::vector<std::unique_ptr<ThermalCvtGovernor>> mGovernors;
};
