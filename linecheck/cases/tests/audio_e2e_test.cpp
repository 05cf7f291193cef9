// The audio cases as an operator runs them: linecheck booted by init on a
// simulated phone with its modem and its audio service, driven with devsim
// key / headset / fm, judged by the result file, what the modem and the audio
// service received, the FM radio's requests, the log and the screen.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "case_phone.h"
#include "modem_state.h"
#include "sim/audio.h"
#include "sim/model.h"
#include "testsupport/phone.h"
#include "testsupport/testsupport.h"

namespace {

using case_phone::kBoardFile;
using case_phone::kGreen;
using case_phone::kRed;
using case_phone::kWhite;
using testsupport::wait_until;

// Items of the board single test item menu, which shows the audio cases alone.
constexpr int kMainloop = 0, kAssisloop = 1, kReceiver = 2, kHeadset = 3, kFm = 4;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

class AudioCases : public case_phone::CasePhone {
protected:
    // The modem's control socket is the test's own.
    AudioCases() : CasePhone({.own_netns = true}) {}

    void SetUp() override {
        CasePhone::SetUp();
        if (IsSkipped()) return;
        root.write("/init.rc",
                   "service modem /system/bin/sim_modem\n"
                   "service media /system/bin/mediaserver\n"
                   "service linecheck /system/bin/linecheck\n");
        enable_only({9, 10, 12, 13, 18});  // the audio cases
        act({"boot"});
        ASSERT_TRUE(logged("mmitest uishow menu_change")) << "no root menu";
        ASSERT_TRUE(wait_until([&] { return sim_state(simaudio::kModel, simaudio::kService) == "running"; }));
    }

    static std::string sim_state(const char* model, const char* key) {
        std::string v;
        sim::state_get(model, key, &v);
        return v;
    }
    // The loop commands the modem received, in order.
    static std::vector<std::string> loops() {
        std::vector<std::string> out;
        for (const std::string& l : lines(sim_state(simmodem::kModel, simmodem::kReceived)))
            if (l.find("AT+SPVLOOP=") != std::string::npos) out.push_back(l);
        return out;
    }
    static bool loop_received(const std::string& command, size_t n = 1) {
        return wait_until([&] {
            const auto l = loops();
            return static_cast<size_t>(std::count(l.begin(), l.end(), "lte1 " + command)) >= n;
        });
    }
    static std::vector<std::string> fm_requests() { return lines(sim_state("fm", "requests")); }

