// Menus, automatic runs and reports in-process: a simulated framebuffer (the
// test links the simulator's preload library), keys from a script, handlers
// of the test's own for the runs; the names that begin the log lines.
#include <cutils/properties.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "linecheck/cases.h"
#include "board_file.h"
#include "common/unique_fd.h"
#include "fake_modem.h"
#include "linecheck/config.h"
#include "linecheck/modem.h"
#include "linecheck/result.h"
#include "linecheck/startup.h"
#include "modem_internal.h"
#include "testsupport/testsupport.h"
#include "toolkit/fb.h"
#include "toolkit/ui.h"

namespace {

using testsupport::wait_until;

// Keys of the menus, in order; once they are used up, Power leaves every submenu.
std::deque<int> script;
void script_flush() {}
int script_wait(const struct timespec*) {
    if (script.empty()) return KEY_POWER;
    const int key = script.front();
    script.pop_front();
    return key;
}
const ui_key_source kScript = {script_flush, script_wait};

// Only the newest LogCapture receives records, and none once it is gone: a test
// that opens one of its own reads that one.

// Handlers of the test: each records its call and the verdict the test gave its id.
std::vector<int> calls;
std::map<int, std::vector<int>> verdicts;  // id -> verdict of each call, in order
std::vector<int> running_seen;             // auto_test_running at each call

template <int Id>
int fake_case() {
    calls.push_back(Id);
    running_seen.push_back(auto_test_running);
    std::vector<int>& v = verdicts[Id];
    const int verdict = v.empty() ? 1 : v.front();
    if (!v.empty()) v.erase(v.begin());
    set_case_result(Id, verdict);
    return verdict;
}

class Menus : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("DEVSIM_TIME_SCALE", "100", 1);
        root_.write("/sim/fb/xres", "720");
        root_.write("/sim/fb/yres", "1280");
        root_.write("/sim/fb/bits_per_pixel", "32");
        root_.write("/dev/graphics/fb0", "");
        root_.write("/productinfo/.keep", "");
        ui_init();
        ui_set_text_visible(1);
        ui_set_key_source(&kScript);
        script.clear();
        calls.clear();
        verdicts.clear();
        running_seen.clear();
        menu_change = 0;
        page_shown = 0;
        memset(pcba_result_buf, 0, sizeof(pcba_result_buf));
        memset(phone_result_buf, 0, sizeof(phone_result_buf));
    }
    void TearDown() override {
        ui_set_key_source(nullptr);
        ui_flush_keys();
        auto_test_running = 0;
        fb_exit();
        unsetenv("DEVSIM_TIME_SCALE");
    }
    // A board file enabling the given ids, and result files made from it.
    void configure(const std::vector<int>& enabled) {
        root_.write("/system/etc/PCBA.conf", board_file_enabling(enabled));
        ASSERT_EQ(parse_config(), 0);
        ASSERT_EQ(test_result_mkdir(), 0);
        ASSERT_EQ(read_bin(), 0);
    }
    static std::vector<int> all_cases() {
        std::vector<int> ids;
        for (const mmi_case& c : report_table) ids.push_back(c.id);
        return ids;
    }
    // Messages of the log that begin with `prefix`, the prefix taken off.
    std::vector<std::string> lines(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& m : log_.messages("FACTORY"))
            if (m.rfind(prefix, 0) == 0) out.push_back(m.substr(prefix.size()));
        return out;
    }
    size_t count_of(const std::string& text) const {
        const auto msgs = log_.messages("FACTORY");
        return static_cast<size_t>(std::count_if(
            msgs.begin(), msgs.end(), [&](const std::string& m) { return m.find(text) != std::string::npos; }));
    }
    // Runs `run` while a worker answers the verdict wait after the run with `key`.
    void answering_the_prompt(int key, const std::function<void()>& run) {
        std::thread worker([&] {
            if (wait_until([&] { return count_of("ui_handle_button: mmitest waite key\n") == 1; })) ui_queue_key(key);
        });
        run();
        worker.join();
    }

    testsupport::TempDeviceRoot root_;
    testsupport::LogCapture log_;
};

