// The SIM card, telephony and RF calibration cases as an operator runs them:
// linecheck and the modem booted on a simulated phone, driven with devsim key
// and touch, judged by the result files, what the modem received, the log and
// the screen.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "board_file.h"
#include "case_phone.h"
#include "modem_state.h"
#include "screenshot.h"
#include "sim/model.h"
#include "testsupport/phone.h"
#include "testsupport/testsupport.h"

namespace {

using case_phone::kBoardFile;
using case_phone::kGreen;
using case_phone::kPhoneFile;
using case_phone::kRed;
using case_phone::kWhite;
using case_phone::Rgb;
using testsupport::wait_until;

class TelephonyOnPhone : public case_phone::ModemCasePhone {
protected:
    // What the modem received on one channel ("lte2"), in order.
    std::vector<std::string> received(const std::string& channel) const {
        std::string all;
        sim::state_get(simmodem::kModel, simmodem::kReceived, &all);
        std::vector<std::string> out;
        std::istringstream in(all);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(channel + " ", 0) == 0) out.push_back(line.substr(channel.size() + 1));
        return out;
    }

    // Whether linecheck holds the pseudo-terminal behind a channel node open.
    bool holds_channel(const std::string& node) const {
        char pts[PATH_MAX];
        const ssize_t n = readlink(root.at(node).c_str(), pts, sizeof pts - 1);
        if (n <= 0) return false;
        pts[n] = '\0';
        int pid = 0;
        for (const std::string& m : testsupport::stored_messages("init")) {
            const std::string head = "starting service 'linecheck' (pid ";
            if (m.rfind(head, 0) == 0) pid = atoi(m.c_str() + head.size());
        }
        std::error_code ec;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
            if (std::filesystem::read_symlink(fd.path(), ec) == pts) return true;
        return false;
    }
};

TEST_F(TelephonyOnPhone, SimCasePassesWithEverySlotReadyAndFailsWithOneNotReadyOrSilent) {
    ASSERT_NO_FATAL_FAILURE(boot());
    run_case(2, 14);  // board single test item, "> test simcard"
    // Its last screen stays for a second after the verdict, before the menu comes back.
    sim::Picture p;
    ASSERT_TRUE(wait_until([&] { return row_has(p = screen(), 12, kGreen); })) << "test success!";
    ASSERT_TRUE(result_is(kBoardFile, 15, 1)) << "both slots ready: the worker's pass";
    EXPECT_TRUE(logged("sim_check_thread: mmitest 2 of 2 sim cards ready"));
    EXPECT_TRUE(row_has(p, 4, kWhite)) << "detect result";
    EXPECT_TRUE(row_has(p, 6, kWhite) && row_has(p, 7, kGreen)) << "detect sim1, success";
    EXPECT_TRUE(row_has(p, 9, kWhite) && row_has(p, 10, kGreen)) << "detect sim2, success";
    save_screen("simcard-pass", &p);

    act({"state", "modem", "sim2", "absent"});
    ASSERT_TRUE(logged("mmitest uishow menu_change", 3));
    key(115);  // the same item again
    ASSERT_TRUE(wait_until([&] { return row_has(p = screen(), 12, kRed); })) << "test fail!";
    EXPECT_TRUE(row_has(p, 7, kGreen) && row_has(p, 10, kRed));
    ASSERT_TRUE(result_is(kBoardFile, 15, 2)) << "the second slot not ready";
    EXPECT_TRUE(logged("sim_check_thread: mmitest get sim1, state=1"));
    save_screen("simcard-fail", &p);

    // The first slot's channel says nothing: its exchange times out, the slot fails.
    act({"state", "modem", "sim2", "ready"});
    act({"modem", "reply", "lte1", "AT+EUICC?", ""});
    ASSERT_TRUE(logged("mmitest uishow menu_change", 4));
    key(115);
    ASSERT_TRUE(logged("sim_check_thread: mmitest 1 of 2 sim cards ready", 2)) << "the second run said so once";
    EXPECT_TRUE(logged("sim_check_thread: mmitest get sim0, state=-1"));
    EXPECT_EQ(result(kBoardFile, 15), 2);
    for (const char* channel : {"lte1", "lte4"}) {
        const auto got = received(channel);
        EXPECT_EQ(std::count(got.begin(), got.end(), "AT+EUICC?"), 3) << channel << ": one question a run";
    }
}

TEST_F(TelephonyOnPhone, TelephonyCallsSwitchesTheRadioOnAndHangsUp) {
    ASSERT_NO_FATAL_FAILURE(boot());
    run_case(4, 0);  // sampling items, "> test tel"
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key"));
    const std::vector<std::string> call = {"AT+SFUN=2", "AT+SFUN=4", "ATD112@1,#;", "AT+SSAM=1"};
    EXPECT_EQ(received("lte2"), call);
    EXPECT_TRUE(holds_channel("/dev/stty_lte2")) << "the call's channel is open while it lasts";
    sim::Picture p;
    ASSERT_TRUE(wait_until([&] { return at(p = screen(), 80, 1180) == kGreen; })) << "the success button";
    EXPECT_TRUE(row_has(p, 2, kGreen) && row_has(p, 3, kGreen) && row_has(p, 4, kGreen));
    save_screen("tel-dialed", &p);
    key(114);
    ASSERT_TRUE(result_is(kPhoneFile, 26, 1)) << "the operator heard the call";
    std::vector<std::string> all = call;
    all.insert(all.end(), {"ATH", "AT"});
    EXPECT_TRUE(wait_until([&] { return received("lte2") == all; }));
    EXPECT_FALSE(holds_channel("/dev/stty_lte2"));

    ASSERT_TRUE(logged("mmitest uishow menu_change", 3));
    key(115);
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", 2));
    key(116);
    EXPECT_TRUE(result_is(kPhoneFile, 26, 2)) << "the operator's fail";
    EXPECT_EQ(result(kBoardFile, 26), 0) << "the sampling items' verdicts are the phone's";
    EXPECT_TRUE(wait_until([&] { return received("lte2").size() == 2 * all.size(); })) << "hung up again";
}

