// The function names that begin the log lines of the start-up, modem, run and
// report paths. Line tools select by them, so each text carries the name of
// the function that does its step, also where a helper logs it for that
// function. Each path runs in-process (a simulated framebuffer, keys from a
// script, a modem answering from a reply table) and every message that holds
// one of its texts must begin with the expected name.
#include <cutils/properties.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "board_file.h"
#include "common/unique_fd.h"
#include "fake_modem.h"
#include "linecheck/cases.h"
#include "linecheck/config.h"
#include "linecheck/modem.h"
#include "linecheck/result.h"
#include "linecheck/startup.h"
#include "modem_internal.h"
#include "testsupport/testsupport.h"
#include "toolkit/fb.h"
#include "toolkit/ui.h"

namespace {

// Keys of the menus, in order; Power (back) once they are used up.
std::deque<int> script;
// Flushing does nothing, so a menu that drops stale input before it waits does not lose the
// scripted keys.
void script_flush() {}
// The wait never blocks and ignores its timeout. With script = {1}, the first wait returns 1,
// which picks the first row, and the next returns Power, so a menu that is shown again after its
// case still ends.
int script_wait(const struct timespec*) {
    if (script.empty()) return KEY_POWER;
    const int key = script.front();
    script.pop_front();
    return key;
}
const ui_key_source kScript = {script_flush, script_wait};

// The exchange's readiness wait: `interrupts` waits fail with EINTR first,
// the others last a tenth of the time asked for.
int interrupts;
// The signature is that of select(), so either function can be put into at_select.
int quick_select(int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* tv) {
    if (interrupts > 0) {
        interrupts--;
        errno = EINTR;
        return -1;
    }
    // One second becomes 100000 microseconds, a tenth of a second. Only tv_sec counts, so a wait
    // given in microseconds alone turns into a plain poll, and tv must not be null. The caller's
    // timeval is left as it was.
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
    // Each entry needs at least one matching message, and all messages that hold its text must
    // carry its name. The texts are therefore cut to be distinct: the bracket in "get cali info["
    // keeps it from matching "get cali info1[".
    std::vector<Expect> lines;
};

class LogPrefixes : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("DEVSIM_TIME_SCALE", "100", 1);
        root_.write("/sim/fb/xres", "720");
        root_.write("/sim/fb/yres", "1280");
        root_.write("/sim/fb/bits_per_pixel", "32");
        root_.write("/dev/graphics/fb0", "");
        // Writing a placeholder creates the directory that the result files go into.
        root_.write("/productinfo/.keep", "");
        ui_init();
        ui_set_text_visible(1);
        ui_set_key_source(&kScript);
        modem_reset();
        // at_select is global and outlives the fixture, so TearDown() puts the real select() back.
        at_select = quick_select;
    }
    void TearDown() override {
        at_select = select;
        modem_reset();
        ui_set_key_source(nullptr);
        // A key that answering() queued but no wait took must not reach the next test.
        ui_flush_keys();
        auto_test_running = 0;
        fb_exit();
        unsetenv("DEVSIM_TIME_SCALE");
    }
    // The order matters: the board file is written before parse_config() reads it, and the result
    // files are made before read_bin() loads them. A failed assertion leaves only this function,
    // so the calling case runs on.
    void configure(const std::vector<int>& enabled) {
        root_.write("/system/etc/PCBA.conf", board_file_enabling(enabled));
        ASSERT_EQ(parse_config(), 0);
        ASSERT_EQ(test_result_mkdir(), 0);
        ASSERT_EQ(read_bin(), 0);
    }
    // Runs `run`, answering the `wait`-th verdict wait it begins with `key`.
    void answering(size_t wait, int key, const std::function<void()>& run) {
        // The key comes from a second thread because run() blocks in the wait that the key is to
        // end. If the awaited wait does not show up in time, no key is queued.
        std::thread operator_key([&] {
            if (testsupport::wait_until([&] { return waits() >= wait; })) ui_queue_key(key);
        });
        run();
        // The thread reads log_ and the arguments of this call, so it must end before the case's
        // LogCapture goes away.
        operator_key.join();
    }
    // Waits are counted by their log line, within the current case only, since each case has a new
    // capture. log_ must be set, which holds only while a case runs.
    size_t waits() const {
        const auto m = log_->messages("FACTORY");
        return static_cast<size_t>(std::count(m.begin(), m.end(), "ui_handle_button: mmitest waite key\n"));
    }
    // Modem start-up over the reply table's modem on two channels of a kind.
    static void start_up(const char* lte) {
        testsupport::TempDeviceRoot root;
        ASSERT_EQ(property_set("persist.modem.l.enable", lte), 0);
        ASSERT_EQ(property_set("ro.modem.l.count", "2"), 0);
        ASSERT_EQ(property_set("ro.modem.w.count", "2"), 0);
        FakeModem modem(root, kTable);
        // Both families are linked, so the value of persist.modem.l.enable alone decides which
        // channels the start-up opens.
        modem.link_all();
        modem_init_func(nullptr);
        modem_reset();
    }
    // The failing exchanges of modem_send_at or tel_send_at on a channel of
    // the reply table's modem.
    static void failing_exchanges(int (*send)(int, const char*, char*, int, int)) {
        // modem_send_at and tel_send_at share this signature, so one sequence drives both into the
        // same failures and only the expected names differ.
        testsupport::TempDeviceRoot root;
        FakeModem modem(root, kExchangeTable);
        modem.link("lte1");
        unique_fd channel(open(root.at("/dev/stty_lte1").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_TRUE(channel.ok());
        char reply[16];
        // One interruption is enough for two texts: the first wait fails with EINTR and logs the
        // select error, the next one runs out and logs the time-out. The count is then back at 0,
        // so the later exchanges are not interrupted.
        interrupts = 1;
        EXPECT_EQ(send(channel.get(), "AT+SILENT", nullptr, 0, 1), -1);  // interrupted, then no reply
        // The table's reply has no closing OK, so the exchange fails although a line arrived; that
        // line is still expected in the log as at_rsp.
        EXPECT_EQ(send(channel.get(), "AT+HALF", reply, sizeof reply, 1), -1);  // silence mid-reply
        // The size passed is 5, and the six characters of "123456" do not fit.
        EXPECT_EQ(send(channel.get(), "AT+LONG", reply, 5, 0), -1);
        // A descriptor opened for reading only makes write() fail, which reaches the write error
        // without a modem.
        unique_fd read_only(open("/dev/null", O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(send(read_only.get(), "AT", nullptr, 0, 0), -1);
        modem_reset();
    }

    testsupport::TempDeviceRoot root_;
    const testsupport::LogCapture* log_ = nullptr;
};

// SetUp() runs once for the whole table, so the cases share the device root and the program's
// globals. A case must set up what it depends on and not count on a fresh state.
TEST_F(LogPrefixes, EachTextBeginsWithTheNameOfTheFunctionThatLogsIt) {
    const PathCase cases[] = {
        {"boot command line",
         [&] {
             factrory_parse_cmdline();  // no /proc/cmdline
             // The second call finds the file but no "modem=" in it, which is a different message
             // from the missing file of the first call.
             root_.write("/proc/cmdline", "console=ttyS1\n");
             factrory_parse_cmdline();
         },
         {{"factrory_parse_cmdline", "/proc/cmdline open error"},
          {"factrory_parse_cmdline", "cmdline 'modem=' is not exist"}}},
        {"results loaded at start",
         [&] {
             // A full result file has 256 bytes. This one is cut to 100 and the other is removed,
             // so a single read_bin() logs both the short read and the failed open.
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
             // The channel is put in place by hand, so the pre-test runs without modem_init_func()
             // and its log lines.
             modem_channels[0] = open(root.at("/dev/stty_lte1").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
             modem_channel_count = 1;
             pcba_phone = 1;
             EXPECT_EQ(test_sim_pretest(), 1);
             modem_reset();
         },
         {{"test_sim_pretest", "test_sim_pretest   line =+EUICC: 0,1"},
          {"test_sim_pretest", "mmitest get sim0, state=0"}}},
        {"board single test item",
         [&] {
             // With id 1 alone enabled, "test tp" is the only row, so key 1 is sure to choose it.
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
             // Id 26 is "test tel", a row of the sampling menu.
             configure({26});
             script = {1};
             show_suggestion_test_menu();
         },
         {{"show_suggestion_test_menu", "mmitest items[0]=> test tel"},
          {"show_suggestion_test_menu", "mmitest select menu = <> test tel>"}}},
        {"phone info",
         [&] {
             script = {1};
             show_phone_info_menu();
         },
         {{"show_phone_info_menu", "mmitest select menu = <> RF CALI test>"}}},
        {"board auto test, no retest",
         [&] {
             // Id 1 runs, while id 14 is a background item that the run skips with its "break"
             // line, so both messages come from one run.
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
             // The first wait belongs to the tp case and ends without a key. The second is the
             // retest question, where Next starts the retest.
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
             // The script is empty here, so Power leaves the report as soon as it has been shown.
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
        // This has to be set before the case runs, because answering() counts waits through it.
        log_ = &log;
        // Keys that an earlier case left over would choose rows in this one.
        script.clear();
        c.run();
        const auto messages = log.messages("FACTORY");
        for (const Expect& e : c.lines) {
            const std::string prefix = std::string(e.function) + ": ";
            size_t found = 0;
            for (const std::string& m : messages) {
                // The search covers messages from all functions, so a text that a helper logs
                // under its own name is caught too. For "mmitest result=2" of show_pcba_test_menu,
                // the first 21 characters must be "show_pcba_test_menu: ".
                if (m.find(e.text) == std::string::npos) continue;
                found++;
                EXPECT_EQ(m.substr(0, std::min(m.size(), prefix.size())), prefix) << m;
            }
            // Without this check a text that is no longer logged would pass unnoticed, as the loop
            // above would compare nothing.
            EXPECT_GT(found, 0u) << "no line holds \"" << e.text << "\"";
        }
        // The capture is destroyed at the end of this round, so the pointer must not outlast it.
        log_ = nullptr;
    }
}

}  // namespace