    // Item `index` of the board single test item menu: from the root menu
    // the first time; later, once the board menu is back after the case,
    // back to the root menu and into the board menu again (which starts with
    // no item chosen).
    void board_item(int index) {
        const char kMenu[] = "mmitest uishow menu_change";
        if (board_menu_ == 0) {
            const size_t root_menu = count(kMenu);
            choose(root_menu, 2);
            board_menu_ = root_menu + 1;
        } else {
            ASSERT_TRUE(logged(kMenu, board_menu_ + 1)) << "the board menu after the case";
            key(116);
            choose(board_menu_ + 2, 0);  // the root menu keeps "> board single test item"
            board_menu_ += 3;
        }
        choose(board_menu_, index);
    }
    // The verdict the menu logged for the case that ended last, once `n` were logged.
    int logged_result(size_t n) const {
        if (!logged("mmitest result=", n)) return -1;
        const std::string l = log();
        return atoi(l.c_str() + l.rfind("mmitest result=") + strlen("mmitest result="));
    }
    // Waits for the case's verdict wait (the n-th of the test).
    void wait_for_verdict_wait(size_t n) { ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", n)); }

    size_t board_menu_ = 0;  // the menu display of the board menu the last case came from
};

struct LoopCase {
    const char* what;
    int item, id;
    const char* text_shot;  // the picture's name, or null
    int key;
    int verdict;
    std::vector<std::string> sequence;
};

TEST_F(AudioCases, LoopbacksSendTheModemTheirLoopAndEndOnTheOperatorsKey) {
    const LoopCase cases[] = {
        {"mainloop passes", kMainloop, 9, "mainloop", 114, 1,
         {"AT+SPVLOOP=0,0,0,0,0,0", "AT+SPVLOOP=1,1,8,2,3,0", "AT+SPVLOOP=4,,,,,,2,1", "AT+SPVLOOP=0,1,8,2,3,0"}},
        {"assisloop fails", kAssisloop, 10, nullptr, 116, 2,
         {"AT+SPVLOOP=0,0,0,0,0,0", "AT+SPVLOOP=1,3,8,2,3,0", "AT+SPVLOOP=4,,,,,,2,2", "AT+SPVLOOP=0,3,8,2,3,0"}},
    };
    size_t waits = 0;
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = loops().size();
        board_item(c.item);
        ASSERT_NO_FATAL_FAILURE(wait_for_verdict_wait(++waits));
        ASSERT_TRUE(loop_received(c.sequence[2], 1)) << "the device change before the verdict";
        EXPECT_TRUE(row_has(screen(), 2, kWhite));
        if (c.text_shot) save_screen(c.text_shot);
        EXPECT_EQ(result(kBoardFile, c.id), 0);
        key(c.key);
        EXPECT_TRUE(result_is(kBoardFile, c.id, c.verdict));
        std::vector<std::string> got = loops();
        got.erase(got.begin(), got.begin() + static_cast<long>(before));
        std::vector<std::string> want;
        for (const std::string& s : c.sequence) want.push_back("lte1 " + s);
        EXPECT_EQ(got, want) << "on channel 0, in order, the end after the verdict";
    }
}

// Both commands end with ";": held in the pipe until the case is over, they
// reach the service in one read and are still two.
TEST_F(AudioCases, ReceiverPlaysTheSampleUntilTheVerdict) {
    act({"audio", "mode", "held"});
    board_item(kReceiver);
    ASSERT_NO_FATAL_FAILURE(wait_for_verdict_wait(1));
    ASSERT_TRUE(wait_until([&] { return row_has(screen(), 2, kWhite); }));
    save_screen("receiver");
    key(114);
    ASSERT_TRUE(result_is(kBoardFile, 12, 1));
    act({"audio", "mode", "running"});
    ASSERT_TRUE(wait_until([] { return simaudio::commands().size() >= 2; }));
    const auto cmds = simaudio::commands();
    EXPECT_EQ(simaudio::command_texts(),
              (std::vector<std::string>{"out_devices_test=1;test_stream_route=1;samplerate=44100;channels=2;"
                                        "filepath=/system/media/engtest_sample.pcm;",
                                        "out_devices_test=0;"}));
    EXPECT_EQ(cmds[0].ms, cmds[1].ms) << "read together";
    EXPECT_EQ(sim_state(simaudio::kModel, simaudio::kPlayback), "off");
    EXPECT_EQ(sim_state(simaudio::kModel, simaudio::kRefused), "") << "nothing refused";
}

// An audio service that does not read keeps neither the case nor its worker:
// each command is given up with a log line, the verdict counts.
TEST_F(AudioCases, ReceiverEndsWhenTheAudioServiceIsStalledOrStopped) {
    struct Row {
        const char* mode;
        const char* dropped;  // the log line of each command given up
        int key, verdict;
    };
    size_t waits = 0, results = 0;
    for (const Row& r : {Row{"stalled", "SendAudioTestCmd: pipe still full after ", 114, 1},
                         Row{"stopped", "SendAudioTestCmd: open /dev/pipe/mmi.audio.ctrl failed", 116, 2}}) {
        SCOPED_TRACE(r.mode);
        act({"audio", "mode", r.mode});
        board_item(kReceiver);
        ASSERT_NO_FATAL_FAILURE(wait_for_verdict_wait(++waits));
        key(r.key);
        EXPECT_EQ(logged_result(++results), r.verdict);
        EXPECT_EQ(count(r.dropped), 2u) << "the start and the stop";
    }
    EXPECT_TRUE(simaudio::commands().empty());
}

// A press, a release, a press: three changes of the headset key end the case
// with pass. Two keys share one state, and a key's own repeat is no change.
TEST_F(AudioCases, HeadsetPassesOnTheThirdKeyChange) {
    act({"headset", "plug", "mic"});
    board_item(kHeadset);
    ASSERT_TRUE(loop_received("AT+SPVLOOP=4,,,,,,4,4"));
    EXPECT_EQ(loops(), (std::vector<std::string>{"lte1 AT+SPVLOOP=1,2,8,2,3,0", "lte1 AT+SPVLOOP=4,,,,,,4,4"}));
    ASSERT_TRUE(wait_until([&] { return row_has(screen(), 5, kWhite); })) << "the key state row";
    save_screen("headset");
    struct Step {
        const char* what;
        int code, value;
        size_t changes;  // counted so far
    };
    const Step steps[] = {
        {"media key down", 226, 1, 1},
        {"end key down: still pressed", 107, 1, 1},
        {"end key up", 107, 0, 2},
        {"media key up: still released", 226, 0, 2},
        {"media key down", 226, 1, 3},
    };
    size_t events = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(result(kBoardFile, 13), 0) << "no verdict yet";
        act({"events", "headset", "EV_KEY", std::to_string(s.code), std::to_string(s.value), "EV_SYN", "SYN_REPORT", "0"});
        ASSERT_TRUE(logged("headset_check_thread: key " + std::to_string(s.code) + " value " + std::to_string(s.value)));
        ASSERT_TRUE(logged("headset_check_thread: key ", ++events));
        EXPECT_EQ(count(" of 3 changes"), s.changes);
    }
    EXPECT_TRUE(result_is(kBoardFile, 13, 1));
    EXPECT_TRUE(loop_received("AT+SPVLOOP=0,2,8,2,3,0")) << "the loop switched off by the worker";
}

