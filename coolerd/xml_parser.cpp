/*
 * Turns an XML configuration into sensors with their levels, trips and actions, and gives each
 * sensor a governor. loadConfig picks a file and loadText takes a text; both hand the parsed
 * document to build, which finds the first sensor and calls readSensor, and that goes down through
 * readLevel and readTrip. Attributes are read by position, not by name, and an element lacking
 * what it needs is logged with its line and skipped while the rest still loads. build appends to
 * mSensors, and a load does not empty it at the start.
 */
#include "xml_parser.h"

#include <android/log.h>
#include <tinyxml2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/device_path.h"
#include "governor.h"

using tinyxml2::XMLAttribute;
using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

const char kTag[] = "ThermalXmlParser";

#define LOGI(...) __android_log_print(ANDROID_LOG_INFO, kTag, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, kTag, __VA_ARGS__)

// GetText returns null for an element without text, and a null argument for %s is undefined in
// printf-style calls.
const char* orEmpty(const char* s) { return s ? s : ""; }

// The first `max` attributes of an element, by position; the number found.
int attributes(const XMLElement* e, const XMLAttribute** out, int max) {
    // Slots beyond the returned count stay unset, so a caller checks the count before it reads
    // them.
    int n = 0;
    for (const XMLAttribute* a = e->FirstAttribute(); a && n < max; a = a->Next()) out[n++] = a;
    return n;
}

// One error line for an element the file gets wrong: which, where, what.
void reject(const XMLElement* e, const char* what) {
    LOGE("line %d: <%s> %s: skipped", e->GetLineNum(), e->Name(), what);
}

// On false the caller must drop the element: the logged line already says skipped, and the missing
// slots hold nothing.
bool enoughAttributes(const XMLElement* e, int have, int need, const char* names) {
    if (have >= need) return true;
    char what[160];
    snprintf(what, sizeof what, "needs %d attributes (%s), has %d", need, names, have);
    reject(e, what);
    return false;
}

// Text without a hexadecimal number gives 0, because sscanf then leaves v as it was. A leading 0x
// is optional: 8830 and 0x8830 give the same value.
unsigned hexValue(const char* text) {
    unsigned v = 0;
    sscanf(text, "%x", &v);
    return v;
}

// Returns null, after logging, when the file does not open; otherwise the caller has to close it.
FILE* openListed(const char* path) {
    FILE* f = fopen(device_path(path), "re");
    if (f == nullptr) {
        // errno is saved first, since the logging calls may change it.
        const int err = errno;
        LOGE("open file failed: %d", err);
        LOGE("cannot open %s: %s", path, strerror(err));
    }
    return f;
}

}  // namespace

// The order must be that of the Name constants, which index this array. A name out of place would
// make the element checks compare with the wrong text.
ThermalXmlParser::ThermalXmlParser()
    : mNames{"chip_info", "sensor", "chip_id", "sensor_name", "sensor_file", "polling_delay", "AvgPeriod",
             "zone_level", "binning", "temp", "trip", "action", "bin"} {}

ThermalXmlParser::~ThermalXmlParser() = default;

bool ThermalXmlParser::is(const XMLElement* element, Name name) const {
    return strcmp(element->Name(), mNames[name]) == 0;
}

const std::vector<ThermalSensor*>& ThermalXmlParser::loadConfig() {
    XMLDocument doc(true);
    // A missing debug file is the normal case; a broken one is worth a line.
    auto load = [&doc](const char* path) {
        if (doc.LoadFile(device_path(path)) == tinyxml2::XML_SUCCESS) return true;
        if (doc.ErrorID() != tinyxml2::XML_ERROR_FILE_NOT_FOUND) LOGE("%s: %s", path, doc.ErrorStr());
        return false;
    };
    if (load(mDebugPath)) {
        LOGI("using debug config file...");
        build(doc);
        if (watchesASensor(mDebugPath, "it is ignored")) return mSensors;
        // A tuning file that would leave the phone without any protection is
        // taken for a broken one: the normal file still guards the phone.
        mSensors.clear();
    }
    // LoadFile clears the document first, so nothing of a debug file is left in it. Sensors built
    // from a debug file that was set aside stay owned by mOwnedSensors; only the list handed out
    // was emptied.
    if (load(mNormalPath)) {
        LOGI("using normal config file...");
        build(doc);
        // There is nothing further to fall back to, so the call is made for its log line and the
        // result is not used.
        watchesASensor(mNormalPath, "the phone has no thermal protection");
    } else {
        LOGE("load %s failed!", mNormalPath);
    }
    return mSensors;
}

bool ThermalXmlParser::watchesASensor(const char* source, const char* consequence) const {
    for (const ThermalSensor* s : mSensors)
        if (s->monitored()) return true;
    LOGE("%s has no sensor with a sensor_file and a zone_level: no sensor is watched, %s", source, consequence);
    return false;
}