// A row the menus offer but cannot run would choose nothing: every row of
// every table has its handler.
TEST(CaseTables, EveryRowHasItsHandler) {
    struct Table {
        const char* name;
        const mmi_case* rows;
        size_t count;
    };
    const Table tables[] = {
        {"case_table", case_table, std::size(case_table)},
        {"auto_case_table", auto_case_table, std::size(auto_case_table)},
        {"multi_case_table", multi_case_table, std::size(multi_case_table)},
        {"sampling_case_table", sampling_case_table, std::size(sampling_case_table)},
        {"phone_info_table", phone_info_table, std::size(phone_info_table)},
        {"root_menu_table", root_menu_table, std::size(root_menu_table)},
        {"report_table", report_table, std::size(report_table)},
    };
    for (const Table& t : tables)
        for (size_t i = 0; i < t.count; i++) EXPECT_NE(t.rows[i].func, nullptr) << t.name << " row " << i << " " << t.rows[i].title;
}

TEST_F(Menus, SingleItemMenusOfferTheEnabledRows) {
    struct Case {
        const char* name;
        std::vector<int> enabled;
        int (*menu)();
        std::vector<std::string> first_items;
        size_t count;
    };
    const Case cases[] = {
        {"board menu: never the LCD row", all_cases(), show_pcba_test_menu, {"> test tp", "> Muti-touch test"}, 25},
        {"phone menu: the LCD row first", all_cases(), show_phone_test_menu, {"> test lcd", "> test tp"}, 26},
        {"menus enable the vibrator row by id 4", {4}, show_phone_test_menu, {"> vibrator & backlight"}, 1},
        {"id 5 does not enable it in the menus", {5}, show_phone_test_menu, {}, 0},
        {"sampling items", all_cases(), show_suggestion_test_menu, {"> test tel", "> test otg"}, 2},
        {"nothing enabled", {}, show_pcba_test_menu, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        configure(c.enabled);
        script = {KEY_POWER};
        EXPECT_EQ(c.menu(), 0);
        std::vector<std::string> items;
        for (const std::string& m : log.messages("FACTORY"))
            if (m.find("_test_menu: mmitest items[") != std::string::npos)
                items.push_back(m.substr(m.find("]=") + 2, m.find(",pmenu") - m.find("]=") - 2));
        EXPECT_EQ(items.size(), c.count);
        items.resize(std::min(items.size(), c.first_items.size()));
        EXPECT_EQ(items, c.first_items);
    }
}

TEST_F(Menus, AChoiceThatEndsWithoutVerdictRecordsNothingAndWritesTheFiles) {
    configure(all_cases());
    script = {2};  // touch the second row: "> test otg", on a phone without OTG support
    EXPECT_EQ(show_suggestion_test_menu(), 0);
    EXPECT_EQ(count_of("show_suggestion_test_menu: mmitest select menu = <> test otg> consume time"), 1u);
    EXPECT_EQ(count_of("show_suggestion_test_menu: mmitest result=0\n"), 1u) << "the case ran and ended with back";
    EXPECT_EQ(count_of("otg_check_thread: mmitest otg is not supported"), 1u);
    EXPECT_EQ(lines("write_bin: "), (std::vector<std::string>{"/productinfo/wholephonetest.txt pcba_phone = 2,len = 256\n",
                                                             "/productinfo/PCBAtest.txt pcba_phone = 2,len = 256\n"}));
    EXPECT_EQ(phone_result_buf[4 * 25 + 3], RESULT_NOT_TEST);
}

TEST_F(Menus, AChoiceOnPageTwoComesBackToPageTwo) {
    configure(all_cases());
    script = {UI_KEY_VIRTUAL_NEXT, 1};  // page 2, its first row: item 13
    EXPECT_EQ(show_phone_test_menu(), 0);
    EXPECT_EQ(count_of("ui_show_menu: mmitest uishow chosen_item = 13\n"), 1u);
    const auto shown = lines("ui_show_menu: mmitest uishow ");
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], "menu_change=0,page_shown=0\n");
    EXPECT_EQ(shown[2], "menu_change=2,page_shown=1\n") << "shown again from page 2";
}

