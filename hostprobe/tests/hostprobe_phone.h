// A booted simulated phone with the engineering service and hostprobe alone
// (nobody else reads the keys or draws), driven from the PC side: the
// fixture of the commands' end-to-end tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "screenshot.h"
#include "sim/engsvc.h"
#include "testsupport/phone.h"
#include "testsupport/testsupport.h"

namespace hostprobe_test {

constexpr int kNoAnswer = -999;

// An answer's result and bytes, for expectations that compare them whole.
struct Answer {
    int result = kNoAnswer;
    std::vector<uint8_t> data;
    bool operator==(const Answer&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Answer& a) {
    os << "result " << a.result << " data";
    for (uint8_t b : a.data) os << ' ' << std::hex << static_cast<int>(b) << std::dec;
    return os;
}

struct Rgb {
    int r, g, b;
};
constexpr Rgb kGreen{0, 255, 0}, kRed{255, 0, 0}, kBlue{0, 0, 255};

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
    // The same, its data as bytes.
    static Answer ask_bytes(uint8_t subcmd, const std::vector<uint8_t>& data) {
        const sim::EngAnswer a = ask(subcmd, data);
        return {a.result, std::vector<uint8_t>(a.data.begin(), a.data.end())};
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
    // Phone milliseconds of the first HProbe log line `text`, -1 when absent.
    long long logged_ms(const std::string& text) const {
        for (const auto& r : testsupport::stored_log("HProbe"))
            if (r.msg == text) return r.sec * 1000 + r.nsec / 1000000;
        return -1;
    }
    // Whether text row `row` of the screen shows colour c somewhere.
    bool row_shows(const sim::Picture& p, int row, Rgb c) const {
        for (int y = 35 * row; y < 35 * (row + 1) && y < p.height; y++)
            for (int x = 0; x < p.width; x++) {
                const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)) * 3;
                if (p.rgb[i] == c.r && p.rgb[i + 1] == c.g && p.rgb[i + 2] == c.b) return true;
            }
        return false;
    }
};

}  // namespace hostprobe_test
