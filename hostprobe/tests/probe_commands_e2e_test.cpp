// Commands 1, 2, 3, 7 and 17 from the PC side, through the engineering
// service of a booted phone with hostprobe started: the answers against the
// test driver's records, the regulators' write records, the screen's flips
// and the operator's keys.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <stdlib.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "hostprobe_phone.h"
#include "sim/engsvc.h"
#include "testsupport/phone.h"

namespace {

using testsupport::wait_until;

// The simulated board's keypad lines (sim/hprobe_model.h).
constexpr int kGioVolumeUp = 59;

using hostprobe_test::Answer;

// Sends requests to a running hostprobe and compares each answer with what the simulated phone
// recorded. ask() blocks until the answer comes; ask_later() moves that wait to another thread so
// that the test can press keys meanwhile. state() and received() read the simulated driver, while
// log counts follow its open references. The daemon holds one reference of its own, and the close
// message gives the count before it drops: "open count = 2" returns a command's reference, "open
// count = 1" would be the daemon's.
class ProbeCommands : public hostprobe_test::ProbePhone {
protected:
    void SetUp() override {
        ProbePhone::SetUp();
        // A skip or fatal failure in the base set-up only returns from that function, so it has to
        // be checked before the daemon is started.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(start(10));  // the phone's 500 ms colours in 50
    }
    // One request of the PC; its answer.
    static Answer ask(uint8_t subcmd, const std::vector<uint8_t>& payload) { return ask_bytes(subcmd, payload); }
    // A request answered later, while the test plays the operator.
    static std::future<Answer> ask_later(uint8_t subcmd, const std::vector<uint8_t>& payload) {
        // The async policy forces a thread; a deferred call would not run until get(), after the
        // key press. The payload is copied, as the caller's temporary may be gone by then. The
        // future's destructor waits for the request, so a test must press an answering key before
        // it can leave early.
        return std::async(std::launch::async, [=] { return ask(subcmd, payload); });
    }

    std::string state(const std::string& key) const {
        return devsim({"state", "hprobe", key}).out;
    }
    // A value stays until it is overwritten; the "fail" switch is turned off by setting it to an
    // empty string.
    void set_state(const std::string& key, const std::string& value) const { act({"state", "hprobe", key, value}); }
    // The test driver's requests of one code ("c0084140"), their records in order.
    std::vector<std::string> received(const std::string& code) const {
        std::vector<std::string> out;
        const std::string all = state("received");
        // Each record is the text between the code's blank and the line's end: in "c0084140
        // 7300000000000000" it starts at 9 and is 16 characters long.
        for (size_t at = all.find(code + " "); at != std::string::npos; at = all.find(code + " ", at + 1))
            out.push_back(all.substr(at + code.size() + 1, all.find('\n', at) - at - code.size() - 1));
        return out;
    }
};

TEST_F(ProbeCommands, KeyCaptureAnswersTheKeyRecordAndNothingWithoutCapture) {
    // An Answer is the result followed by the response bytes; here all six bytes are filled in
    // without the driver.
    EXPECT_EQ(ask(1, {2}), (Answer{6, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}})) << "no capture: no driver call";
    EXPECT_TRUE(received("c0084140").empty());

    EXPECT_EQ(ask(1, {1}), (Answer{0, {}}));
    EXPECT_EQ(ask(1, {2}), (Answer{6, {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00}})) << "no key queued";
    key(115);
    // The key passes through the daemon's input thread, so asking before this log line could still
    // find the queue empty.
    ASSERT_TRUE(logged("input_thread: 115"));
    EXPECT_EQ(ask(1, {2}), (Answer{6, {0x00, 0x01, 0x00, 0x73, 0x00, kGioVolumeUp}})) << "column, row, key, gio";
    // The driver gets the key low byte first, 7300 for 115. Two records for three requests: the
    // one made without capture added none.
    EXPECT_EQ(received("c0084140"), (std::vector<std::string>{"ffff000000000000", "7300000000000000"}));

    EXPECT_EQ(ask(1, {3}), (Answer{0, {}}));
    key(114);
    ASSERT_TRUE(logged("input_thread: 114"));
    EXPECT_EQ(ask(1, {2}), (Answer{6, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}})) << "capture stopped";
    EXPECT_EQ(ask(1, {7}), (Answer{0, {}}));
}

