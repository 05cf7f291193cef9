// The mobile TV tuner model: its requests in the order the factory test makes
// them, the results as the caller's ioctl() sees them (a scan's -55555 as the
// return value with errno untouched, the kernel's error range as -1 and
// errno), and its record of every request.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/model.h"
#include "sim/mtv_model.h"
#include "testsupport/testsupport.h"

namespace {

TEST(MtvModel, RequestsInTurn) {
    testsupport::TempDeviceRoot root;
    ASSERT_TRUE(sim::state_set(sim::kMtvModel, "channels", "20 35"));
    ASSERT_TRUE(sim::state_set(sim::kMtvModel, "errors", "14 -5\n15 7\n"));
    const sim::Model* m = sim::find_model(sim::kMtvDevice);
    ASSERT_NE(m, nullptr);
    struct Step {
        const char* what;
        unsigned long request;
        long channel;  // -1: a null argument
        int ret, err;  // what ioctl() returns, and errno (0: left as it was)
    } steps[] = {
        {"a scan while off", sim::kMtvScan, 20, -1, EPERM},
        {"power on", sim::kMtvPowerOn, 0, 0, 0},
        {"nothing on 13", sim::kMtvScan, 13, sim::kMtvNothing, 0},
        {"an error value in the kernel's range", sim::kMtvScan, 14, -1, EIO},
        {"an error value outside it", sim::kMtvScan, 15, 7, 0},
        {"a signal on 20", sim::kMtvScan, 20, 0, 0},
        {"and on 35", sim::kMtvScan, 35, 0, 0},
        {"outside the plan", sim::kMtvScan, 63, -1, EINVAL},
        {"no argument", sim::kMtvScan, -1, -1, EFAULT},
        {"an unknown request", 0x520f, 0, -1, ENOTTY},
        {"power off", sim::kMtvPowerOff, 0, 0, 0},
        {"off again", sim::kMtvScan, 35, -1, EPERM},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        uint32_t channel = static_cast<uint32_t>(s.channel);
        errno = 0;
        EXPECT_EQ(m->ioctl({-1, sim::kMtvDevice}, s.request, s.channel < 0 ? nullptr : &channel), s.ret);
        EXPECT_EQ(errno, s.err);
    }
    std::vector<std::string> requests;
    ASSERT_TRUE(sim::state_lines(sim::kMtvModel, "requests", &requests));
    EXPECT_EQ(requests, (std::vector<std::string>{"scan 20 -> -1", "power_on -> 0", "scan 13 -> -55555", "scan 14 -> -5",
                                                  "scan 15 -> 7", "scan 20 -> 0", "scan 35 -> 0", "scan 63 -> -22",
                                                  "scan - -> -14", "request 0000520f -> -25", "power_off -> 0",
                                                  "scan 35 -> -1"}));

    ASSERT_TRUE(sim::state_set(sim::kMtvModel, "power_on", "fail"));
    errno = 0;
    EXPECT_EQ(m->ioctl({-1, sim::kMtvDevice}, sim::kMtvPowerOn, nullptr), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(sim::state_get_long(sim::kMtvModel, "power", -1), 0) << "a failed power on leaves it off";
}

}  // namespace
