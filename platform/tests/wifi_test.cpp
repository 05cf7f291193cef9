// The Wi-Fi library against the simulated phone's driver and supplicant: the
// test process plays the product (it links the preload library, so the module
// calls reach the simulated kernel), init starts and stops the supplicant.
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <hardware_legacy/wifi.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/wifi_phone.h"
#include "testsupport/testsupport.h"
#include "wifi_sim.h"

namespace {

using testsupport::wait_until;

class WifiLibrary : public testsupport::WifiPhone {
protected:
    // Also runs when a test stopped at a fatal assertion, so a connection left open does not reach
    // the next test. It is closed before the base class takes the phone down.
    void TearDown() override {
        wifi_close_supplicant_connection();
        WifiPhone::TearDown();
    }
    // The driver loaded, the supplicant up and connected.
    void open_all() {
        // Each step needs the one before it. A fatal assertion only leaves this helper, so callers
        // wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_EQ(wifi_load_driver(), 0);
        ASSERT_EQ(wifi_start_supplicant(0), 0);
        ASSERT_EQ(wifi_connect_to_supplicant(), 0);
    }
    // A command's reply, or "rc=N" when it failed.
    static std::string command(const std::string& text, size_t room = 4096) {
        std::string reply(room, '\0');
        // len goes in as the room in the buffer and comes back as the length of the reply.
        size_t len = room;
        const int rc = wifi_command(text.c_str(), reply.data(), &len);
        return rc == 0 ? reply.substr(0, len) : "rc=" + std::to_string(rc);
    }
    static std::string next_event() {
        char buf[128];
        const int n = wifi_wait_for_event(buf, sizeof buf);
        // An error or an empty event both come back as an empty string.
        return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
    }
    static std::string service_state() {
        char v[PROPERTY_VALUE_MAX];
        property_get("init.svc.wpa_supplicant", v, "");
        return v;
    }
    std::vector<std::string> received() const { return wifisim::journal(); }
    // Whether thread `tid` of this process is blocked in poll.
    static bool in_poll(pid_t tid) {
        // For a blocked thread the file begins with the number of its system call; for a running
        // one it holds the word "running". Reading a number then fails and the answer is false.
        std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
        long number = -1;
        return in >> number && (number == SYS_poll || number == SYS_ppoll);
    }
};

TEST_F(WifiLibrary, DriverSupplicantCommandsAndEventsEndToEnd) {
    EXPECT_EQ(is_wifi_driver_loaded(), 0);
    ASSERT_NO_FATAL_FAILURE(open_all());
    EXPECT_EQ(is_wifi_driver_loaded(), 1);
    EXPECT_EQ(service_state(), "running");
    // The journal at the end has a single ATTACH, so this second call must not attach again.
    EXPECT_EQ(wifi_connect_to_supplicant(), 0) << "connected already";

    EXPECT_EQ(command("IFNAME=wlan0 DRIVER SCAN-ACTIVE"), "OK\n");
    EXPECT_EQ(command("IFNAME=wlan0 SCAN_RESULTS"), "bssid / frequency / signal level / flags / ssid\n")
        << "nothing scanned yet";
    EXPECT_EQ(command("IFNAME=wlan0 SCAN"), "OK\n");
    EXPECT_EQ(next_event(), "IFNAME=wlan0 CTRL-EVENT-SCAN-RESULTS ") << "the level <3> taken off";
    EXPECT_EQ(command("IFNAME=wlan0 SCAN_RESULTS"),
              "bssid / frequency / signal level / flags / ssid\n00:11:22:33:44:55\t2412\t-60\t[ESS]\tzelkora-line\n");
    // The first 20 characters of the header, cut in the middle of the line; the call still
    // succeeds.
    EXPECT_EQ(command("IFNAME=wlan0 SCAN_RESULTS", 20), "bssid / frequency / ") << "cut to the room given";
    EXPECT_EQ(command("IFNAME=wlan0 NO-SUCH-THING"), "UNKNOWN COMMAND\n");
    // A reply of FAIL becomes a return code of -1, whereas UNKNOWN COMMAND above is handed over as
    // ordinary text.
    EXPECT_EQ(command("IFNAME=p2p0 SCAN"), "rc=-1") << "FAIL for an interface it has not";

    // A waiter for events comes back when the connection closes.
    std::string seen;
    // 0 until the thread has stored its own id, which in_poll needs to find it under /proc.
    std::atomic<pid_t> tid{0};
    std::thread waiter([&] {
        tid = gettid();
        seen = next_event();
    });
    // Closing before the thread blocks would only test a wait on a closed connection, not the
    // waking of one under way.
    ASSERT_TRUE(wait_until([&] { return tid != 0 && in_poll(tid); })) << "the waiter waits";
    wifi_close_supplicant_connection();
    // The join must come before seen is read: seen is a plain string written by the other thread.
    waiter.join();
    EXPECT_EQ(seen.rfind("IFNAME=wlan0 CTRL-EVENT-TERMINATING", 0), 0u) << seen;
    // A wait begun after the close returns the event too, so a reader loop ends whichever comes
    // first.
    EXPECT_EQ(next_event(), "IFNAME=wlan0 CTRL-EVENT-TERMINATING - connection closed");
    EXPECT_EQ(command("IFNAME=wlan0 PING"), "rc=-1") << "no connection";

    EXPECT_EQ(wifi_stop_supplicant(0), 0);
    EXPECT_EQ(service_state(), "stopped");
    EXPECT_EQ(wifi_unload_driver(), 0);
    EXPECT_EQ(is_wifi_driver_loaded(), 0);
    EXPECT_EQ(wifi_unload_driver(), -1) << "not loaded";
    // Both unloads are listed, so the second reached the driver and was refused there. The PING
    // after the close is missing because it was never sent, and no "stop" appears because the
    // supplicant was killed.
    EXPECT_EQ(received(), (std::vector<std::string>{
                              "driver: load", "supplicant: start", "supplicant: ATTACH",
                              "supplicant: IFNAME=wlan0 DRIVER SCAN-ACTIVE", "supplicant: IFNAME=wlan0 SCAN_RESULTS",
                              "supplicant: IFNAME=wlan0 SCAN", "supplicant: IFNAME=wlan0 SCAN_RESULTS",
                              "supplicant: IFNAME=wlan0 SCAN_RESULTS", "supplicant: IFNAME=wlan0 NO-SUCH-THING",
                              "supplicant: IFNAME=p2p0 SCAN", "driver: unload", "driver: unload"}));
}

TEST_F(WifiLibrary, SwitchesMakeEachStepFail) {
    // A switch holds until it is set again, so each one is put back before the next step is tried.
    act({"wifi", "driver", "fail"});
    EXPECT_EQ(wifi_load_driver(), -1);
    EXPECT_EQ(is_wifi_driver_loaded(), 0);
    act({"wifi", "driver", "ok"});
    EXPECT_EQ(wifi_load_driver(), 0);

    act({"wifi", "supplicant", "missing"});
    EXPECT_EQ(wifi_start_supplicant(0), -1);
    EXPECT_EQ(wifi_connect_to_supplicant(), -1);
    EXPECT_TRUE(logged("wpa_supplicant ended as it started"));
    act({"wifi", "supplicant", "ok"});

    // The number counts attempts: two connects fail, the third goes through with nothing switched
    // back.
    act({"wifi", "connect-failures", "2"});
    ASSERT_EQ(wifi_start_supplicant(0), 0);
    EXPECT_EQ(wifi_connect_to_supplicant(), -1);
    EXPECT_EQ(wifi_connect_to_supplicant(), -1);
    EXPECT_EQ(wifi_connect_to_supplicant(), 0) << "the third is taken";

    // The names are given without the IFNAME=wlan0 prefix that the commands carry; PING is not
    // listed and still works.
    act({"wifi", "fail", "SCAN", "DRIVER SCAN-ACTIVE"});
    EXPECT_EQ(command("IFNAME=wlan0 SCAN"), "rc=-1");
    EXPECT_EQ(command("IFNAME=wlan0 DRIVER SCAN-ACTIVE"), "rc=-1");
    EXPECT_EQ(command("IFNAME=wlan0 PING"), "PONG\n");
    act({"wifi", "fail", "none"});
    EXPECT_EQ(command("IFNAME=wlan0 SCAN"), "OK\n");
}

TEST_F(WifiLibrary, ScansFollowTheListTheDelayAndTheEmptyCount) {
    // Address, frequency, level, then the name. Only the first three commas separate fields, so
    // the name "lab, 5 GHz" keeps its own.
    act({"wifi", "aps", "aa:bb:cc:dd:ee:01,5180,-45,lab, 5 GHz", "aa:bb:cc:dd:ee:02,2437,-80,far"});
    act({"wifi", "empty-scans", "1"});
    act({"wifi", "scan-delay", "400"});
    ASSERT_NO_FATAL_FAILURE(open_all());
    const std::string header = "bssid / frequency / signal level / flags / ssid\n";
    EXPECT_EQ(command("IFNAME=wlan0 SCAN"), "OK\n");
    // Asked for within the 400 ms delay, so there are no results yet; the event below marks the
    // end of the scan.
    EXPECT_EQ(command("IFNAME=wlan0 SCAN_RESULTS"), header) << "still scanning";
    EXPECT_EQ(next_event(), "IFNAME=wlan0 CTRL-EVENT-SCAN-RESULTS ");
    // This scan uses up the empty count of 1, so the next one lists both access points.
    EXPECT_EQ(command("IFNAME=wlan0 SCAN_RESULTS"), header) << "the empty scan";
    EXPECT_EQ(command("IFNAME=wlan0 SCAN"), "OK\n");
    EXPECT_EQ(next_event(), "IFNAME=wlan0 CTRL-EVENT-SCAN-RESULTS ");
    EXPECT_EQ(command("IFNAME=wlan0 SCAN_RESULTS"),
              header + "aa:bb:cc:dd:ee:01\t5180\t-45\t[ESS]\tlab, 5 GHz\naa:bb:cc:dd:ee:02\t2437\t-80\t[ESS]\tfar\n");

    // A list longer than a reply holds is cut after a whole line.
    std::vector<std::string> many = {"wifi", "aps"};
    // A line with a two-digit ending takes 74 bytes in the reply, so 100 lines far exceed 4096.
    // After the 48-byte header 54 lines fit, 4044 bytes in all; a 55th would make 4118. That is
    // why the size must lie between 4000 and 4096.
    for (int i = 0; i < 100; i++) many.push_back("aa:bb:cc:dd:ee:" + std::to_string(10 + i) + ",2412,-50," + std::string(40, 'x'));
    act(many);
    EXPECT_EQ(command("IFNAME=wlan0 SCAN"), "OK\n");
    EXPECT_EQ(next_event(), "IFNAME=wlan0 CTRL-EVENT-SCAN-RESULTS ");
    const std::string all = command("IFNAME=wlan0 SCAN_RESULTS");
    EXPECT_LT(all.size(), 4096u);
    EXPECT_GT(all.size(), 4000u);
    EXPECT_EQ(all.back(), '\n');
}

// A killed supplicant says nothing on its socket: the library itself ends the
// wait of a reader (and a command waiting for its reply), so a program can
// join its event thread before it closes the connection.
TEST_F(WifiLibrary, AWaiterReturnsWhenTheSupplicantStops) {
    struct Case {
        const char* name;
        bool by_init;  // stopped by someone else: the reader notices at its next look
    } cases[] = {{"wifi_stop_supplicant", false}, {"ctl.stop from elsewhere", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In the second round the driver is still loaded, so wifi_load_driver must return 0 for
        // that as well.
        ASSERT_NO_FATAL_FAILURE(open_all());
        // Declared before the future, so it outlives the thread that writes to it.
        std::atomic<pid_t> tid{0};
        auto waiter = std::async(std::launch::async, [&] {
            tid = gettid();
            return next_event();
        });
        ASSERT_TRUE(wait_until([&] { return tid != 0 && in_poll(tid); })) << "the waiter waits";
        if (c.by_init)
            act({"run", "setprop", "ctl.stop", "wpa_supplicant"});
        else
            EXPECT_EQ(wifi_stop_supplicant(0), 0);
        if (waiter.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // The destructor of a future from std::async waits for its thread. Without this close,
            // FAIL would return into that wait and the test would hang.
            wifi_close_supplicant_connection();  // lets it go
            FAIL() << "the waiter still waits after the stop";
        }
        EXPECT_EQ(waiter.get(), "IFNAME=wlan0 CTRL-EVENT-TERMINATING - supplicant stopped");
        EXPECT_EQ(next_event(), "IFNAME=wlan0 CTRL-EVENT-TERMINATING - supplicant stopped") << "and every later one";
        EXPECT_EQ(command("IFNAME=wlan0 PING"), "rc=-1") << "nobody answers";
        // With ctl.stop the state may change a little after the request, so it is waited for.
        EXPECT_TRUE(wait_until([&] { return service_state() == "stopped"; }));
        // Otherwise the next round would find the old connection and not attach to the new
        // supplicant.
        wifi_close_supplicant_connection();
    }
    // The journal is filtered by the prefix, which is taken off: one start and one ATTACH for each
    // round.
    EXPECT_EQ(wifisim::journal("supplicant: "), (std::vector<std::string>{"start", "ATTACH", "start", "ATTACH"}))
        << "killed both times: neither said stop";
}

TEST_F(WifiLibrary, TerminateSendsItsEventToTheAttached) {
    ASSERT_NO_FATAL_FAILURE(open_all());
    EXPECT_EQ(command("IFNAME=wlan0 TERMINATE"), "OK\n");
    // The text is the supplicant's own, ending in a blank, and not the "supplicant stopped" the
    // library makes up for a killed one.
    EXPECT_EQ(next_event(), "IFNAME=wlan0 CTRL-EVENT-TERMINATING ");
    EXPECT_TRUE(wait_until([&] { return service_state() == "stopped"; }));
    // A supplicant told to terminate records its stop. The state is waited for first, so the entry
    // is there to be read.
    EXPECT_EQ(received().back(), "supplicant: stop");
}

}  // namespace