TEST_F(TelephonyOnPhone, TelephonyWithoutRadioClosesItsChannelAndRecordsNothing) {
    act({"modem", "reply", "lte2", "AT+SFUN=4", "\\r\\nERROR\\r\\n"});
    ASSERT_NO_FATAL_FAILURE(boot());
    run_case(4, 0);
    sim::Picture p;
    ASSERT_TRUE(wait_until([&] { return row_has(p = screen(), 4, kRed); })) << "the protocol stack's failure, for a second";
    save_screen("tel-no-radio", &p);
    ASSERT_TRUE(logged("show_suggestion_test_menu: mmitest result=-1"));
    EXPECT_EQ(received("lte2"), (std::vector<std::string>{"AT+SFUN=2", "AT+SFUN=4"})) << "no call";
    EXPECT_FALSE(holds_channel("/dev/stty_lte2"));
    EXPECT_EQ(result(kPhoneFile, 26), 0);
    EXPECT_EQ(count("ui_handle_button: mmitest waite key"), 0u);
}

TEST_F(TelephonyOnPhone, CalibrationScreenPagesThroughALongBandList) {
    // 40 WCDMA bands, every seventh not calibrated.
    std::string bands = "\\r\\n";
    for (int i = 0; i < 40; i++)
        bands += "BIT" + std::to_string(i) + ":BAND" + std::to_string(i + 1) + (i % 7 == 3 ? " Not calibrated " : " Pass ");
    act({"modem", "reply", "*", "AT+SGMR=1,0,3,1", bands + "\\r\\n\\r\\nOK\\r\\n"});
    ASSERT_NO_FATAL_FAILURE(boot());
    run_case(5, 0);  // phone info, "> RF CALI test"
    // The GSM bits end with the MMI Test flag, which is not shown.
    ASSERT_TRUE(logged("cali_draw_page: mmitest GSM page: 4 entries from 0 of 5"));
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key"));
    sim::Picture p;
    ASSERT_TRUE(wait_until([&] { return at(p = screen(), 360, 1180) == (Rgb{0, 0, 255}); })) << "the Next button";
    EXPECT_TRUE(row_has(p, 4, kGreen) && row_has(p, 5, kRed) && !row_has(p, 6, kGreen) && !row_has(p, 6, kRed));
    save_screen("cali-gsm", &p);

    key(114);  // volume down: the next page
    ASSERT_TRUE(logged("cali_draw_page: mmitest WCDMA page: 29 entries from 0 of 40"));
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", 2));
    ASSERT_TRUE(wait_until([&] { return row_has(p = screen(), 30, kGreen); })) << "the 29th band on row 30";
    EXPECT_TRUE(row_has(p, 5, kRed) && row_has(p, 12, kRed) && row_has(p, 6, kGreen));
    save_screen("cali-wcdma", &p);

    touch(360, 1200);  // "Next"
    ASSERT_TRUE(logged("cali_draw_page: mmitest WCDMA page: 11 entries from 29 of 40"));
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", 3));  // a key before the wait is flushed
    key(114);
    ASSERT_TRUE(logged("cali_draw_page: mmitest LTE page: 5 entries from 0 of 5"));
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", 4));
    ASSERT_TRUE(wait_until([&] { return row_has(p = screen(), 6, kRed); })) << "BAND40 not calibrated";
    save_screen("cali-lte", &p);
    key(114);
    ASSERT_TRUE(logged("cali_draw_page: mmitest GSM page: 4 entries from 0 of 5", 2)) << "round to GSM again";
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", 5));
    key(116);  // power: leaves the screen
    EXPECT_TRUE(logged("show_phone_info_menu: mmitest result=0"));
    EXPECT_TRUE(logged("mmitest uishow menu_change", 3)) << "the phone info menu again";
    EXPECT_EQ(count("cali_draw_page: "), 5u);
}

// The board run calls from its list and judges the SIMs in the background,
// from the SIM pre-test, instead of running the SIM case.
TEST_F(TelephonyOnPhone, TheBoardRunCallsAndJudgesTheSimsInTheBackground) {
    root.write("/system/etc/PCBA.conf", board_file_enabling({15, 26}));
    ASSERT_NO_FATAL_FAILURE(boot());
    choose(1, 0);  // board auto test
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key"));
    EXPECT_TRUE(logged("PCBA_auto_all_test: mmitest break, id=15"));
    EXPECT_TRUE(logged("PCBA_auto_all_test: mmitest Do id=26"));
    key(114);  // the call heard
    ASSERT_TRUE(logged("ui_handle_button: mmitest waite key", 2)) << "the retest question";
    key(116);  // back: no retest
    ASSERT_TRUE(result_is(kBoardFile, 26, 1));
    EXPECT_EQ(result(kBoardFile, 15), 1) << "both SIMs ready";
    EXPECT_EQ(count("test_sim_pretest: mmitest get sim"), 2u);
    EXPECT_EQ(count("sim_check_thread: "), 0u) << "the SIM case itself is no run item";
    EXPECT_EQ(received("lte2"), (std::vector<std::string>{"AT+SFUN=2", "AT+SFUN=4", "ATD112@1,#;", "AT+SSAM=1", "ATH", "AT"}));
}

}  // namespace
