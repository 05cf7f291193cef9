// The sensor and GPS cases' own logic in-process: the accelerometer's window,
// a phone without the modules, the GPS callbacks' bounds and the files the
// GPS open removes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <string>

#include "gps.h"
#include "linecheck/cases.h"
#include "linecheck/result.h"
#include "sensors.h"
#include "testsupport/testsupport.h"

namespace {

bool exists(const testsupport::TempDeviceRoot& root, const std::string& path) {
    struct stat st;
    // Looks inside the temporary root. Any stat error counts as absent.
    return stat(root.at(path).c_str(), &st) == 0;
}

size_t count_with(const std::vector<std::string>& messages, const std::string& text) {
    size_t n = 0;
    // The comparison adds 1 or 0, so a message counts once however often it holds the text.
    for (const std::string& m : messages) n += m.find(text) != std::string::npos;
    return n;
}

TEST(GsensorWindow, ReadingsAtItsEdges) {
    // The magnitude must lie in 175..1873, with either sign. Large positive readings are first
    // divided by 1000 in integers: 1873999 becomes 1873 and passes, 1874000 becomes 1874 and
    // fails.
    const struct {
        int reading;
        int expected;
    } cases[] = {
        {174, -1},     {175, 0},      {1873, 0},     {1874, -1},   {-175, 0},     {-174, -1},   {-1873, 0},
        {-1874, -1},   {10000, -1},   {10001, -1},   {200000, 0},  {1873999, 0},  {1874000, -1},
        {-200000, -1},  // negative readings are never divided
        {0, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(gsensor_axis_check(c.reading), c.expected) << c.reading;
}

TEST(NoModules, SensorsAreLoggedAndNothingIsSwitched) {
    // The fresh root holds no module library, so the lookup fails.
    testsupport::TempDeviceRoot root;
    testsupport::LogCapture log;
    EXPECT_EQ(sensor_start(), -1);
    EXPECT_EQ(sensors_listed(), 0);
    activate_sensors(1);  // no module: nothing to call
    activate_sensors(0);
    // The newline belongs to the text searched for, so the message must end right after the
    // reason.
    EXPECT_EQ(count_with(log.messages("FACTORY"), "sensor_start: mmitest hw_get_module() failed (No such file or directory)\n"),
              1u);
    EXPECT_EQ(count_with(log.messages("FACTORY"), "activate"), 0u);
}

TEST(NoModules, GpsOpenFailsEveryTimeAndRemovesTheOldOutput) {
    testsupport::TempDeviceRoot root;
    // Three of these must go: the two plain files in the log directory and the output file beside
    // the gps directory. The others show that the removal reaches no further.
    for (const char* f : {"/data/gps/log/nmea.log", "/data/gps/log/fix.txt", "/data/gps/log/.keep",
                          "/data/gps/log/old/inner.log", "/data/gps_outdirfile.txt", "/data/gps/keep.txt"})
        root.write(f, "x");
    testsupport::LogCapture log;
    EXPECT_EQ(gpsOpen(), -1);
    EXPECT_FALSE(exists(root, "/data/gps/log/nmea.log"));
    EXPECT_FALSE(exists(root, "/data/gps/log/fix.txt"));
    EXPECT_FALSE(exists(root, "/data/gps_outdirfile.txt"));
    EXPECT_TRUE(exists(root, "/data/gps/log/.keep")) << "the shell's * matches no hidden file";
    EXPECT_TRUE(exists(root, "/data/gps/log/old/inner.log")) << "rm without -r leaves directories";
    EXPECT_TRUE(exists(root, "/data/gps/keep.txt"));
    EXPECT_EQ(gpsClose(), 0) << "no interface was kept: nothing to stop";
    EXPECT_EQ(gpsOpen(), -1) << "the next open tries the module again";
    // One failure line for each of the two gpsOpen calls above.
    EXPECT_EQ(count_with(log.messages("FACTORY"), "gpsOpen: mmitest hw_get_module(gps) failed"), 2u);
    EXPECT_EQ(test_gps_start(), -1) << "no verdict without a GPS";
}

TEST(GpsCallbacks, SatelliteReportsAreBounded) {
    GpsSvStatus st{};
    st.size = sizeof st;
    // Every slot gets a valid strength, so a 0 read back below comes from a check and not from an
    // empty slot.
    for (int i = 0; i < GPS_MAX_SVS; i++) st.sv_list[i].snr = 30.0f;
    st.sv_list[0].snr = 34.9f;
    // Converting NaN to an integer is undefined in C++, so it has to be caught before the cast; 0
    // is expected for it.
    st.sv_list[1].snr = NAN;
    st.sv_list[2].snr = -5.0f;
    st.num_svs = 1000;  // more than a report holds
    // Called directly through the table, as a GPS library would do it.
    gps_callbacks.sv_status_cb(&st);
    EXPECT_EQ(gps_sv_count(), GPS_MAX_SVS);
    EXPECT_EQ(gps_sv_snr(0), 34) << "the fraction dropped";
    EXPECT_EQ(gps_sv_snr(1), 0);
    EXPECT_EQ(gps_sv_snr(2), 0);
    // The first index past the end gives 0 and does not read beyond the array.
    EXPECT_EQ(gps_sv_snr(GPS_MAX_SVS), 0);
    // A negative count must become 0, not a huge unsigned number.
    st.num_svs = -3;
    gps_callbacks.sv_status_cb(&st);
    EXPECT_EQ(gps_sv_count(), 0);
    EXPECT_EQ(gps_callbacks.size, sizeof(GpsCallbacks));
}

TEST(GpsPretest, PassesOnceASatelliteWasReported) {
    testsupport::TempDeviceRoot root;
    pcba_phone = 1;
    GpsSvStatus st{};
    // The satellite count outlives a single test in this process, so an empty report sets it to 0
    // before the first verdict.
    st.num_svs = 0;
    gps_callbacks.sv_status_cb(&st);
    EXPECT_EQ(test_gps_pretest(), 2);
    EXPECT_EQ(get_case_result(23)->result, RESULT_FAIL);
    // The satellite's strength is still 0 here: being reported is enough for a pass.
    st.num_svs = 1;
    gps_callbacks.sv_status_cb(&st);
    EXPECT_EQ(test_gps_pretest(), 1);
    EXPECT_EQ(get_case_result(23)->result, RESULT_SUCCESS);
}

}  // namespace