TEST_F(Menus, AnAbortedRunWritesWhatWasGathered) {
    for (int abort_key : {4, 5}) {
        SCOPED_TRACE(abort_key);
        configure({1, 3, 6});
        calls.clear();
        verdicts = {{1, {2}}, {3, {abort_key}}};
        const mmi_case rows[] = {{1, "> one", fake_case<1>}, {3, "> three", fake_case<3>}, {6, "> six", fake_case<6>}};
        const mmi_case* list[] = {&rows[0], &rows[1], &rows[2]};
        const size_t closed = count_of("gpsClose: mmitest gps closed\n");
        EXPECT_EQ(automatic_run(1, list, 3), 0);
        EXPECT_EQ(calls, (std::vector<int>{1, 3}));
        EXPECT_EQ(auto_test_running, 0);
        EXPECT_EQ(root_.read(PCBA_RESULT_FILE)[4 * 1 + 3], RESULT_FAIL);
        EXPECT_EQ(count_of("mmitest waite key"), 0u) << "no retest prompt";
        EXPECT_EQ(count_of("gpsClose: mmitest gps closed\n"), closed + 1) << "the aborted run leaves no GPS running";
    }
}

TEST_F(Menus, RetestRunsTheFailedCasesInRunOrder) {
    configure({1, 3, 6, 14});
    // id 14 is a background item: skipped in the run, walked by the retest.
    pcba_phone = 0;
    set_case_result(14, RESULT_FAIL);
    verdicts = {{1, {2, 1}}, {3, {1}}, {6, {2, 2}}, {14, {1}}};
    const mmi_case rows[] = {{1, "> one", fake_case<1>},
                             {14, "> fourteen", fake_case<14>},
                             {3, "> three", fake_case<3>},
                             {6, "> six", fake_case<6>}};
    const mmi_case* list[] = {&rows[0], &rows[1], &rows[2], &rows[3]};
    answering_the_prompt(UI_KEY_VIRTUAL_NEXT, [&] { EXPECT_EQ(automatic_run(0, list, 4), 0); });
    EXPECT_EQ(calls, (std::vector<int>{1, 3, 6, 1, 14, 6}));
    EXPECT_EQ(running_seen, (std::vector<int>{1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(auto_test_running, 0);
    EXPECT_EQ(count_of("mmitest break, id=14\n"), 1u);
    EXPECT_EQ(count_of("mmitest Do, id=6\n"), 1u);
    EXPECT_EQ(count_of("auto_all_test: mmitest retest fail cases!\n"), 1u);
    const std::string phone = root_.read(PHONE_RESULT_FILE);
    EXPECT_EQ(phone[4 * 1 + 3], RESULT_SUCCESS);
    EXPECT_EQ(phone[4 * 6 + 3], RESULT_FAIL);
    EXPECT_EQ(phone[255], RESULT_FAIL);
}

TEST_F(Menus, BackAtThePromptSkipsTheRetest) {
    configure({1, 3});
    verdicts = {{1, {2}}};
    const mmi_case rows[] = {{1, "> one", fake_case<1>}, {3, "> three", fake_case<3>}};
    const mmi_case* list[] = {&rows[0], &rows[1]};
    answering_the_prompt(UI_KEY_VIRTUAL_FAIL, [&] { EXPECT_EQ(automatic_run(1, list, 2), 0); });
    EXPECT_EQ(calls, (std::vector<int>{1, 3}));
    EXPECT_EQ(root_.read(PCBA_RESULT_FILE)[4 * 1 + 3], RESULT_FAIL);
}

TEST_F(Menus, RetestStopsAtAnAbort) {
    pcba_phone = 1;
    set_case_result(1, RESULT_FAIL);
    set_case_result(3, RESULT_FAIL);
    verdicts = {{1, {5}}};
    const mmi_case rows[] = {{1, "> one", fake_case<1>}, {3, "> three", fake_case<3>}};
    const mmi_case* list[] = {&rows[0], &rows[1]};
    EXPECT_EQ(retest_fail_cases(list, 2), 0);
    EXPECT_EQ(calls, (std::vector<int>{1}));
    EXPECT_EQ(auto_test_running, 0);
}

TEST_F(Menus, AutomaticRunsWalkTheEnabledRowsOfTheirTable) {
    struct Case {
        const char* name;
        std::vector<int> enabled;
        int (*run)();
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {"runs enable the vibrator row by id 5", {5}, auto_all_test, {"> vibrator & backlight"}},
        {"id 4 does not enable it in the runs", {4}, auto_all_test, {}},
        {"the board run leaves out the LCD row", {0, 1}, PCBA_auto_all_test, {"> test tp"}},
        {"the phone run has it", {0, 1}, auto_all_test, {"> test lcd", "> test tp"}},
        {"EMMC and RTC are no run items", {24, 45, 44}, auto_all_test, {"> test led"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        configure(c.enabled);
        // Every verdict wait (the cases' own and the retest question) is answered with power: fail, no retest.
        std::atomic<bool> returned{false};
        std::thread worker([&] {
            for (long answered = 0; !returned;) {
                const auto m = log.messages("FACTORY");
                const long waits = std::count(m.begin(), m.end(), "ui_handle_button: mmitest waite key\n");
                if (waits > answered) ui_queue_key(KEY_POWER);
                answered = waits;
                usleep(10 * 1000);
            }
        });
        EXPECT_EQ(c.run(), 0);
        returned = true;
        worker.join();
        std::vector<std::string> listed;
        for (const std::string& m : log.messages("FACTORY"))
            if (m.find("auto_all_test: mmitest pmenu[") != std::string::npos) listed.push_back(m.substr(m.find("=") + 1, m.size() - m.find("=") - 2));
        EXPECT_EQ(listed, c.listed);
    }
}

TEST_F(Menus, ReportsShowTheStoredResults) {
    configure({1, 2, 3, 4, 25, 26});
    phone_result_buf[4 * 1 + 3] = RESULT_SUCCESS;
    phone_result_buf[4 * 2 + 3] = RESULT_FAIL;
    phone_result_buf[4 * 3 + 3] = RESULT_NOT_SUPPORT;
    phone_result_buf[4 * 4 + 3] = 7;
    phone_result_buf[4 * 26 + 3] = RESULT_SUCCESS;
    pcba_result_buf[4 * 1 + 3] = RESULT_FAIL;
    script = {KEY_POWER};
    EXPECT_EQ(show_phone_test_result(), 0);
    EXPECT_EQ(lines("show_phone_test_result: mmitest "),
              (std::vector<std::string>{"<0>-test tp:success\n", "<1>-Muti-touch test:fail\n", "<2>-test vibrator:not test\n",
                                        "<3>-test key:not support\n"}));
    EXPECT_EQ(pcba_phone, 0);

    testsupport::LogCapture board;
    script = {KEY_POWER};
    EXPECT_EQ(show_pcba_test_result(), 0);
    EXPECT_EQ(pcba_phone, 1);
    const auto board_lines = board.messages("FACTORY");
    EXPECT_EQ(std::count(board_lines.begin(), board_lines.end(), "show_pcba_test_result: mmitest <0>-test tp:fail\n"), 1);

    testsupport::LogCapture sampling;
    script = {2};  // choose "test otg": runs its row, writes both files, shows the report again
    EXPECT_EQ(show_suggestion_test_result(), 0);
    std::vector<std::string> shown;
    for (const std::string& m : sampling.messages("FACTORY"))
        if (m.rfind("show_suggestion_test_result: mmitest <", 0) == 0 && m.find(">-") != std::string::npos)
            shown.push_back(m.substr(37));
    EXPECT_EQ(shown, (std::vector<std::string>{"<0>-test tel:success\n", "<1>-test otg:not test\n", "<0>-test tel:success\n",
                                               "<1>-test otg:not test\n"}));
    EXPECT_EQ(root_.read(PHONE_RESULT_FILE)[4 * 26 + 3], RESULT_SUCCESS);
    EXPECT_EQ(root_.read(PCBA_RESULT_FILE)[4 * 1 + 3], RESULT_FAIL);
}

// The ways out end the process (the reboot stand-in exits): each runs in a child.
int in_child(int (*leave)()) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) _exit(leave() == -1 ? 3 : 4);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LeavingTheProgram, RebootPowerOffAndFactoryReset) {
    struct Case {
        const char* name;
        int (*leave)();
        const char* request;
    };
    const Case cases[] = {
        {"reboot", phone_reboot, "restart2 normal\n"},
        {"power-off", show_phone_poweroff, "poweroff normal\n"},
        {"factory reset", phone_shutdown, "restart2 recovery\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDeviceRoot root;
        root.write("/cache/recovery/command", std::string(100, 'x'));  // an older, longer command
        EXPECT_EQ(in_child(c.leave), 0);
        EXPECT_EQ(root.read("/sim/reboot"), c.request);
    }
    testsupport::TempDeviceRoot root;
    root.write("/cache/.keep", "");
    ASSERT_EQ(in_child(phone_shutdown), 0);
    const std::string command = root.read("/cache/recovery/command");
    EXPECT_EQ(command, std::string("--wipe_data\n--locale=en_US\0--reason=wipe_data_via_recovery\n\0", 60));
    EXPECT_EQ(std::count(command.begin(), command.end(), '\0'), 2);
}

TEST(LeavingTheProgram, FactoryResetWithoutItsDirectoryStaysInTheMenu) {
    testsupport::TempDeviceRoot root;  // no /cache
    testsupport::LogCapture log;
    EXPECT_EQ(phone_shutdown(), -1);
    EXPECT_EQ(access(root.at("/sim/reboot").c_str(), F_OK), -1);
    const auto msgs = log.messages("FACTORY");
    EXPECT_TRUE(std::any_of(msgs.begin(), msgs.end(), [](const std::string& m) {
        return m.rfind("phone_shutdown: open /cache/recovery/command failed[2][", 0) == 0;
    }));
}

// ---- the names that begin the log lines ----
//
// The function names that begin the log lines of the start-up, modem, run and
// report paths. Line tools select by them, so each text carries the name of
// the function that does its step, also where a helper logs it for that
// function. Each path runs in-process (the menus' fixture, a modem answering
// from a reply table) and every message that holds one of its texts must
// begin with the expected name.

// The exchange's readiness wait: `interrupts` waits fail with EINTR first,
// the others last a tenth of the time asked for.
int interrupts;
int quick_select(int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* tv) {
    if (interrupts > 0) {
        interrupts--;
        errno = EINTR;
        return -1;
    }
    struct timeval quick = {0, tv->tv_sec * 100000};
    return select(n, r, w, e, &quick);
}

// Commands of the exchange paths: one the modem never answers, one it stops
// answering halfway, one whose reply is longer than the buffer given.
const char kExchangeTable[] =
    "*  AT+SILENT  {silent}\n"
    "*  AT+HALF    \\r\\n+HALF: 1\\r\\n\n"
    "*  AT+LONG    \\r\\n123456\\r\\nOK\\r\\n\n"
    "*  AT+EUICC?  \\r\\n+EUICC: 0,1\\r\\n\\r\\nOK\\r\\n\n";

struct Expect {
    const char* function;  // the name the line begins with
    const char* text;      // a text of the line, behind the name
};

struct PathCase {
    const char* path;
    std::function<void()> run;
    std::vector<Expect> lines;
};

// The fixture of the menus, and a modem whose waits are quick.
class LogPrefixes : public Menus {
protected:
    void SetUp() override {
        Menus::SetUp();
        modem_reset();
        at_select = quick_select;
    }
    void TearDown() override {
        at_select = select;
        modem_reset();
        Menus::TearDown();
    }
    // Runs `run`, answering the `wait`-th verdict wait it begins with `key`.
    void answering(size_t wait, int key, const std::function<void()>& run) {
        std::thread operator_key([&] {
            if (wait_until([&] { return waits() >= wait; })) ui_queue_key(key);
        });
        run();
        operator_key.join();
    }
    size_t waits() const {
        const auto m = path_log_->messages("FACTORY");
        return static_cast<size_t>(std::count(m.begin(), m.end(), "ui_handle_button: mmitest waite key\n"));
    }
    // Modem start-up over the reply table's modem on two channels of a kind.
    static void start_up(const char* lte) {
        testsupport::TempDeviceRoot root;
        ASSERT_EQ(property_set("persist.modem.l.enable", lte), 0);
        ASSERT_EQ(property_set("ro.modem.l.count", "2"), 0);
        ASSERT_EQ(property_set("ro.modem.w.count", "2"), 0);
        FakeModem modem(root, kTable);
        modem.link_all();
        at_select = select;  // the modem answers: its full wait, however loaded the machine
        modem_init_func(nullptr);
        at_select = quick_select;
        modem_reset();
    }
    // The failing exchanges of modem_send_at or tel_send_at on a channel of
    // the reply table's modem.
    static void failing_exchanges(int (*send)(int, const char*, char*, int, int)) {
        testsupport::TempDeviceRoot root;
        FakeModem modem(root, kExchangeTable);
        modem.link("lte1");
        unique_fd channel(open(root.at("/dev/stty_lte1").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_TRUE(channel.ok());
        char reply[16];
        interrupts = 1;
        EXPECT_EQ(send(channel.get(), "AT+SILENT", nullptr, 0, 1), -1);  // interrupted, then no reply
        EXPECT_EQ(send(channel.get(), "AT+HALF", reply, sizeof reply, 1), -1);  // silence mid-reply
        at_select = select;  // the modem answers this one: its full wait, however loaded the machine
        EXPECT_EQ(send(channel.get(), "AT+LONG", reply, 5, 0), -1);
        at_select = quick_select;
        unique_fd read_only(open("/dev/null", O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(send(read_only.get(), "AT", nullptr, 0, 0), -1);
        modem_reset();
    }

    const testsupport::LogCapture* path_log_ = nullptr;
};

TEST_F(LogPrefixes, EachTextBeginsWithTheNameOfTheFunctionThatLogsIt) {
    const PathCase cases[] = {
        {"boot command line",
         [&] {
             factrory_parse_cmdline();  // no /proc/cmdline
             root_.write("/proc/cmdline", "console=ttyS1\n");
             factrory_parse_cmdline();
         },
         {{"factrory_parse_cmdline", "/proc/cmdline open error"},
          {"factrory_parse_cmdline", "cmdline 'modem=' is not exist"}}},
        {"results loaded at start",
         [&] {
             root_.write(PHONE_RESULT_FILE, std::string(100, '\0'));
             unlink(root_.at(PCBA_RESULT_FILE).c_str());
             read_bin();
         },
         {{"read_bin", "mmitest open /productinfo/PCBAtest.txt failed"},
          {"read_bin", "read /productinfo/wholephonetest.txt failed,len = 100"}}},
        {"modem start-up, LTE", [] { start_up("1"); },
         {{"modem_init_func", "mmitest get ro.modem.l.count = 2"},
          {"modem_init_func", "open /dev/stty_lte1 = "},
          {"modem_init_func", "open /dev/stty_lte4 = "},
          {"modem_init_func", "get modem version["},
          {"modem_init_func", "get cali info["},
          {"modem_init_func", "get cali info1["},
          {"modem_init_func", "get cali info2["},
          {"modem_init_func", "get imei["},
          {"modem_send_at", ">>>> at_cmd: AT+CGSN"},
          {"modem_send_at", "<<<< at_rsp: "}}},
        {"modem start-up, SIM cards switched on", [] { start_up("0"); },
         {{"modem_init_func", "open /dev/stty_w4 = "},
          {"modem_init_func", "get imei["},
          {"modem_init_func", "AT+SFUN=2 open sim card 1 failed"}}},
        {"modem_send_at that fails", [] { failing_exchanges(modem_send_at); },
         {{"modem_send_at", "mmitest select err "},
          {"modem_send_at", "mmitest select time out"},
          {"modem_send_at", "mmitest  recv too many word"},
          {"modem_send_at", "mmitest write err"},
          {"modem_send_at", ">>>> at_cmd: AT+HALF"},
          {"modem_send_at", "<<<< at_rsp: +HALF: 1"}}},
        {"tel_send_at that fails", [] { failing_exchanges(tel_send_at); },
         {{"tel_send_at", "mmitest select err "},
          {"tel_send_at", "mmitest select time out"},
          {"tel_send_at", "mmitest recv too many word"},
          {"tel_send_at", "mmitest write err"},
          {"tel_send_at", ">>>> at_cmd: AT+HALF"},
          {"tel_send_at", "<<<< at_rsp: +HALF: 1"}}},
        {"SIM pre-test",
         [] {
             testsupport::TempDeviceRoot root;
             FakeModem modem(root, kExchangeTable);
             modem.link("lte1");
             modem_channels[0] = open(root.at("/dev/stty_lte1").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
             modem_channel_count = 1;
             pcba_phone = 1;
             at_select = select;  // the modem answers: its full wait, however loaded the machine
             EXPECT_EQ(test_sim_pretest(), 1);
             at_select = quick_select;
             modem_reset();
         },
         {{"test_sim_pretest", "test_sim_pretest   line =+EUICC: 0,1"},
          {"test_sim_pretest", "mmitest get sim0, state=0"}}},
        {"board single test item",
         [&] {
             configure({1});
             script = {1};  // "> test tp": fails at once, no panel
             show_pcba_test_menu();
         },
         {{"show_pcba_test_menu", "mmitest items[0]=> test tp"},
          {"show_pcba_test_menu", "mmitest select menu = <> test tp>"},
          {"show_pcba_test_menu", "mmitest result=2"},
          {"show_pcba_test_menu", "consume time = "},
          {"write_bin", "/productinfo/PCBAtest.txt pcba_phone = 1"}}},
        {"phone single test item",
         [&] {
             configure({1});
             script = {1};
             show_phone_test_menu();
         },
         {{"show_phone_test_menu", "mmitest items[0]=> test tp"},
          {"show_phone_test_menu", "mmitest select menu = <> test tp>"},
          {"show_phone_test_menu", "mmitest result=2"},
          {"show_phone_test_menu", "consume time = "}}},
        {"sampling items",
         [&] {
             configure({26});
             script = {1};
             show_suggestion_test_menu();
         },
         {{"show_suggestion_test_menu", "mmitest items[0]=> test tel"},
          {"show_suggestion_test_menu", "mmitest select menu = <> test tel>"}}},
        {"phone info",
         [&] {
             script = {1};
             answering(1, KEY_POWER, [] { show_phone_info_menu(); });  // the calibration screen's wait
         },
         {{"show_phone_info_menu", "mmitest select menu = <> RF CALI test>"}}},
        {"board auto test, no retest",
         [&] {
             configure({1, 14});
             answering(2, UI_KEY_VIRTUAL_FAIL, [] { PCBA_auto_all_test(); });  // tp's wait, then the question
         },
         {{"PCBA_auto_all_test", "mmitest pmenu[0].title=> test tp"},
          {"PCBA_auto_all_test", "mmitest Do id=1"},
          {"PCBA_auto_all_test", "mmitest break, id=14"},
          {"PCBA_auto_all_test", "mmitest select menu = <> test tp>"},
          {"PCBA_auto_all_test", "mmitest result=2"},
          {"PCBA_auto_all_test", "consume time = "}}},
        {"phone auto test and its retest",
         [&] {
             configure({1});
             answering(2, UI_KEY_VIRTUAL_NEXT, [] { auto_all_test(); });
         },
         {{"auto_all_test", "mmitest pmenu[0].title=> test tp"},
          {"auto_all_test", "mmitest Do, id=1"},
          {"auto_all_test", "mmitest retest fail cases!"}}},
        {"pcba test report",
         [&] {
             configure({1});
             script = {1};  // runs its case, then shows the report again
             show_pcba_test_result();
         },
         {{"show_pcba_test_result", "mmitest <0>-test tp:"},
          {"show_pcba_test_result", "mmitest select menu = <> test tp>"},
          {"show_pcba_test_result", "consume time = "}}},
        {"phone test report",
         [&] {
             configure({1});
             show_phone_test_result();
         },
         {{"show_phone_test_result", "mmitest <0>-test tp:"}}},
        {"sampling items test report",
         [&] {
             configure({26});
             show_suggestion_test_result();
         },
         {{"show_suggestion_test_result", "mmitest <0>-test tel:"}}},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        testsupport::LogCapture log;
        path_log_ = &log;
        script.clear();
        c.run();
        const auto messages = log.messages("FACTORY");
        for (const Expect& e : c.lines) {
            const std::string prefix = std::string(e.function) + ": ";
            size_t found = 0;
            for (const std::string& m : messages) {
                if (m.find(e.text) == std::string::npos) continue;
                found++;
                EXPECT_EQ(m.substr(0, std::min(m.size(), prefix.size())), prefix) << m;
            }
            EXPECT_GT(found, 0u) << "no line holds \"" << e.text << "\"";
        }
        path_log_ = nullptr;
    }
}

}  // namespace
