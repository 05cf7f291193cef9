// The configuration loader on small files: file choice, chip and bin
// selection, the sensor walk, levels, trips and actions, and the elements it
// refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "governor.h"
#include "testsupport/testsupport.h"
#include "xml_parser.h"

namespace {

const char kNormal[] = "/system/etc/thermalSensorsConfig.xml";
const char kDebug[] = "/data/thermal_tuner/thermalSensorsConfig.xml";

// A sensor with one level, for the cases that only look at which sensors load.
std::string sensor(const std::string& name) {
    // Only the name varies. The file and the level are both present because a sensor lacking
    // either is not monitored, and a debug file without a monitored sensor would be set aside.
    return "<sensor><sensor_name>" + name +
           "</sensor_name><sensor_file>/sys/t</sensor_file>"
           "<zone_level id='0' type='hot'><temp>1</temp><trip><action name='a' arg='1' file='/sys/n'/></trip>"
           "</zone_level></sensor>";
}

// A sensor without a name leaves an empty place between the commas, as in a,,b, so it still shows
// up in the comparison.
std::string names(const std::vector<ThermalSensor*>& sensors) {
    std::string out;
    for (const ThermalSensor* s : sensors) out += (out.empty() ? "" : ",") + s->name();
    return out;
}

// Levels, trips and actions of every sensor, one line per level.
std::string ladder(const std::vector<ThermalSensor*>& sensors) {
    // A sensor opens with its name, file and delay/period. Each level line is indented and holds
    // index, type and temperature, then one bracket per trip, as in 0 cool 25000 [0
    // f=1500@/sys/freq]. A leading ! marks an action whose object really is a
    // ThermalActionShutdown, which the printed name alone would not prove.
    std::string out;
    for (ThermalSensor* s : sensors) {
        out += s->name() + " " + s->file() + " " + std::to_string(s->pollingDelay()) + "/" +
               std::to_string(s->avgPeriod()) + "\n";
        for (const auto& l : s->levels()) {
            out += "  " + std::to_string(l->index) + " " + l->type + " " + std::to_string(l->temperature);
            for (const auto& t : l->trips) {
                out += " [" + std::to_string(t->index);
                for (const auto& a : t->actions)
                    out += std::string(" ") + (dynamic_cast<ThermalActionShutdown*>(a.get()) ? "!" : "") + a->mName +
                           "=" + a->mArg + "@" + a->mFileNode;
                out += "]";
            }
            out += "\n";
        }
    }
    return out;
}

struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // device path, contents
    std::string sensors;                                     // names, in order
    std::vector<std::string> logs;                           // lines the loader must have logged
};

const std::string kChipFile = "/sys/devices/soc0/chip_id";
const std::string kEfuse = "/sys/devices/soc0/efuse_dump";

