// The chip layer and the ISDB-T steps in-process against the tuner model
// (the preload library's routing is linked into this test): bring-up with its
// power lines and patch parities, the faults, tuning, readings and TS.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "isdbt.h"
#include "mn_chip.h"
#include "sim/model.h"
#include "testsupport/testsupport.h"

namespace {

class Tuner : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("DEVSIM_TIME_SCALE", "50", 1);
        root.write("/dev/mmtuner", "");
    }
    void TearDown() override {
        test_ISDBT(3);
        tuner_end();
        unsetenv("DEVSIM_TIME_SCALE");
    }
    std::vector<std::string> requests(const std::string& prefix) {
        return sim::state_lines_with("mmtuner", "requests", prefix);
    }
    static void set(const char* key, const std::string& v) { sim::state_set("mmtuner", key, v); }

    testsupport::TempDeviceRoot root;
};

TEST_F(Tuner, BringUpPowersTheLinesInOrderAndPatchesWithTheRightParity) {
    ASSERT_EQ(tuner_start(), 0);
    const std::vector<std::string> lines = requests("line ");
    const std::vector<std::string> want = {"11 0 -> 0", "22 0 -> 0", "33 0 -> 0", "22 1 -> 0", "33 1 -> 0", "11 1 -> 0"};
    EXPECT_EQ(lines, want);
    EXPECT_EQ(tuner_status() & 0x0F, 0x0F);
    // Six blocks: three of PSEQ1 (bank 2), three of TNCTL (bank 0), in file order.
    const std::vector<std::string> patches = requests("patch ");
    ASSERT_EQ(patches.size(), 6u);
    EXPECT_EQ(patches[0], "2 0100 40 parity 1");
    EXPECT_EQ(patches[3].substr(0, 7), "0 0200 ");
    // Started again without a power-down: the firmware still runs.
    const size_t rom_writes = requests("w 0 f2 ").size();
    ASSERT_EQ(tuner_start(), 0);
    EXPECT_EQ(requests("w 0 f2 ").size(), rom_writes);
}

TEST_F(Tuner, FaultsEndTheBringUpWithinItsBound) {
    for (const char* fault : {"never_starts", "rom_parity", "patch_parity"}) {
        set("fault", fault);
        const size_t polls = requests("r 0 f8 ").size();
        EXPECT_EQ(tuner_start(), 257) << fault;
        if (std::string(fault) == "never_starts") {
            // Every 100 ms for 500 ms of the phone's time, however long each read takes.
            const size_t n = requests("r 0 f8 ").size() - polls;
            EXPECT_GE(n, 2u);
            EXPECT_LE(n, 7u);
        }
        EXPECT_FALSE(tuner_status() & TUNER_ST_FW);
        tuner_end();
    }
}

TEST_F(Tuner, TuningFindsTheStationsOfTheListAndReadsTheirSignal) {
    set("stations", "13 22 -50\n15 -3 -90\n");
    uint8_t sync = 0;
    EXPECT_EQ(tuner_tune(kTunerBandUhf, 13, &sync), 259);  // not started
    ASSERT_EQ(tuner_start(), 0);
    ASSERT_EQ(tuner_tune(kTunerBandUhf, 13, &sync), 0);
    EXPECT_TRUE(sync & 0x10);
    EXPECT_EQ(requests("tune").back(), " 13");
    tuner_signal s;
    ASSERT_EQ(tuner_signal_read(&s), 0);
    EXPECT_EQ(s.lock, 1);
    EXPECT_EQ(s.rssi, -50 * 100000);
    EXPECT_GE(s.cnr, 22 * 100000);
    EXPECT_LT(s.cnr, 22 * 100000 + 1000);
    EXPECT_EQ(s.layer[0].modulation, 1);
    ASSERT_EQ(tuner_tune(kTunerBandUhf, 15, &sync), 0);
    ASSERT_EQ(tuner_signal_read(&s), 0);
    EXPECT_LT(s.cnr, 0);  // a negative C/N stays negative
    // No station: the sync wait gives up with bits 0-3 only; its reading is zero.
    ASSERT_EQ(tuner_tune(kTunerBandUhf, 14, &sync), 0);
    EXPECT_EQ(sync, 0x0F);
    EXPECT_EQ(tuner_signal_read(&s), 258);
    EXPECT_EQ(tuner_tune(kTunerBandUhf, 7, &sync), 258);  // no row
}

TEST_F(Tuner, TransportStreamOnlyWhileStartedAndRegistersOnlyWhilePowered) {
    ASSERT_EQ(tuner_start(), 0);
    uint8_t sync = 0;
    ASSERT_EQ(tuner_tune(kTunerBandUhf, 13, &sync), 0);
    std::vector<uint8_t> buf(81780);
    int got = -1;
    ASSERT_EQ(tuner_read_ts(buf.data(), 1000, &got), 0);
    EXPECT_EQ(got, 0);
    ASSERT_EQ(tuner_ts_start(), 0);
    ASSERT_EQ(tuner_read_ts(buf.data(), 1000, &got), 0);
    ASSERT_EQ(got, 940);
    for (int p = 0; p < got; p += 188) EXPECT_EQ(buf[p], 0x47);
    ASSERT_EQ(tuner_ts_stop(), 0);
    ASSERT_EQ(tuner_read_ts(buf.data(), 1000, &got), 0);
    EXPECT_EQ(got, 0);
    tuner_end();
    EXPECT_EQ(requests("r ").size() > 0, true);
    set("chip", "");
    root.write("/dev/mmtuner", "");
    // Opened but never powered: the driver refuses registers.
    ASSERT_EQ(tuner_start(), 0);
    tuner_end();
    uint8_t v = 0;
    EXPECT_EQ(tuner_reg_read(0, 242, &v), 259);  // closed
}

TEST_F(Tuner, StepsBeforePowerUpFailAndTheFourStepsEndToEnd) {
    EXPECT_EQ(test_ISDBT(1), -1);
    EXPECT_EQ(test_ISDBT(2), -1);
    EXPECT_EQ(test_ISDBT(3), 0);
    ASSERT_EQ(test_ISDBT(0), 0);
    ASSERT_EQ(test_ISDBT(1), 14);
    EXPECT_EQ(test_ISDBT(2), 220);
    EXPECT_GE(requests("ts_size").size(), 3u);
    EXPECT_EQ(test_ISDBT(3), 0);
    EXPECT_EQ(requests("line 11 0").size(), 2u);  // power-up's and power-down's
    set("stations", "13 4 -70\n");
    ASSERT_EQ(test_ISDBT(0), 0);
    ASSERT_EQ(test_ISDBT(1), 14);
    EXPECT_EQ(test_ISDBT(2), -1);  // weak
}

TEST_F(Tuner, CommandFourteenClampsTheCnrByte) {
    set("stations", "13 30 -40\n");
    const unsigned char step[4][1] = {{0}, {1}, {2}, {3}};
    unsigned char rsp[8] = {};
    ASSERT_EQ(testMN8855x(step[0], 1, rsp, sizeof rsp), 0);
    ASSERT_EQ(testMN8855x(step[1], 1, rsp, sizeof rsp), 1);
    EXPECT_EQ(rsp[0], 1);
    ASSERT_EQ(testMN8855x(step[2], 1, rsp, sizeof rsp), 1);
    EXPECT_EQ(rsp[0], 255);  // 300 does not wrap to 44
    EXPECT_EQ(testMN8855x(step[3], 1, rsp, sizeof rsp), 0);
}

}  // namespace
