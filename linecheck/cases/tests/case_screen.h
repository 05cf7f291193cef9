// A case run inside the test's own process on a simulated screen of 720 x 1280:
// the toolkit up, its key queue and verdict emptied (a pass an earlier test
// posted), the board's result mode, the cases' pauses 50 times faster.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include "linecheck/result.h"
#include "screen_fixture.h"
#include "toolkit/ui.h"

namespace case_screen {

inline constexpr int kW = 720, kH = 1280;

class CaseScreen : public toolkit_test::ScreenTest {
protected:
    void SetUp() override {
        setenv("DEVSIM_TIME_SCALE", "50", 1);
        prepare(kW, kH);
        ui_init();
        ui_flush_keys();
        ui_clear_verdict();
        pcba_phone = 1;
    }
    void TearDown() override {
        unsetenv("DEVSIM_TIME_SCALE");
        ScreenTest::TearDown();
    }
};

}  // namespace case_screen
