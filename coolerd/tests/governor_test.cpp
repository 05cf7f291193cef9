// The governor on ladders made from small configurations: its window, its
// default position, its steps along the ladder, averaging, the polling
// slow-down, the critical path and the on/off switch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "governor.h"
#include "testsupport/testsupport.h"
#include "xml_parser.h"

namespace {

struct LevelSpec {
    const char* type;
    int temp;
    int trips;
};

std::string config(int delay, int avg, const std::vector<LevelSpec>& levels) {
    std::string xml = "<t><sensor><sensor_name>s</sensor_name><sensor_file>/sys/t</sensor_file><polling_delay>" +
                      std::to_string(delay) + "</polling_delay><AvgPeriod>" + std::to_string(avg) + "</AvgPeriod>";
    for (const LevelSpec& l : levels) {
        xml += std::string("<zone_level id='x' type='") + l.type + "'><temp>" + std::to_string(l.temp) + "</temp>";
        for (int i = 0; i < l.trips; i++) xml += "<trip><action name='a' arg='" + std::to_string(i) + "' file='/n'/></trip>";
        xml += "</zone_level>";
    }
    return xml + "</sensor></t>";
}

class Governor : public ::testing::Test {
protected:
    ThermalSensor* make(int delay, int avg, const std::vector<LevelSpec>& levels) {
        const std::string xml = config(delay, avg, levels);
        const auto& sensors = parser.loadText(xml.data(), xml.size());
        return sensors.empty() ? nullptr : sensors.back();
    }
    // One poll at temperature t: the verdict.
    static int poll(ThermalSensor* s, int t) {
        s->setCurrentTemperature(t);
        return s->evaluate();
    }
    // "level.trip" of the current position.
    static std::string at(const ThermalSensor* s) {
        const ThermalZoneLevel* l = s->currentLevel();
        if (l == nullptr) return "none";
        return std::to_string(l->index) + "." + (l->currentTrip ? std::to_string(l->currentTrip->index) : "-");
    }
    testsupport::TempDeviceRoot root;
    testsupport::LogCapture log;
    ThermalXmlParser parser;
};

TEST_F(Governor, WindowFollowsTheAveragingPeriodAndPollingDelay) {
    struct {
        int avg, delay, target, interval;
    } rows[] = {{30000, 1000, 30, 7}, {1000, 1000, 2, 1}, {500, 1000, 2, 1}, {8000, 1000, 8, 2}, {5000, 0, 2, 1}};
    for (const auto& r : rows) {
        ThermalSensor* s = make(r.delay, r.avg, {{"hot", 1, 1}, {"critical", 2, 1}});
        EXPECT_EQ(s->governor()->sampleTarget(), r.target) << r.avg << "/" << r.delay;
        EXPECT_EQ(s->governor()->checkInterval(), r.interval) << r.avg << "/" << r.delay;
    }
}

TEST_F(Governor, DefaultPosition) {
    struct {
        std::vector<LevelSpec> levels;
        const char* position;
    } rows[] = {
        {{{"hot", 50, 2}, {"critical", 90, 1}}, "0.0"},                    // not cool: level 0, first trip
        {{{"cool", 10, 1}, {"cool", 20, 3}, {"hot", 50, 1}}, "1.2"},       // last cool of the run, last trip
        {{{"cool", 10, 2}, {"active", 50, 1}, {"cool", 60, 1}}, "0.1"},    // only the initial run counts
        {{{"hot", 50, 1}}, "none"},                                        // a single level
        {{{"cool", 10, 1}}, "none"},
        {{{"cool", 10, 1}, {"cool", 20, 1}}, "none"},                      // only cool levels
    };
    for (const auto& r : rows) {
        ThermalSensor* s = make(1000, 1000, r.levels);
        EXPECT_EQ(at(s), r.position) << r.levels.size() << " levels, first " << r.levels[0].type;
    }
}

TEST_F(Governor, WithoutADefaultTheSensorNeverMovesAndSaysSoOnce) {
    ThermalSensor* s = make(1000, 1000, {{"critical", 50, 1}});
    for (int t : {0, 49999, 50000, 90000, 90000}) EXPECT_EQ(poll(s, t), 0) << t;
    EXPECT_EQ(at(s), "none");
    int said = 0;
    for (const std::string& m : log.messages("ThermalCvtGovernor")) said += m.find("has no default level") != std::string::npos;
    EXPECT_EQ(said, 1);
    EXPECT_EQ(s->governor()->setEnabled(0), 0);  // nothing to return to: no actions to run
}

TEST_F(Governor, MovesOneStepAtATimeUpAndDownTheLadder) {
    ThermalSensor* s = make(1000, 1000, {{"cool", 25000, 1}, {"active", 55000, 3}, {"critical", 85000, 1}});
    ASSERT_EQ(at(s), "0.0");
    struct {
        int t, verdict;
        const char* position;
    } steps[] = {
        {54999, 0, "0.0"},                    // below the next level
        {60000, 0, "0.0"}, {60000, 1, "1.0"}, // a window of two readings enters level 1 at its first trip
        {60000, 0, "1.0"}, {60000, 1, "1.1"}, // each further window one trip up
        {60000, 0, "1.1"}, {60000, 1, "1.2"},
        {80000, 0, "1.2"}, {80000, 0, "1.2"}, // last trip: up only at the next level's temperature
        {50000, 1, "1.1"},                    // a falling average ends the window at once: one trip down
        {50000, 1, "1.0"},
        {50000, 1, "0.0"},                    // from the first trip down a level; cool without averaging
        {50000, 0, "0.0"},
    };
    for (const auto& st : steps) {
        EXPECT_EQ(poll(s, st.t), st.verdict) << st.t << " -> " << st.position;
        EXPECT_EQ(at(s), st.position) << st.t;
    }
}

// The start: the position a steady reading leads to, reached at once, upward only.
TEST_F(Governor, TheStartClimbsAtOnceToWhereTheReadingLeads) {
    const std::vector<LevelSpec> ladder = {{"cool", 25000, 1}, {"active", 55000, 3}, {"hot", 70000, 2},
                                           {"critical", 85000, 1}};
    struct {
        int t;
        bool enabled;
        int moved;
        const char* position;
    } rows[] = {
        {40000, true, 0, "0.0"},   // below the first trip: the default, as before
        {20000, true, 0, "0.0"},   // below the default level: nothing downward
        {55000, true, 1, "1.2"},   // level 1 sustained: its last trip
        {75000, true, 1, "2.1"},   // restarted hot: the most throttled trip 75000 holds
        {75000, false, 0, "0.0"},  // switched off: only a critical reading moves
        {90000, false, 1, "3.0"},  // critical, even switched off
    };
    for (const auto& r : rows) {
        ThermalXmlParser fresh;
        const std::string xml = config(1000, 5000, ladder);
        ThermalSensor* s = fresh.loadText(xml.data(), xml.size()).back();
        if (!r.enabled) s->governor()->setEnabled(0);
        s->setCurrentTemperature(r.t);
        EXPECT_EQ(s->settle(), r.moved) << r.t;
        EXPECT_EQ(at(s), r.position) << r.t;
        if (!r.enabled) s->governor()->setEnabled(1);
    }
}

TEST_F(Governor, EnteringACoolLevelFromBelowNeedsTheHysteresis) {
    ThermalSensor* s = make(1000, 1000, {{"cool", 20000, 1}, {"cool", 40000, 1}, {"hot", 60000, 1}});
    ASSERT_EQ(at(s), "1.0");
    EXPECT_EQ(poll(s, 39999), 1);  // below the default cool level: down at once
    EXPECT_EQ(at(s), "0.0");
    EXPECT_EQ(poll(s, 44999), 0);  // 40000 + 5000 not reached
    EXPECT_EQ(at(s), "0.0");
    EXPECT_EQ(poll(s, 45000), 1);
    EXPECT_EQ(at(s), "1.0");
}

TEST_F(Governor, InterimChecksEndTheWindowOnlyOnAFallingAverage) {
    // Window of 8 readings, a look every 2.
    ThermalSensor* s = make(1000, 8000, {{"hot", 50000, 3}, {"critical", 90000, 1}});
    ASSERT_EQ(at(s), "0.0");
    int polls = 0;
    while (poll(s, 60000) == 0) ASSERT_LT(++polls, 20);
    EXPECT_EQ(polls + 1, 8);  // rising: the whole window
    EXPECT_EQ(at(s), "0.1");
    EXPECT_EQ(poll(s, 45000), 0);
    EXPECT_TRUE(s->governor()->averaging());
    EXPECT_EQ(poll(s, 45000), 1);  // falling: the look after two readings decides
    EXPECT_EQ(at(s), "0.0");
    EXPECT_FALSE(s->governor()->averaging());
    EXPECT_EQ(s->governor()->sampleCount(), 0);
}

TEST_F(Governor, PollingSlowsDownFarBelowTheNextThreshold) {
    ThermalSensor* s = make(1000, 6000, {{"hot", 60000, 2}, {"critical", 90000, 1}});
    struct {
        int t, delay, target;
    } rows[] = {{48000, 3000, 2}, {49999, 3000, 2}, {50000, 2000, 3}, {53000, 2000, 3},
                {54999, 2000, 3}, {55000, 1000, 6}, {59999, 1000, 6}, {40000, 3000, 2}};
    for (const auto& r : rows) {
        EXPECT_EQ(poll(s, r.t), 0) << r.t;
        EXPECT_EQ(s->pollingDelay(), r.delay) << r.t;
        EXPECT_EQ(s->governor()->sampleTarget(), r.target) << r.t;
    }
    // Near the threshold the base delay and its window come back.
    EXPECT_EQ(poll(s, 61000), 0);
    EXPECT_EQ(s->pollingDelay(), 1000);
    EXPECT_EQ(s->governor()->sampleTarget(), 6);
}

TEST_F(Governor, ACoolDefaultReferencesTheLevelAboveIt) {
    ThermalSensor* s = make(1000, 1000, {{"cool", 25000, 1}, {"active", 55000, 1}});
    struct {
        int t, delay;
    } rows[] = {{40000, 3000}, {29999, 3000}, {46000, 2000}, {51000, 1000}, {20000, 1000}};
    for (const auto& r : rows) {
        poll(s, r.t);
        EXPECT_EQ(s->pollingDelay(), r.delay) << r.t;  // below 25000 + 5000 the delay is left alone
    }
    // A cool default level with no level above it slows nothing down.
    ThermalSensor* last = make(1000, 1000, {{"cool", 25000, 1}, {"active", 55000, 1}});
    last->levels().pop_back();
    last->governor()->adjustPollingDelay(40000, last->currentLevel(), last->currentLevel()->currentTrip);
    EXPECT_EQ(last->pollingDelay(), 1000);
}

TEST_F(Governor, TheCriticalPathMovesEvenWhenDisabled) {
    ThermalSensor* s = make(1000, 1000, {{"cool", 25000, 1}, {"active", 55000, 2}, {"critical", 85000, 1}});
    ASSERT_EQ(s->governor()->setEnabled(0), 1);
    EXPECT_EQ(poll(s, 84999), 0);
    EXPECT_EQ(poll(s, 84999), 0);
    EXPECT_EQ(at(s), "0.0");
    for (const char* want : {"1.0", "1.1", "2.0"}) {
        EXPECT_EQ(poll(s, 85000), 1) << want;  // no averaging on this path
        EXPECT_EQ(at(s), want);
    }
    EXPECT_EQ(poll(s, 85000), 0);  // top of the ladder
    EXPECT_EQ(poll(s, 30000), 0);  // disabled: nothing below critical moves it back
    EXPECT_EQ(at(s), "2.0");
}

TEST_F(Governor, WithoutACriticalLevelThereIsNoCriticalPath) {
    ThermalSensor* s = make(1000, 1000, {{"cool", 25000, 1}, {"hot", 55000, 1}});
    ASSERT_EQ(s->governor()->setEnabled(0), 1);
    EXPECT_EQ(poll(s, 2147483647), 0);
    EXPECT_EQ(at(s), "0.0");
}

TEST_F(Governor, SwitchingOffReturnsToTheDefaultAndPersists) {
    ThermalSensor* s = make(1000, 1000, {{"cool", 25000, 1}, {"active", 55000, 2}, {"critical", 85000, 1}});
    poll(s, 60000);
    ASSERT_EQ(poll(s, 60000), 1);
    ASSERT_EQ(at(s), "1.0");
    EXPECT_EQ(s->governor()->setEnabled(0), 1);  // the caller runs the default trip's actions
    EXPECT_EQ(at(s), "0.0");
    EXPECT_FALSE(s->governor()->isEnabled());
    EXPECT_EQ(root.read("/data/property/persist.sys.thermal.goven"), "0");
    EXPECT_EQ(s->governor()->setEnabled(0), 0);  // already off
    EXPECT_EQ(s->governor()->setEnabled(1), 0);  // on: nothing to run
    EXPECT_EQ(root.read("/data/property/persist.sys.thermal.goven"), "1");

    // A governor made while the switch is off starts disabled.
    s->governor()->setEnabled(0);
    ThermalSensor* later = make(1000, 1000, {{"cool", 25000, 1}, {"active", 55000, 2}});
    EXPECT_FALSE(later->governor()->isEnabled());
    EXPECT_EQ(poll(later, 60000), 0);
    EXPECT_EQ(poll(later, 60000), 0);
    EXPECT_EQ(at(later), "0.0");
}

TEST_F(Governor, LargeReadingsDoNotOverflowTheWindow) {
    ThermalSensor* s = make(1000, 4000, {{"hot", 2000000000, 2}, {"critical", 2147483647, 1}});
    for (int i = 0; i < 3; i++) EXPECT_EQ(poll(s, 2100000000), 0);
    EXPECT_EQ(poll(s, 2100000000), 1);
    EXPECT_EQ(at(s), "0.1");
}

}  // namespace