TEST_F(ProbeCommands, ColourCheckShowsTheFiveColoursAndStoresTheKeysVerdict) {
    EXPECT_EQ(ask(3, {5}), (Answer{1, {2}})) << "not judged before the first check";
    EXPECT_EQ(ask(2, {33, 4}), (Answer{0, {}})) << "the screen set up by a first drawing";
    struct Round {
        int key;
        uint8_t verdict;
        const char* logged;
    };
    const Round rounds[] = {{114, 0, "testLcd pressed vol down pass"},
                            {116, 1, "testLcd pressed power fail"},
                            {115, 2, "testLcd pressed vol up test again"}};
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.key);
        // Flips and log lines pile up over the rounds, so each round counts from what was there
        // before it.
        const size_t flips_before = flips().size();
        const size_t waits_before = count("key capture on");
        std::future<Answer> check = ask_later(2, {32});
        // The answering key is pressed whatever went wrong before it: the
        // request's thread waits for it.
        EXPECT_TRUE(logged("key capture on", waits_before + 1)) << "the question waits for the operator";
        key(KEY_MEDIA);  // the headset's key is no answer: the wait goes on
        // The pointer difference is the round's index from 0; as this line is logged once a round,
        // the third round waits for its third occurrence.
        EXPECT_TRUE(logged("probe_confirm(): key=226, row = 0, col = 0, gio = 0", static_cast<size_t>(&r - rounds) + 1));
        key(r.key);
        ASSERT_EQ(check.wait_for(std::chrono::seconds(15)), std::future_status::ready);
        EXPECT_EQ(check.get(), (Answer{0, {}}));
        EXPECT_TRUE(logged(r.logged));
        EXPECT_EQ(ask(3, {5}), (Answer{1, {r.verdict}}));

        // White, black, red, green, blue over the whole screen, 500 ms each;
        // the question page; black after the answer.
        const std::vector<sim::Flip> f = flips();
        // Five colours, the question and the final black make seven. This must be fatal, because
        // the indexes below would otherwise run past the vector.
        ASSERT_EQ(f.size(), flips_before + 7);
        const uint32_t colours[] = {0xffffff, 0x000000, 0xff0000, 0x00ff00, 0x0000ff};
        for (size_t i = 0; i < 5; i++) {
            const sim::Flip& shown = f[flips_before + i];
            EXPECT_EQ(shown.colours, std::vector<uint32_t>(5, colours[i])) << "colour " << i;
            if (i > 0) {
                // Flip times are in the phone's milliseconds, so the gap stays 500 although the
                // test runs ten times faster.
                EXPECT_GE(shown.ms - f[flips_before + i - 1].ms, 500) << "colour " << i;
            }
        }
        const sim::Flip& question = f[flips_before + 5];
        EXPECT_EQ(question.colours[0], 0x0000ffu) << "the page's rest stays blue";
        EXPECT_EQ(f[flips_before + 6].colours, std::vector<uint32_t>(5, 0x000000));
    }
    // The driver is still loaded because the daemon's own reference outlives the checks.
    EXPECT_EQ(state("loaded"), "1\n");
    EXPECT_EQ(count("drvClose(): open count = 2"), 3u) << "each check gave back the one reference it took";
}

TEST_F(ProbeCommands, ColourFillShowsTheColourAndAnUnknownOneNothing) {
    EXPECT_EQ(ask(2, {33, 1}), (Answer{0, {}}));
    ASSERT_FALSE(flips().empty());
    EXPECT_EQ(flips().back().colours, std::vector<uint32_t>(5, 0xff0000));
    const size_t n = flips().size();
    // The digest covers what a flip count cannot: a change drawn straight into the visible
    // picture.
    const std::string shown = sim::fb_visible_digest();
    EXPECT_EQ(ask(2, {33, 5}), (Answer{0, {}}));
    EXPECT_EQ(flips().size(), n) << "cleared, not shown";
    EXPECT_EQ(sim::fb_visible_digest(), shown);
    EXPECT_EQ(ask(2, {33, 4}), (Answer{0, {}}));
    EXPECT_EQ(flips().back().colours, std::vector<uint32_t>(5, 0x000000));
    EXPECT_EQ(ask(2, {2}), (Answer{0, {}}));
    EXPECT_EQ(ask(2, {9}), (Answer{-1, {}}));
}

TEST_F(ProbeCommands, LcdWordAndMipiKeepOneReference) {
    // The three bytes after the selector form one word, first byte highest: 12 34 56 is recorded
    // as 123456.
    EXPECT_EQ(ask(2, {1, 0x12, 0x34, 0x56}), (Answer{0, {}}));
    EXPECT_EQ(state("lcd.words"), "123456\n");
    set_state("fail", "lcd");
    EXPECT_EQ(ask(2, {1, 0, 0, 1}), (Answer{-1, {}}));
    // Without this reset the failure switch would still be set for the MIPI requests.
    set_state("fail", "");

    // An off without an on leaves the daemon's reference; repeated ons take one.
    EXPECT_EQ(ask(2, {18}), (Answer{0, {}}));
    EXPECT_EQ(state("mipi"), "off\n");
    EXPECT_EQ(ask(2, {17}), (Answer{0, {}}));
    EXPECT_EQ(ask(2, {17}), (Answer{0, {}}));
    EXPECT_EQ(state("mipi"), "on\n");
    // The daemon's reference and one for MIPI make two; a second "on" that opened again would
    // bring the count to 3.
    EXPECT_EQ(count("drvOpen(): already opened: cnt = 3"), 0u);
    EXPECT_EQ(ask(2, {18}), (Answer{0, {}}));
    // The first "off" gave back MIPI's reference, so a second that closed again would take the
    // daemon's.
    EXPECT_EQ(ask(2, {18}), (Answer{0, {}}));
    EXPECT_EQ(count("drvClose(): open count = 1"), 0u) << "never the daemon's own";
    EXPECT_EQ(state("loaded"), "1\n");

    set_state("fail", "mipi_on");
    EXPECT_EQ(ask(2, {17}), (Answer{-1, {}}));
}