TEST_F(AudioCases, HeadsetPulledBlocksThePassAndFails) {
    act({"headset", "plug", "nomic"});
    board_item(kHeadset);
    ASSERT_TRUE(loop_received("AT+SPVLOOP=4,,,,,,4,1")) << "without a microphone the main one listens";
    act({"key", "--device", "headset", "226"});  // press and release: two changes
    ASSERT_TRUE(logged("release, 2 of 3 changes"));
    act({"headset", "unplug"});
    ASSERT_TRUE(loop_received("AT+SPVLOOP=0,0,0,0,0,0"));
    ASSERT_TRUE(wait_until([&] { return row_has(screen(), 2, kRed); })) << "please insert headset!";
    save_screen("headset-pulled");
    const size_t keys = count("ui_handle_button: mmitest key=114");
    key(114);
    ASSERT_TRUE(logged("ui_handle_button: mmitest key=114", keys + 1));
    EXPECT_EQ(count("mmitest keyVD solved"), 0u) << "the pass key is blocked";
    key(116);
    EXPECT_TRUE(result_is(kBoardFile, 13, 2));
    EXPECT_TRUE(loop_received("AT+SPVLOOP=0,2,8,2,3,0"));
    EXPECT_EQ(loops(), (std::vector<std::string>{"lte1 AT+SPVLOOP=1,4,8,2,3,0", "lte1 AT+SPVLOOP=4,,,,,,4,1",
                                                 "lte1 AT+SPVLOOP=0,0,0,0,0,0", "lte1 AT+SPVLOOP=0,2,8,2,3,0"}));
}

TEST_F(AudioCases, FmPassesFromMinus105ToMinus1Dbm) {
    act({"headset", "plug", "mic"});
    struct Row {
        int dbm;
        int verdict;
        const char* shot;
    };
    size_t results = 0;
    for (const Row& r : {Row{-105, 1, "fm-pass"}, Row{-106, 2, "fm-fail"}, Row{0, 2, nullptr}, Row{-1, 1, nullptr}}) {
        SCOPED_TRACE(r.dbm);
        act({"fm", "stations", "980:" + std::to_string(r.dbm), "1017:-40"});
        const size_t requests = fm_requests().size();
        board_item(kFm);
        // The last line: "fm test pass" in green or "fm test fail" in red, for a second.
        sim::Picture p;
        ASSERT_TRUE(wait_until([&] {
            return row_has(p = screen(), 7, r.verdict == 1 ? kGreen : kRed) && at(p, 700, 1180) == kRed;
        })) << "above the buttons";
        EXPECT_TRUE(row_has(p, 4, kGreen)) << "the frequency";
        if (r.shot) save_screen(r.shot, &p);
        EXPECT_EQ(logged_result(++results), r.verdict);
        std::vector<std::string> got = fm_requests();
        got.erase(got.begin(), got.begin() + static_cast<long>(requests));
        EXPECT_EQ(got, (std::vector<std::string>{
                           "power_up 000101006b03 freq=875 -> 0",
                           "seek 0001010001046b03 up threshold=4 from=875 -> 980",
                           "tune 00010100d403 freq=980 -> 0",
                           "rssi -> " + std::to_string(-r.dbm * 10),
                           "power_down 00000000 -> 0",
                       }));
    }
    EXPECT_TRUE(result_is(kBoardFile, 18, 1)) << "the last run's verdict written";
    EXPECT_EQ(sim_state("fm", "power"), "0");
}

