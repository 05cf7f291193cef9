// A booted phone with the engineering service and hostprobe started, driven
// from the PC side: the end-to-end tests' fixture of the daemon's commands.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "sim/engsvc.h"
#include "testsupport/phone.h"
#include "testsupport/testsupport.h"

// What ask() answers when no answer came.
inline constexpr int kNoAnswer = -999;

class ProbePhone : public testsupport::PhoneTest {
protected:
    ProbePhone() : PhoneTest({.own_netns = true}) {}
    void TearDown() override {
        PhoneTest::TearDown();
        end_phone_processes();  // what hostprobe started (its log capture)
    }
    // Boots a phone whose clocks run `scale` times faster, with the services
    // `services` (init.rc lines), the engineering service and hostprobe
    // (nobody else reads the keys or draws), and starts hostprobe.
    void start(int scale = 20, const std::string& services = "") {
        root.write("/init.rc", services +
                                   "service engservice /system/bin/engservice\n"
                                   "service hostprobe /system/bin/hostprobe\n"
                                   "    disabled\n");
        setenv("DEVSIM_TIME_SCALE", std::to_string(scale).c_str(), 1);
        act({"boot"});
        unsetenv("DEVSIM_TIME_SCALE");
        act({"run", "setprop", "ctl.start", "hostprobe"});
        ASSERT_TRUE(logged("hostprobe connected", 1, 60000)) << "hostprobe did not greet the engineering service";
        ASSERT_TRUE(logged("[ test_Init -- ]"));
    }
    // One request of the PC through the engineering service; its answer
    // (result kNoAnswer when none came).
    static sim::EngAnswer ask(uint8_t subcmd, const std::vector<uint8_t>& data) {
        std::string raw;
        std::vector<sim::EngAnswer> answers;
        const std::string payload(data.begin(), data.end());
        if (sim::eng_pc_request(sim::eng_request(subcmd, payload), &raw) != 0 ||
            !sim::eng_parse_answers(raw, &answers) || answers.size() != 1)
            return {kNoAnswer, ""};
        return answers[0];
    }
    // A request the operator answers: key `code` pressed again and again until
    // the answer comes (a wait ignores the presses before it empties the queue).
    sim::EngAnswer ask_pressing(int code, uint8_t subcmd, const std::vector<uint8_t>& data) {
        auto pending = std::async(std::launch::async, [=] { return ask(subcmd, data); });
        const bool answered = testsupport::wait_until(
            [&] {
                key(code);
                return pending.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready;
            },
            60000);
        EXPECT_TRUE(answered) << "no answer after a minute of key " << code;
        return pending.get();
    }
    // The values written into the store-only node `node`, in order.
    std::vector<std::string> values(const char* node) const {
        std::vector<std::string> v;
        for (const auto& w : node_writes(node)) v.push_back(w.value);
        return v;
    }
};
