// The simulated phone booting: init, its services and their sockets.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <string>

#include "testsupport/phone.h"
#include "testsupport/testsupport.h"

namespace {

// Boots a fresh phone per test and watches init from outside, through properties and its stored
// log messages.
class Boot : public testsupport::PhoneTest {
protected:
    Boot() : PhoneTest({.own_netns = true}) {}  // reapd's netlink group
    void TearDown() override {
        // Done before the base class's TearDown, while the log and the request file can still be
        // read.
        if (HasFailure()) {  // what init saw, for the failure report
            for (const auto& m : testsupport::stored_messages("init")) std::cerr << "init: " << m << "\n";
            std::cerr << "requests:\n" << root.read("/sim/init/requests");
        }
        PhoneTest::TearDown();
    }

    // Drops the newline getprop prints: "running\n" becomes "running", and an unset property's
    // "\n" becomes "". Output that is empty altogether is returned as it is, since size() - 1
    // would wrap.
    std::string prop(const std::string& name) {
        std::string out = in_phone({"getprop", name}).out;
        return out.empty() ? out : out.substr(0, out.size() - 1);
    }
    bool prop_becomes(const std::string& name, const std::string& value) {
        return testsupport::wait_until([&] { return prop(name) == value; }, 15000);
    }
    // The pid of the latest start: every message is scanned and the last match wins. rfind at
    // position 0 is a prefix test, and atoi stops at the first non-digit, so "(pid 412)" gives
    // 412. Without a match the remembered value is returned, 0 at first.
    int service_pid(const std::string& name) {
        for (const auto& m : testsupport::stored_messages("init")) {
            std::string head = "starting service '" + name + "' (pid ";
            if (m.rfind(head, 0) == 0) last_pid = atoi(m.c_str() + head.size());
        }
        return last_pid;
    }

    int last_pid = 0;
};

TEST_F(Boot, RunsTheOneshotAndTheServiceWithItsSocket) {
    // Written before the boot, because ro.calibration is expected to follow from it.
    root.write("/proc/cmdline", "console=ttyS1 calibration=1\n");
    auto boot = devsim({"boot"});
    ASSERT_EQ(boot.status, 0) << boot.err;

    EXPECT_TRUE(prop_becomes("ro.calibration", "1"));
    EXPECT_TRUE(prop_becomes("init.svc.calmode", "stopped")) << "a oneshot ends and is not restarted";
    EXPECT_TRUE(prop_becomes("init.svc.reapd", "running"));
    EXPECT_EQ(root.read("/sys/power/wake_lock"), "calibration");

    struct stat st;
    ASSERT_EQ(stat(root.at("/dev/socket/reapd").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, which
    // S_ISSOCK has checked.
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(st.st_gid, 1000u);

    // The kernel's request reaches a client of the socket init made.
    auto relayed = devsim({"memkill", "1", "1234", "5"});
    EXPECT_EQ(relayed.status, 0) << relayed.err;
    EXPECT_EQ(relayed.out, "1234\n");

    EXPECT_EQ(devsim({"boot"}).status, 1) << "one init per phone";
}

TEST_F(Boot, RestartsAServiceAndServesCtlRequests) {
    ASSERT_EQ(devsim({"boot"}).status, 0);
    ASSERT_TRUE(prop_becomes("init.svc.reapd", "running"));
    int first = service_pid("reapd");
    ASSERT_GT(first, 0);

    kill(first, SIGKILL);
    // The pid is compared first because the property alone proves nothing: it may still say
    // "running" from before the kill.
    EXPECT_TRUE(testsupport::wait_until([&] { return service_pid("reapd") != first; }, 15000)) << "restarted";
    EXPECT_TRUE(prop_becomes("init.svc.reapd", "running"));

    ASSERT_EQ(in_phone({"setprop", "ctl.stop", "reapd"}).status, 0);
    EXPECT_TRUE(prop_becomes("init.svc.reapd", "stopped"));
    int stopped = service_pid("reapd");
    // Signal 0 delivers nothing and only asks whether the process exists. It is polled, as the
    // process may outlive the change of the property.
    EXPECT_TRUE(testsupport::wait_until([&] { return kill(stopped, 0) != 0; }, 15000));

    ASSERT_EQ(in_phone({"setprop", "ctl.start", "reapd"}).status, 0);
    EXPECT_TRUE(prop_becomes("init.svc.reapd", "running"));
    EXPECT_NE(service_pid("reapd"), stopped);
}

TEST_F(Boot, ShutdownStopsEverything) {
    ASSERT_EQ(devsim({"boot"}).status, 0);
    ASSERT_TRUE(prop_becomes("init.svc.reapd", "running"));
    int pid = service_pid("reapd");
    auto down = devsim({"shutdown"});
    EXPECT_EQ(down.status, 0);
    EXPECT_EQ(down.out, "stopped\n");
    // Checked once, without waiting: when shutdown returns, the service must already be gone.
    EXPECT_NE(kill(pid, 0), 0);
    EXPECT_EQ(prop("init.svc.reapd"), "stopped");
    EXPECT_EQ(devsim({"shutdown"}).out, "not running\n");
}

}  // namespace