// Text that does not parse leaves mSensors as it was, and no file is tried in its place.
const std::vector<ThermalSensor*>& ThermalXmlParser::loadText(const char* text, size_t len) {
    XMLDocument doc(true);
    if (doc.Parse(text, len) != tinyxml2::XML_SUCCESS) {
        LOGE("configuration text: %s", doc.ErrorStr());
        return mSensors;
    }
    build(doc);
    watchesASensor("configuration text", "the phone has no thermal protection");
    return mSensors;
}

void ThermalXmlParser::build(const XMLDocument& doc) {
    const XMLElement* root = doc.FirstChildElement();
    if (root == nullptr) {
        LOGE("Failed to read file: No root element.");
        return;
    }
    const XMLElement* first = nullptr;
    // The loop starts at the first chip_info but then steps through the following siblings
    // whatever their names; one without a chip_id child is passed over. A matching block with no
    // sensor behind its chip_id does not end the search, and if no block yields a sensor the
    // root's first one is used.
    for (const XMLElement* c = root->FirstChildElement(mNames[CHIP_INFO]); c; c = c->NextSiblingElement()) {
        const XMLElement* chipId = c->FirstChildElement(mNames[CHIP_ID]);
        if (chipId == nullptr || !chipMatches(chipId)) continue;
        first = chipId->NextSiblingElement(mNames[SENSOR]);
        if (first != nullptr) break;
    }
    if (first == nullptr) first = root->FirstChildElement(mNames[SENSOR]);
    // Every element from the first sensor on is a sensor, whatever its name.
    for (const XMLElement* s = first; s; s = s->NextSiblingElement()) readSensor(s);
}

// The mask applies to the number from the file and not to the id, so an id with bits outside the
// mask cannot match. With 0xa8830 in the file and the mask 0xffff, the id 0x8830 matches.
bool ThermalXmlParser::chipMatches(const XMLElement* chipId) {
    const XMLAttribute* a[3];
    if (!enoughAttributes(chipId, attributes(chipId, a, 3), 3, "chip id, mask, chip-id file")) return false;
    const unsigned id = hexValue(a[0]->Value());
    const unsigned mask = hexValue(a[1]->Value());
    FILE* f = openListed(a[2]->Value());
    if (f == nullptr) return false;
    char line[64] = "";
    if (fgets(line, sizeof line, f) == nullptr) line[0] = '\0';
    fclose(f);
    const unsigned value = hexValue(line);
    LOGI("xml chip info, id=0x%x, mask=0x%x", id, mask);
    if (id == (value & mask)) {
        LOGI("chip id=0x%x match successed!", value);
        return true;
    }
    LOGI("chip id=0x%x match failed!", value);
    return false;
}

// Looks up the line of the wanted block and compares its masked value. The first line with that
// number decides, and later lines are not read.
bool ThermalXmlParser::binMatches(const XMLElement* binning) {
    const XMLAttribute* a[5];
    if (!enoughAttributes(binning, attributes(binning, a, 5), 5, "bin, value, block, mask, efuse file")) return false;
    const unsigned value = hexValue(a[1]->Value());
    int block = 0;
    sscanf(a[2]->Value(), "%d", &block);
    const unsigned mask = hexValue(a[3]->Value());
    const char* path = a[4]->Value();
    LOGI("bin=%s, value=0x%x,block=%d,mask=0x%x,file=%s", a[0]->Value(), value, block, mask, path);

    FILE* f = openListed(path);
    if (f == nullptr) return false;
    // Each line: the block number at positions 1 and 2, the value in
    // hexadecimal from position 5. Short lines have no value.
    char line[128];
    bool match = false;
    while (fgets(line, sizeof line, f) != nullptr) {
        const size_t len = strlen(line);
        // For [02] 0x000000f3 this takes 02, and the value is read from the 0x on. The length
        // checks keep a short line from being read past its end; a line without digits there
        // counts as number 0.
        const std::string number = len > 1 ? std::string(line + 1, len > 3 ? 2 : len - 1) : std::string();
        if (atoi(number.c_str()) != block) continue;
        const unsigned fuse = len > 5 ? hexValue(line + 5) : 0;
        match = value == (fuse & mask);
        if (match)
            LOGI("efuse: block=%d, value=0x%x match successed", block, fuse);
        else
            LOGI("efuse: block=%d, value=0x%x match failed", block, fuse);
        break;
    }
    fclose(f);
    return match;
}