// The first rows cover the choice of file, the later ones the choice of sensors. A chip_info after
// the first sensor ends up as a sensor with no name, file or level, which is why the two log lines
// about it have a blank where the name belongs.
const std::vector<Case>& cases() {
    // In the row with two chip_info blocks the file holds 0x00a8830, which masked with 0xffff
    // gives 0x8830. That differs from 0x7731, so c1 is passed over, and equals the id of the
    // second block, so c2a and c2b load and the root's own sensor is not used. Ids and masks are
    // hexadecimal with or without 0x, as the row with plain 8830 shows. In that row the sensor
    // placed before the chip_id does not count, since the search starts behind the chip_id.
    static const std::vector<Case> table = {
        {"the debug file wins when it is well-formed",
         {{kDebug, "<t>" + sensor("dbg") + "</t>"}, {kNormal, "<t>" + sensor("norm") + "</t>"}},
         "dbg",
         {"using debug config file..."}},
        {"a malformed debug file falls back to the normal one",
         {{kDebug, "<t>" + sensor("dbg") + "</x>"}, {kNormal, "<t>" + sensor("norm") + "</t>"}},
         "norm",
         {"using normal config file..."}},
        {"no file at all: no sensors", {}, "", {"load /system/etc/thermalSensorsConfig.xml failed!"}},
        {"a debug file in which no sensor can be watched is set aside",
         {{kDebug, "<t><sensor><sensor_name>dbg</sensor_name></sensor></t>"}, {kNormal, "<t>" + sensor("norm") + "</t>"}},
         "norm",
         {"/data/thermal_tuner/thermalSensorsConfig.xml has no sensor with a sensor_file and a zone_level: no sensor "
          "is watched, it is ignored",
          "using normal config file..."}},
        {"a normal file without a sensor says the phone is not protected",
         {{kNormal, "<t><chip_info/></t>"}},
         "",
         {"/system/etc/thermalSensorsConfig.xml has no sensor with a sensor_file and a zone_level: no sensor is "
          "watched, the phone has no thermal protection"}},

        {"without chip_info the root's sensors load, and everything after the first",
         {{kNormal, "<t><other/>" + sensor("a") + sensor("b") + "</t>"}},
         "a,b",
         {}},
        {"of two chip_info blocks only the matching second one counts",
         {{kChipFile, "0x00a8830\n"},
          {kNormal, "<t>" + sensor("root") +
                        "<chip_info><chip_id id='0x7731' mask='0xffff' file='" + kChipFile + "'/>" + sensor("c1") +
                        "</chip_info><chip_info><chip_id id='0x8830' mask='0xffff' file='" + kChipFile + "'/>" +
                        sensor("c2a") + sensor("c2b") + "</chip_info></t>"}},
         "c2a,c2b",
         {"xml chip info, id=0x7731, mask=0xffff", "chip id=0xa8830 match failed!",
          "xml chip info, id=0x8830, mask=0xffff", "chip id=0xa8830 match successed!"}},
        {"a match with no sensor after its chip_id uses the root's sensors",
         {{kChipFile, "8830"},
          {kNormal, "<t><chip_info>" + sensor("before") + "<chip_id id='8830' mask='ffff' file='" + kChipFile +
                        "'/></chip_info>" + sensor("root") + "</t>"}},
         "root",
         {"chip id=0x8830 match successed!"}},
        {"an unreadable chip-id file is no match",
         {{kNormal, "<t><chip_info><chip_id id='1' mask='1' file='/sys/none'/>" + sensor("chip") + "</chip_info>" +
                        sensor("root") + "</t>"}},
         "root",
         {"open file failed: 2", "cannot open /sys/none: No such file or directory"}},
        {"every element after the first sensor is a sensor, even a chip_info",
         {{kNormal, "<t>" + sensor("a") + "<chip_info/>" + sensor("b") + "</t>"}},
         "a,,b",
         {"line 1: sensor  has no sensor_file: it is not monitored", "line 1: sensor  has no zone_level: it is not monitored"}},
        {"a chip_id with fewer than three attributes is refused",
         {{kChipFile, "1"},
          {kNormal, "<t>\n<chip_info>\n<chip_id id='1' mask='1'/>\n" + sensor("chip") + "</chip_info>\n" +
                        sensor("root") + "</t>"}},
         "root",
         {"line 3: <chip_id> needs 3 attributes (chip id, mask, chip-id file), has 2: skipped"}},
    };
    return table;
}

// Each case gets a fresh root, capture and parser, because a parser keeps the sensors it has
// loaded and a second load would add to them. Log lines beyond the listed ones do not fail a case.
TEST(ThermalXmlParser, ChoosesTheFileAndTheSensors) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        testsupport::TempDeviceRoot root;
        for (const auto& [path, text] : c.files) root.write(path, text);
        testsupport::LogCapture log;
        ThermalXmlParser parser;
        EXPECT_EQ(names(parser.loadConfig()), c.sensors);
        const auto lines = log.messages("ThermalXmlParser");
        for (const std::string& want : c.logs)
            EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
    }
}