// Waiting for a headset, the FM case redraws its prompt at a pace, not as
// fast as it can; the pass key does nothing meanwhile.
TEST_F(AudioCases, FmWithoutHeadsetPacesItsPromptAndFailsOnTheOperatorsKey) {
    board_item(kFm);
    ASSERT_NO_FATAL_FAILURE(wait_for_verdict_wait(1));
    const size_t from = flips().size();
    ASSERT_TRUE(wait_until([&] { return flips().size() >= from + 6; }));
    const auto f = flips();
    for (size_t i = from + 1; i < from + 6; i++) {
        EXPECT_GE(f[i].ms - f[i - 1].ms, 100) << "flip " << i;
        EXPECT_LE(f[i].ms - f[i - 1].ms, 500) << "flip " << i;
    }
    EXPECT_TRUE(row_has(screen(), 2, kRed));
    save_screen("fm-no-headset");
    key(114);
    ASSERT_TRUE(logged("ui_handle_button: mmitest key=114", 1));
    key(116);
    EXPECT_TRUE(result_is(kBoardFile, 18, 2));
    EXPECT_TRUE(fm_requests().empty()) << "the radio was never switched on";
}

// A seek that finds nothing: the radio is powered down and closed before the
// case fails.
TEST_F(AudioCases, FmFailedSeekLeavesTheRadioOffAndClosed) {
    act({"headset", "plug", "mic"});
    act({"state", "fm", "stations", ""});
    board_item(kFm);
    sim::Picture p;
    ASSERT_TRUE(wait_until([&] { return row_has(p = screen(), 3, kRed) && at(p, 700, 1180) == kRed; }))
        << "fm test fail, above the buttons";
    save_screen("fm-seek-fail", &p);
    EXPECT_TRUE(result_is(kBoardFile, 18, 2));
    EXPECT_EQ(fm_requests(), (std::vector<std::string>{"power_up 000101006b03 freq=875 -> 0",
                                                       "seek 0001010001046b03 up threshold=4 from=875 -> -110",
                                                       "power_down 00000000 -> 0"}));
    EXPECT_EQ(sim_state("fm", "power"), "0");
    // No descriptor of linecheck's (the process that flips the screen) names the radio.
    const std::string fds = "/proc/" + std::to_string(flips().back().pid) + "/fd";
    DIR* d = opendir(fds.c_str());
    ASSERT_NE(d, nullptr);
    int open_fm = 0;
    while (const dirent* e = readdir(d)) {
        char target[4096];
        const ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == root.at("/dev/fm")) open_fm++;
    }
    closedir(d);
    EXPECT_EQ(open_fm, 0);
}

// The board run walks the audio cases in table order; the retest runs the
// one that failed again.
TEST_F(AudioCases, BoardAutoTestRunsThemAndRetestsTheFailedOne) {
    act({"headset", "plug", "mic"});
    choose(1, 0);  // board auto test
    ASSERT_NO_FATAL_FAILURE(wait_for_verdict_wait(1));
    key(114);  // mainloop
    ASSERT_NO_FATAL_FAILURE(wait_for_verdict_wait(2));
    key(116);  // assisloop
    ASSERT_NO_FATAL_FAILURE(wait_for_verdict_wait(3));
    key(114);  // receiver
    ASSERT_TRUE(logged("headset_check_thread: headset state 1"));
    act({"key", "--device", "headset", "226"});
    act({"key", "--device", "headset", "226"});  // the third change ends the headset case
    ASSERT_TRUE(logged("fm_start: fm freq=914 rssi=750 signal=-75 dBm")) << "the first station from 87.5 MHz";
    ASSERT_NO_FATAL_FAILURE(wait_for_verdict_wait(6));  // the retest question
    touch(360, 1200);                                   // "test fail": the failed cases again
    ASSERT_TRUE(logged("mmitest select menu = <> assisloop test>", 2));
    ASSERT_NO_FATAL_FAILURE(wait_for_verdict_wait(7));
    key(114);
    for (auto [id, want] : {std::pair{9, 1}, {10, 1}, {12, 1}, {13, 1}, {18, 1}})
        EXPECT_TRUE(result_is(kBoardFile, id, want)) << "id " << id;
    std::vector<std::string> order;
    const std::string l = log();
    for (size_t at = l.find("mmitest Do id="); at != std::string::npos; at = l.find("mmitest Do id=", at + 1))
        order.push_back(l.substr(at + 14, l.find('\\', at) - at - 14));
    EXPECT_EQ(order, (std::vector<std::string>{"9", "10", "12", "13", "18"}));
}

}  // namespace