void ThermalXmlParser::readSensor(const XMLElement* element) {
    auto sensor = std::make_unique<ThermalSensor>();
    int levelCount = 0;
    bool hasDelay = false, hasPeriod = false;
    for (const XMLElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const char* text = c->GetText();
        LOGI("%s=%s", c->Name(), orEmpty(text));
        // These four are checked together because the setters and atoi below would otherwise be
        // given a null pointer.
        const bool needsText = is(c, SENSOR_NAME) || is(c, SENSOR_FILE) || is(c, POLLING_DELAY) || is(c, AVG_PERIOD);
        if (needsText && text == nullptr) {
            reject(c, "has no text");
        } else if (is(c, SENSOR_NAME)) {
            sensor->setName(text);
        } else if (is(c, SENSOR_FILE)) {
            sensor->setFile(text);
        } else if (is(c, POLLING_DELAY)) {
            sensor->setPollingDelay(atoi(text));
            hasDelay = true;
        } else if (is(c, AVG_PERIOD)) {
            sensor->setAvgPeriod(atoi(text));
            hasPeriod = true;
        } else if (is(c, ZONE_LEVEL)) {
            // The index moves on only when a level was accepted, so indices stay equal to
            // positions in levels(), also across the levels of a matching binning.
            if (auto level = readLevel(c, levelCount)) {
                levelCount++;
                sensor->levels().push_back(std::move(level));
            }
        } else if (is(c, BINNING) && binMatches(c)) {
            for (const XMLElement* z = c->FirstChildElement(mNames[ZONE_LEVEL]); z;
                 z = z->NextSiblingElement(mNames[ZONE_LEVEL])) {
                if (auto level = readLevel(z, levelCount)) {
                    levelCount++;
                    sensor->levels().push_back(std::move(level));
                }
            }
        }
    }
    const char* name = sensor->name().c_str();
    const int line = element->GetLineNum();
    if (!hasDelay) LOGI("line %d: sensor %s has no polling_delay, using %d", line, name, sensor->pollingDelay());
    if (!hasPeriod) LOGI("line %d: sensor %s has no AvgPeriod, using %d", line, name, sensor->avgPeriod());
    // A sensor without a file or a level is still added to the list below.
    if (sensor->file().empty()) LOGE("line %d: sensor %s has no sensor_file: it is not monitored", line, name);
    if (sensor->levels().empty()) LOGE("line %d: sensor %s has no zone_level: it is not monitored", line, name);

    // The raw pointers are taken before the move leaves sensor empty. They stay valid because
    // moving the unique_ptr does not move the object.
    mGovernors.push_back(std::make_unique<ThermalCvtGovernor>(sensor.get()));
    mSensors.push_back(sensor.get());
    mOwnedSensors.push_back(std::move(sensor));
}

std::unique_ptr<ThermalZoneLevel> ThermalXmlParser::readLevel(const XMLElement* element, int index) {
    const XMLAttribute* a[2];
    // The first attribute only has to be present: its value is not read, and the index comes from
    // the caller.
    if (!enoughAttributes(element, attributes(element, a, 2), 2, "the second is its type")) return nullptr;
    auto level = std::make_unique<ThermalZoneLevel>();
    LOGI("%s=%s", a[1]->Name(), a[1]->Value());
    level->type = a[1]->Value();
    level->index = index;
    bool hasTemp = false;
    for (const XMLElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement()) {
        if (is(c, TEMP)) {
            const char* text = c->GetText();
            LOGI("%s=%s", c->Name(), orEmpty(text));
            if (text == nullptr) {
                reject(c, "has no text");
                continue;
            }
            level->temperature = atoi(text);
            hasTemp = true;
        } else if (is(c, TRIP)) {
            level->trips.push_back(readTrip(c, static_cast<int>(level->trips.size())));
        }
    }
    if (!hasTemp) LOGE("line %d: <%s> has no temp: its temperature is 0", element->GetLineNum(), element->Name());
    return level;
}

std::unique_ptr<ThermalTrip> ThermalXmlParser::readTrip(const XMLElement* element, int index) {
    auto trip = std::make_unique<ThermalTrip>();
    trip->index = index;
    // Every child is an action, whatever its name; its attributes by position.
    for (const XMLElement* c = element->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const XMLAttribute* a[3];
        const int n = attributes(c, a, 3);
        // A power-off needs only its name; a write needs the value and the node.
        const int need = n >= 1 && strcmp(a[0]->Value(), "shutdown") == 0 ? 1 : 3;
        if (!enoughAttributes(c, n, need, "name, argument, file node")) continue;
        // A shutdown may pass with its name alone, so the second and third slots can be unset here
        // and are replaced by empty strings.
        const char* arg = n > 1 ? a[1]->Value() : "";
        const char* node = n > 2 ? a[2]->Value() : "";
        LOGI("name=%s", a[0]->Value());
        LOGI("arg=%s", arg);
        LOGI("file=%s", node);
        trip->actions.push_back(ThermalAction::create(a[0]->Value(), arg, node));
    }
    return trip;
}