// Loads one configuration and compares the whole result as text. A test calls load once, since
// loading again with the same parser would append to the sensors already there.
class Ladder : public ::testing::Test {
protected:
    std::string load(const std::string& xml) {
        root.write(kNormal, xml);
        return ladder(parser.loadConfig());
    }
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        // Priority 6 is ANDROID_LOG_ERROR. The loader's info lines are left out, so a test can
        // compare the complete list of errors.
        for (const auto& r : log.records())
            if (r.tag == "ThermalXmlParser" && r.prio == 6) out.push_back(r.msg);
        return out;
    }
    testsupport::TempDeviceRoot root;
    testsupport::LogCapture log;
    ThermalXmlParser parser;
};

TEST_F(Ladder, LevelsTripsAndActionsByPosition) {
    // Attribute names play no part: a level takes its type from the second attribute and ignores a
    // third, and an action takes name, argument and node in that order. Where an element is
    // repeated the last one counts, so the delay is 1500 and the first level is at 25000. Unknown
    // elements are passed over in a sensor or a level, while inside a trip they are actions.
    EXPECT_EQ(load("<t><sensor>"
                   "<sensor_name>cpu</sensor_name><sensor_file>/sys/zone0</sensor_file>"
                   "<polling_delay>2000</polling_delay><AvgPeriod>9000</AvgPeriod><polling_delay>1500</polling_delay>"
                   "<unknown>x</unknown>"
                   "<zone_level label='a' kind='cool' third='x'><temp>20000</temp><temp>25000</temp>"
                   "<trip><action name='f' arg='1500' file='/sys/freq'/></trip></zone_level>"
                   "<zone_level x='b' y='active'><temp>55000</temp><other/>"
                   "<trip><action a='f' b='1300' c='/sys/freq'/><write a='g' b='2' c='/sys/gpu'/></trip>"
                   "<trip><anything n='f' v='1100' f='/sys/freq'/></trip></zone_level>"
                   "<zone_level x='c' y='critical'><temp>85000</temp>"
                   "<trip><action name='shutdown' arg='0' file='none'/><action name='shutdown'/></trip>"
                   "</zone_level></sensor></t>"),
              "cpu /sys/zone0 1500/9000\n"
              "  0 cool 25000 [0 f=1500@/sys/freq]\n"
              "  1 active 55000 [0 f=1300@/sys/freq g=2@/sys/gpu] [1 f=1100@/sys/freq]\n"
              "  2 critical 85000 [0 !shutdown=0@none !shutdown=@]\n");
    // A shutdown with nothing but its name is complete, so even the last action leaves no error.
    EXPECT_TRUE(errors().empty());
}

