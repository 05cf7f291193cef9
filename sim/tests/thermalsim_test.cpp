// The thermal hardware's profiles and sensor files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "testsupport/testsupport.h"
#include "thermal_sim.h"

namespace {

using thermalsim::Segment;

// In rows with ok false the kind, value and seconds only fill the table and are not compared.
TEST(ThermalSim, ProfilePieces) {
    struct {
        const char* text;
        bool ok;
        Segment::Kind kind;
        long value;
        double seconds;
    } rows[] = {
        {"40000", true, Segment::Step, 40000, 0},   {"step:-5", true, Segment::Step, -5, 0},
        {"ramp:75000:30", true, Segment::Ramp, 75000, 30}, {"hold:0.5", true, Segment::Hold, 0, 0.5},
        {"noise:300", true, Segment::Noise, 300, 0}, {"ramp:75000", false, Segment::Step, 0, 0},
        {"hold:-1", false, Segment::Step, 0, 0},    {"noise:-3", false, Segment::Step, 0, 0},
        {"40k", false, Segment::Step, 0, 0},        {"", false, Segment::Step, 0, 0},
        {"heat:1", false, Segment::Step, 0, 0},     {"hold:inf", false, Segment::Step, 0, 0},
    };
    for (const auto& r : rows) {
        Segment s{};
        std::string error;
        ASSERT_EQ(thermalsim::parse_segment(r.text, &s, &error), r.ok) << r.text;
        if (!r.ok) {
            // A refusal must quote the text it refused. For the empty text this holds for any
            // message, since an empty string is found at position 0.
            EXPECT_NE(error.find(r.text), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(s.kind, r.kind) << r.text;
        EXPECT_EQ(s.value, r.value) << r.text;
        EXPECT_DOUBLE_EQ(s.seconds, r.seconds) << r.text;
    }
}

TEST(ThermalSim, PlayingEndsOnTheProfilesLastReadingWithinTheNoise) {
    testsupport::TempDeviceRoot root;
    // Speeds up the clock for this process, so that the 4 s ramp and the 5 s hold don't take their
    // full time.
    setenv("DEVSIM_TIME_SCALE", "1000", 1);
    const std::string sensor = thermalsim::resolve("cpu");
    EXPECT_EQ(sensor, "/sys/class/thermal/thermal_zone0/temp");
    // The ramp climbs from the step's 40000 to 50000, and the file must end on exactly the target,
    // not on a reading just short of it.
    ASSERT_EQ(thermalsim::play(sensor, {{Segment::Step, 40000, 0}, {Segment::Ramp, 50000, 4}}, 0, 1000, 1), 0);
    EXPECT_EQ(root.read(sensor), "50000\n");
    // Starts from 50000 with noise of 100 during the hold, so the last reading may lie anywhere
    // from 49900 to 50100.
    ASSERT_EQ(thermalsim::play(sensor, {{Segment::Noise, 100, 0}, {Segment::Hold, 0, 5}}, 50000, 1000, 7), 0);
    const long last = std::stol(root.read(sensor));
    EXPECT_GE(last, 49900);
    EXPECT_LE(last, 50100);
    // The environment belongs to the whole process, so the scale is taken back for tests that run
    // after this one.
    unsetenv("DEVSIM_TIME_SCALE");
}

}  // namespace
