// linecheck on the simulated phone against the simulated modem: the start-up
// sequence as the modem sees it, the wait for a shut-down modem and the
// drained feedback channels.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "modem_state.h"
#include "sim/model.h"
#include "testsupport/phone.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::program_path;
using testsupport::run;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

class ModemOnPhone : public testsupport::PhoneTest {
protected:
    // "control_modem" and reapd's group are the test's own; each test lays out its phone.
    ModemOnPhone() : PhoneTest({.own_netns = true, .init = false}) {}
    void TearDown() override {
        if (HasFailure())
            for (const auto& m : testsupport::stored_messages("FACTORY")) std::cerr << "FACTORY: " << m;
        PhoneTest::TearDown();
    }
    std::vector<std::string> received() {
        std::string v;
        sim::state_get(simmodem::kModel, simmodem::kReceived, &v);
        return lines(v);
    }
    long counter(const std::string& key) { return sim::state_get_long(simmodem::kModel, key.c_str(), -1); }
    bool logged(const std::string& text) {
        for (const auto& m : testsupport::stored_messages("FACTORY"))
            if (m == text) return true;
        return false;
    }
};

TEST_F(ModemOnPhone, StartUpSequenceInOrderAndFeedbackChannelsDrained) {
    ASSERT_EQ(devsim({"init"}).status, 0);
    sim::state_set(simmodem::kModel, simmodem::kFeedbackInterval, "10");
    sim::state_set(simmodem::kModel, simmodem::kFeedbackText, std::string(200, 'u'));
    auto boot = devsim({"boot"});
    ASSERT_EQ(boot.status, 0) << boot.err;

    const std::vector<std::string> sequence = {
        "lte1 AT",      "lte1 AT+SMMSWAP=0",    "lte1 AT+CGMR", "lte1 AT+SGMR=1,0,3,0", "lte1 AT+SGMR=1,0,3,1",
        "lte1 AT+SGMR=1,0,3,3", "lte1 AT+CGSN", "lte4 AT+CGSN"};
    EXPECT_TRUE(testsupport::wait_until([&] { return received().size() >= sequence.size(); }, 30000));
    EXPECT_EQ(received(), sequence);
    EXPECT_TRUE(testsupport::wait_until([&] { return logged("modem_init_func: mmitest modem start-up done\n"); }));
    EXPECT_TRUE(logged("modem_init_func: get imei[15]: 861234500000025\n"));

    // linecheck reads the LTE feedback channels 0 and 3: once it does, the
    // modem's writes there are all taken; nobody reads the other family's.
    ASSERT_TRUE(testsupport::wait_until([&] { return logged("test_tel_init: n=1 tel_autofeedback_port[1] =/dev/stty_lte3\n"); }));
    // A channel the modem had not made yet when linecheck started is opened late.
    auto late = [&](const char* what) {
        int n = 0;
        for (const auto& m : testsupport::stored_messages("FACTORY")) n += m.find(what) != std::string::npos;
        return n;
    };
    ASSERT_TRUE(testsupport::wait_until([&] { return late(" is not open: trying") == late(" opened late"); }));
    usleep(1000000);  // the drain threads have started
    const long dropped0 = counter("feedback_dropped.lte0"), dropped3 = counter("feedback_dropped.lte3");
    const long written0 = counter("feedback_written.lte0"), written3 = counter("feedback_written.lte3");
    // Several times what a line holds.
    EXPECT_TRUE(testsupport::wait_until([&] {
        return counter("feedback_written.lte0") - written0 > 30000 && counter("feedback_written.lte3") - written3 > 30000;
    }));
    EXPECT_EQ(counter("feedback_dropped.lte0"), dropped0);
    EXPECT_EQ(counter("feedback_dropped.lte3"), dropped3);
    EXPECT_GT(counter("feedback_dropped.w0"), 0) << "an undrained channel fills up without blocking the modem";
}

TEST_F(ModemOnPhone, ShutDownBootWaitsForModemAliveThenStartsTheOtherKind) {
    ASSERT_EQ(devsim({"init", "--modem", "w", "--modem-shutdown", "1500"}).status, 0);
    auto boot = devsim({"boot"});
    ASSERT_EQ(boot.status, 0) << boot.err;

    const std::vector<std::string> sequence = {"w1 AT",      "w1 AT+SMMSWAP=0", "w1 AT+CGMR",   "w1 AT+SGMR=1,0,3,0",
                                               "w1 AT+SGMR=1,0,3,1", "w1 AT+CGSN", "w4 AT+CGSN", "w1 AT+SFUN=2",
                                               "w4 AT+SFUN=2"};
    EXPECT_TRUE(testsupport::wait_until([&] { return received().size() >= sequence.size(); }, 30000));
    EXPECT_EQ(received(), sequence) << "nothing is sent before the modem is up";
    EXPECT_TRUE(testsupport::wait_until([&] { return logged("modem_init_func: mmitest modem start-up done\n"); }));
    EXPECT_TRUE(logged("detect_modem_control: read numRead=11, buf=Modem Alive\n"));
    EXPECT_EQ(sim::state_get_long(simmodem::kModel, simmodem::kAlive, 0), 1);
}

}  // namespace
