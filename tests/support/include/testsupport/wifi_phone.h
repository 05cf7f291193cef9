// A booted phone whose init.rc holds the Wi-Fi supplicant service alone
// (disabled: the Wi-Fi library starts it), for a test that plays a program of
// the Wi-Fi library in-process. With a scale above 1 this process and init's
// services share a clock that many times faster.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "testsupport/phone.h"

namespace testsupport {

// The init.rc lines of the simulated supplicant.
inline constexpr char kSupplicantService[] =
    "service wpa_supplicant /system/bin/sim_supplicant\n    disabled\n    oneshot\n";

class WifiPhone : public PhoneTest {
protected:
    explicit WifiPhone(int scale = 1) : scale_(scale) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PhoneTest::SetUp());
        if (scale_ > 1) setenv("DEVSIM_TIME_SCALE", std::to_string(scale_).c_str(), 1);
        root.write("/init.rc", kSupplicantService);
        act({"boot"});
    }
    void TearDown() override {
        PhoneTest::TearDown();
        if (scale_ > 1) unsetenv("DEVSIM_TIME_SCALE");
    }

private:
    int scale_;
};

}  // namespace testsupport
