// The SIM pre-test of an automatic run while the modem start-up thread is
// still opening the channels and running its sequence. Built in the tsan
// preset too, where ThreadSanitizer watches the shared channel descriptors.
#include <cutils/properties.h>
#include <gtest/gtest.h>

#include <string.h>

#include <chrono>
#include <thread>

#include "fake_modem.h"
#include "linecheck/modem.h"
#include "linecheck/result.h"
#include "modem_internal.h"

namespace {

using namespace std::chrono_literals;

TEST(ModemStress, SimPretestDuringTheStartUp) {
    modem_reset();
    testsupport::TempDeviceRoot root;
    ASSERT_EQ(property_set("persist.modem.l.enable", "1"), 0);
    ASSERT_EQ(property_set("ro.modem.l.count", "2"), 0);
    FakeModem modem(root, std::string(kTable) + "* AT+EUICC? \\r\\n+EUICC: 0,1\\r\\n\\r\\nOK\\r\\n\n");
    modem.link("lte1");
    pcba_phone = 1;
    memset(pcba_result_buf, 0, sizeof pcba_result_buf);
    std::thread start_up([] { modem_init_func(nullptr); });
    // The second channel appears while the pre-test is already running.
    std::thread late([&] {
        std::this_thread::sleep_for(20ms);
        modem.link("lte4");
    });
    int verdicts[3] = {};
    while (get_modem_init_done() == 0 && verdicts[2] < 2000) verdicts[test_sim_pretest()]++;
    late.join();
    start_up.join();
    EXPECT_EQ(get_modem_init_done(), 1);
    EXPECT_EQ(verdicts[0], 0);
    EXPECT_EQ(test_sim_pretest(), 1) << "both SIMs ready once both channels are open";
    EXPECT_EQ(get_case_result(15)->result, 1);
    modem_reset();
}

}  // namespace
