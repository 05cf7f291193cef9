// Command 22 from the PC side, through the engineering service of a booted
// phone with hostprobe started: the answers against the GPS module's record
// of what it was asked and of the satellites it reported.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hostprobe_phone.h"
#include "sim/hw_sim.h"
#include "testsupport/testsupport.h"

namespace {

using hostprobe_test::Answer;
using testsupport::wait_until;
using V = std::vector<std::string>;

constexpr char kInitDone[] = "processThread(): gps interface init done";

class GpsPhone : public hostprobe_test::ProbePhone {
protected:
    // The module's record of what it was asked, one call a line.
    V requests() const {
        const std::string text = root.read("/sim/gps/requests");
        V lines;
        for (size_t at = 0; at < text.size();) {
            const size_t nl = text.find('\n', at);
            lines.push_back(text.substr(at, nl - at));
            at = nl == std::string::npos ? text.size() : nl + 1;
        }
        return lines;
    }
    bool reported() const { return !root.read("/sim/gps/reports").empty(); }
};

TEST_F(GpsPhone, OpenStartCountStopAndSnrList) {
    act({"gps", "timeline", "0 7:35.7 12:30 3:20.2"});
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(ask_bytes(22, {3}), (Answer{1, {0}})) << "nothing reported before an open";
    EXPECT_EQ(ask(22, {1}).result, 0);
    ASSERT_TRUE(logged(kInitDone));
    EXPECT_EQ(ask(22, {1}).result, 0) << "a second open keeps what is loaded";
    EXPECT_TRUE(logged("gpsOpen(): already init!"));
    EXPECT_EQ(ask(22, {2}).result, 0);
    ASSERT_TRUE(wait_until([&] { return reported(); }));
    EXPECT_EQ(ask_bytes(22, {3}), (Answer{1, {3}}));
    EXPECT_EQ(ask_bytes(22, {5}), (Answer{4, {3, 35, 30, 20}})) << "the count, then each SNR's integer part in order";
    EXPECT_EQ(ask(22, {4}).result, 0);
    EXPECT_EQ(requests(), (V{"open gps", "init", "delete_aiding_data 0xFFFF", "start", "stop", "cleanup", "close"}));
    EXPECT_EQ(ask_bytes(22, {5}), (Answer{1, {0}})) << "a stop forgets the satellites";
    for (uint8_t sel : {0, 6, 255}) EXPECT_EQ(ask(22, {sel}).result, -1) << "selector " << int(sel);
}

// A start asked for while the init still runs answers 0 and the worker starts
// the receiver when the init has ended.
TEST_F(GpsPhone, StartDuringTheInitIsDoneByTheWorker) {
    act({"gps", "timeline", "0 5:41"});
    act({"gps", "init", "slow", "20"});  // a second at the test's clock rate
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(ask(22, {1}).result, 0);
    EXPECT_EQ(ask(22, {2}).result, 0);
    EXPECT_TRUE(logged("gpsStart(): gps initlizing..."));
    ASSERT_TRUE(wait_until([&] { return reported(); }));
    EXPECT_EQ(ask_bytes(22, {5}), (Answer{2, {1, 41}}));
    EXPECT_EQ(requests(), (V{"open gps", "init", "start"})) << "no aiding data deleted by the worker";
}

TEST_F(GpsPhone, FailedInitAndMissingModule) {
    act({"gps", "init", "fail"});
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(ask(22, {1}).result, 0) << "the init's failure comes later, from the worker";
    ASSERT_TRUE(logged("processThread(): gps interface init error: -1"));
    EXPECT_EQ(ask(22, {2}).result, -1) << "nothing to start after a failed init";
    EXPECT_EQ(ask(22, {4}).result, 0);
    EXPECT_EQ(requests(), (V{"open gps", "init failed", "cleanup", "close"}));

    ASSERT_EQ(unlink(root.at(std::string("/system/lib/hw/") + sim::kGpsLibrary).c_str()), 0);
    EXPECT_EQ(ask(22, {1}).result, -1);
    EXPECT_TRUE(logged("gpsOpen(): error: -2"));
    EXPECT_EQ(ask(22, {2}).result, -1);
    EXPECT_EQ(ask_bytes(22, {3}), (Answer{1, {0}}));
    EXPECT_EQ(ask_bytes(22, {5}), (Answer{1, {0}}));
    EXPECT_EQ(ask(22, {4}).result, 0);
    EXPECT_EQ(requests().size(), 4u) << "the module was not reached";
}

}  // namespace
