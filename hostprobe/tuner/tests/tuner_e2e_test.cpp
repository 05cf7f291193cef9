// Command 14 from the PC side, through the engineering service of a booted
// phone with hostprobe started: the four steps against the tuner model's
// records (power lines, firmware patches, tuning, TS reads).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostprobe_phone.h"

namespace {

using hostprobe_test::Answer;

// The tests send command 14 one step at a time and check each answer against two other witnesses:
// the daemon's log and the requests the tuner model recorded. The model's records accumulate over
// a test, so later checks count from the start.
class TunerCommand : public hostprobe_test::ProbePhone {
protected:
    void SetUp() override {
        ProbePhone::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // hostprobe would be started on a phone that is not up.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(start(1));
    }
    static Answer step(uint8_t n) { return ask_bytes(14, {n}); }
    std::vector<std::string> requests(const std::string& prefix) const {
        std::vector<std::string> out;
        const std::string all = devsim({"tuner", "requests"}).out;
        for (size_t at = 0; at < all.size();) {
            const size_t nl = all.find('\n', at);
            const std::string line = all.substr(at, nl - at);
            if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
            // Text without a final newline ends here. Going on would set `at` to npos + 1, which
            // wraps to 0 and repeats the loop forever.
            if (nl == std::string::npos) break;
            at = nl + 1;
        }
        return out;
    }
};

TEST_F(TunerCommand, PowersUpScansLocksMeasuresAndPowersDown) {
    act({"tuner", "stations", "13:22:-50", "20:18:-62"});
    EXPECT_EQ(step(0), (Answer{0, {}}));
    EXPECT_EQ(requests("line "),
              (std::vector<std::string>{"11 0 -> 0", "22 0 -> 0", "33 0 -> 0", "22 1 -> 0", "33 1 -> 0", "11 1 -> 0"}));
    // Every patch block with parity read back what the file expects.
    const std::vector<std::string> patches = requests("patch ");
    ASSERT_EQ(patches.size(), 6u);
    EXPECT_TRUE(logged("PARITY=1 (expectation:1)"));
    EXPECT_EQ(count("parity check error"), 0u);

    // Channel 13 already has a station, so the scan stops there: the single tune record below
    // shows that the station on 20 is not tried.
    EXPECT_EQ(step(1), (Answer{1, {1}}));
    EXPECT_TRUE(logged("[MtvHAL_ScanChannel] freq_khz(473143), ch(13)"));
    EXPECT_EQ(requests("tune "), (std::vector<std::string>{"13"}));
    EXPECT_TRUE(logged("ISDBT Locked"));

    // The answer byte is the C/N in tenths of a dB: the station's 22 dB gives 220.
    EXPECT_EQ(step(2), (Answer{1, {220}}));
    EXPECT_TRUE(logged("[isdbt_decode_channel_info] Size(940) 0x47 0x01 0x00", 3));
    EXPECT_EQ(step(3), (Answer{0, {}}));
    const std::vector<std::string> lines = requests("line ");
    // The records still hold the six power-up requests, and power-down adds three.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 6, lines.end()),
              (std::vector<std::string>{"11 0 -> 0", "22 0 -> 0", "33 0 -> 0"}));
}

TEST_F(TunerCommand, AWeakStationFailsTheSignalCheck) {
    act({"tuner", "stations", "13:4:-80"});
    ASSERT_EQ(step(0), (Answer{0, {}}));
    ASSERT_EQ(step(1), (Answer{1, {1}}));
    EXPECT_EQ(step(2), (Answer{-1, {}}));
    EXPECT_TRUE(logged("ISDBT Singal weak, Test Failed"));
    // The station locks, but 4 dB fails the check before the transport stream is started.
    EXPECT_TRUE(requests("ts_start").empty());
    EXPECT_EQ(step(3), (Answer{0, {}}));
}

TEST_F(TunerCommand, StepsBeforePowerUpAndAChipThatNeverStartsFail) {
    EXPECT_EQ(step(1), (Answer{-1, {}}));
    EXPECT_EQ(step(2).result, -1);
    // Only 0 to 3 are steps, so 7 fails like a step out of order.
    EXPECT_EQ(step(7), (Answer{-1, {}}));
    act({"tuner", "fault", "never_starts"});
    EXPECT_EQ(step(0), (Answer{-1, {}}));
    EXPECT_TRUE(logged("TIMEOUT: loading firmware from ROM"));
    EXPECT_TRUE(logged("ISDBT Power ON FAILED, Test Failed"));
    // Power-down succeeds even after a power-up that failed.
    EXPECT_EQ(step(3), (Answer{0, {}}));
}

}  // namespace