TEST_F(ProbeCommands, GpioIsReadAfterTheRegulatorsInTheirOrder) {
    set_state("gpio.5.level", "1");
    EXPECT_EQ(ask(7, {0, 5, 0}), (Answer{1, {1}}));
    const char* regulators[] = {"vddcamio", "vddsdcore", "vddsdio", "vddsd", "vddsim0", "vddsim1"};
    long long before = 0;
    for (const char* r : regulators) {
        const auto w = node_writes(std::string("/sys/kernel/debug/zelk-regulator/") + r + "/enable");
        // Exactly one write for each regulator; fatal, since w[0] is read next.
        ASSERT_EQ(w.size(), 1u) << r;
        EXPECT_EQ(w[0].value, "1") << r;
        // The first regulator has no predecessor, which before == 0 stands for. The other five
        // gaps prove the order as well as the pause.
        if (before != 0) {
            EXPECT_GE(w[0].ms - before, 100) << r << ": 100 ms after the one before";
        }
        before = w[0].ms;
    }
    EXPECT_EQ(received("c0084110"), std::vector<std::string>{"0500000000000100"}) << "direction in, level 0";
    EXPECT_EQ(received("c0084111"), std::vector<std::string>{"0500000000000000"});
    EXPECT_EQ(state("gpio.5.dir"), "in\n");

    EXPECT_EQ(ask(7, {1, 6, 1}), (Answer{0, {}}));
    EXPECT_EQ(state("gpio.6.dir"), "out\n");
    EXPECT_EQ(state("gpio.6.level"), "1\n");
    set_state("fail", "gio_get");
    EXPECT_EQ(ask(7, {0, 5, 0}), (Answer{-1, {}}));
    // A read, a write and a failed read have run by now, and together they hold one reference
    // beside the daemon's.
    EXPECT_EQ(count("drvOpen(): already opened: cnt = 3"), 0u) << "the lines hold one reference";

    EXPECT_EQ(ask(7, {2, 6}), (Answer{0, {}}));
    EXPECT_EQ(state("gpio.6.dir"), "closed\n");
    // The count is 3 here because the release opens once more on top of the daemon's reference and
    // the lines' own.
    EXPECT_EQ(count("drvClose(): open count = 3"), 1u) << "the release gives back the reference it took";
    EXPECT_EQ(ask(7, {3}), (Answer{-1, {}}));
    EXPECT_TRUE(logged("testGpio(): invalid gpio data[0]"));
}

TEST_F(ProbeCommands, RegisterIsReadAndAFailedReadStillGivesTheReferenceBack) {
    // The key is bus, address and register in decimal: 82 is 0x52, and the value 165 is 0xA5.
    set_state("i2c.3.82.1", "165");
    // The request has another order: address, register, bus, ack. The value comes back in two
    // bytes, high byte first.
    EXPECT_EQ(ask(17, {0x52, 0x01, 0x03, 0x01}), (Answer{2, {0x00, 0xA5}}));
    EXPECT_TRUE(logged("testIIC(): addr = 52, reg = 01, bus = 03, ack = 1"));
    // Only the first ten bytes are compared; they begin with bus 3, address 0x52 and register 1,
    // each low byte first.
    EXPECT_EQ(received("c01a4100").back().substr(0, 20), "03005200010008000004");

    for (const char* fail : {"i2c", ""}) {
        SCOPED_TRACE(fail);
        set_state("fail", fail);
        const size_t closes = count("drvClose(): open count = 2");
        // With the switch off, nothing answers at address 0x53.
        EXPECT_EQ(ask(17, {fail[0] ? uint8_t{0x52} : uint8_t{0x53}, 0x01, 0x03, 0x00}), (Answer{-1, {}}));
        EXPECT_EQ(count("drvClose(): open count = 2"), closes + 1);
    }
    EXPECT_EQ(count("drvOpen(): already opened: cnt = 3"), 0u) << "no reference left behind";
}

TEST_F(ProbeCommands, StoredVerdictsStartAsTheirTableAndUnknownSelectorsAreNotJudged) {
    struct Read {
        uint8_t selector;
        Answer answer;
    };
    // Selectors 11, 28 and 32 start as 1; the others start as 2, which is also the answer for a
    // selector without an entry, such as 99.
    const Read reads[] = {{5, {1, {2}}},  {6, {1, {2}}},  {7, {1, {2}}},  {8, {1, {2}}}, {9, {1, {2}}},
                          {11, {1, {1}}}, {28, {1, {1}}}, {32, {1, {1}}}, {21, {1, {2}}}, {99, {1, {2}}}};
    for (const Read& r : reads) EXPECT_EQ(ask(3, {r.selector}), r.answer) << static_cast<int>(r.selector);
    EXPECT_TRUE(logged("skd_test_result(): data[0] = 0x63 no stick to!"));
    EXPECT_TRUE(logged("skd_test_result(): case 8 rsp no stick to 0x2 !"));
}

}  // namespace