TEST_F(Ladder, BinningLevelsApplyOnlyToTheirBinAndKeepIndicesContiguous) {
    root.write(kEfuse, "[01] 0x000000ff\n[02] 0x000000f3\n[03]\n");
    const std::string level = "<zone_level id='x' type='hot'><temp>%</temp></zone_level>";
    auto lv = [&](int t) {
        std::string s = level;
        s.replace(s.find('%'), 1, std::to_string(t));
        return s;
    };
    const std::string bin = "<binning bin='%s' value='%v' block='%b' mask='0xf0' file='" + kEfuse + "'>";
    auto binning = [&](const char* name, const char* value, const char* block) {
        std::string s = bin;
        s.replace(s.find("%s"), 2, name);
        s.replace(s.find("%v"), 2, value);
        s.replace(s.find("%b"), 2, block);
        return s;
    };
    // The levels of a matching binning join the sensor's own in document order, and the 99 of the
    // refused one takes no index, so 40 gets index 3. The temp directly inside the binning belongs
    // to no level and is ignored. A sensor left with no level still loads, as only-bin shows.
    EXPECT_EQ(load("<t><sensor><sensor_name>s</sensor_name><sensor_file>/f</sensor_file>" + lv(10) +
                   binning("fast", "0xf0", "2") + lv(20) + "<temp>5</temp>" + lv(30) + "</binning>" +
                   binning("slow", "0x10", "2") + lv(99) + "</binning>" + lv(40) +
                   "</sensor><sensor><sensor_name>only-bin</sensor_name><sensor_file>/f</sensor_file>" +
                   binning("slow", "0x10", "1") + lv(99) + "</binning></sensor></t>"),
              "s /f 1000/1000\n"
              "  0 hot 10\n"
              "  1 hot 20\n"
              "  2 hot 30\n"
              "  3 hot 40\n"
              "only-bin /f 1000/1000\n");
    const auto lines = log.messages("ThermalXmlParser");
    for (const char* want : {"bin=fast, value=0xf0,block=2,mask=0xf0,file=/sys/devices/soc0/efuse_dump",
                             "efuse: block=2, value=0xf3 match successed", "efuse: block=2, value=0xf3 match failed",
                             "efuse: block=1, value=0xff match failed"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
}

TEST_F(Ladder, AShortEfuseLineHasNoValue) {
    // Line 3 ends before its value: nothing of the longer line before it counts.
    root.write(kEfuse, "[01] 0x000000f0\n[02] 0x000000f0\n[03]\n");
    EXPECT_EQ(load("<t><sensor><sensor_name>s</sensor_name><sensor_file>/f</sensor_file>"
                   "<binning b='x' v='0xf0' k='3' m='0xf0' f='" +
                   kEfuse + "'><zone_level i='0' t='hot'><temp>1</temp></zone_level></binning></sensor></t>"),
              "s /f 1000/1000\n");
    const auto lines = log.messages("ThermalXmlParser");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "efuse: block=3, value=0x0 match failed"), lines.end());
}

TEST_F(Ladder, ElementsMissingWhatTheyNeedAreSkippedWithTheirLine) {
    EXPECT_EQ(load("<t>\n"
                   "<sensor>\n"
                   "<sensor_name>cpu</sensor_name>\n"
                   "<sensor_file/>\n"                                         // line 4
                   "<polling_delay></polling_delay>\n"                        // line 5
                   "<AvgPeriod/>\n"                                           // line 6
                   "<zone_level type='hot'><temp>1</temp></zone_level>\n"     // line 7
                   "<zone_level i='0' type='hot'>\n"
                   "<temp/>\n"                                                // line 9
                   "<trip>\n"
                   "<action name='f' arg='1'/>\n"                             // line 11
                   "<action name='f' arg='2' file='/n'/>\n"
                   "</trip>\n"
                   "</zone_level>\n"
                   "<binning bin='b' value='1' block='1' mask='1'>\n"         // line 15
                   "<zone_level i='1' type='hot'><temp>2</temp></zone_level>\n"
                   "</binning>\n"
                   "</sensor>\n"
                   "</t>\n"),
              "cpu  1000/1000\n"
              "  0 hot 0 [0 f=2@/n]\n");
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "line 4: <sensor_file> has no text: skipped",
                            "line 5: <polling_delay> has no text: skipped",
                            "line 6: <AvgPeriod> has no text: skipped",
                            "line 7: <zone_level> needs 2 attributes (the second is its type), has 1: skipped",
                            "line 9: <temp> has no text: skipped",
                            "line 11: <action> needs 3 attributes (name, argument, file node), has 2: skipped",
                            "line 8: <zone_level> has no temp: its temperature is 0",
                            "line 15: <binning> needs 5 attributes (bin, value, block, mask, efuse file), has 4: "
                            "skipped",
                            "line 2: sensor cpu has no sensor_file: it is not monitored",
                            "/system/etc/thermalSensorsConfig.xml has no sensor with a sensor_file and a zone_level: "
                            "no sensor is watched, the phone has no thermal protection",
                        }));
}

}  // namespace
