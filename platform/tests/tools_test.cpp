// The stand-in tools as a person or a program of the phone runs them.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "testsupport/testsupport.h"

namespace {

using testsupport::program_path;
using testsupport::run;

class Tools : public ::testing::Test {
protected:
    testsupport::TempDeviceRoot root;
};

TEST_F(Tools, SetpropGetpropRoundTripAndListing) {
    EXPECT_EQ(run({program_path("setprop"), "persist.sys.thermal.goven", "1"}).status, 0);
    EXPECT_EQ(run({program_path("setprop"), "init.svc.reapd", "running"}).status, 0);
    auto one = run({program_path("getprop"), "init.svc.reapd"});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, "running\n");
    EXPECT_EQ(run({program_path("getprop"), "no.such", "fallback"}).out, "fallback\n");
    EXPECT_EQ(run({program_path("getprop")}).out,
              "[init.svc.reapd]: [running]\n[persist.sys.thermal.goven]: [1]\n");
}

TEST_F(Tools, SetpropReportsARefusedSet) {
    ASSERT_EQ(run({program_path("setprop"), "ro.hardware", "board-b"}).status, 0);
    auto again = run({program_path("setprop"), "ro.hardware", "other"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("could not set property"), std::string::npos);
    EXPECT_EQ(run({program_path("getprop"), "ro.hardware"}).out, "board-b\n");
    EXPECT_EQ(run({program_path("setprop"), "only-a-name"}).status, 1);
}

TEST_F(Tools, LogcatDumpShowsTagPriorityAndFilters) {
    ASSERT_EQ(run({program_path("log"), "-p", "e", "-t", "FACTORY", "main: started"}).status, 0);
    ASSERT_EQ(run({program_path("log"), "-p", "d", "-t", "HProbe", "[ main ++ ]"}).status, 0);

    auto all = run({program_path("logcat"), "-d", "-v", "threadtime"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.out.find(" E FACTORY : main: started\n"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find(" D HProbe  : [ main ++ ]\n"), std::string::npos) << all.out;

    auto only = run({program_path("logcat"), "-d", "-v", "time", "-s", "HProbe"});
    EXPECT_EQ(only.out.find("FACTORY"), std::string::npos) << only.out;
    EXPECT_NE(only.out.find(" D/HProbe  ("), std::string::npos) << only.out;

    auto errors = run({program_path("logcat"), "-d", "*:E"});
    EXPECT_NE(errors.out.find("FACTORY"), std::string::npos);
    EXPECT_EQ(errors.out.find("HProbe"), std::string::npos);

    EXPECT_EQ(run({program_path("logcat"), "-d", "-v", "fancy"}).status, 1);
    EXPECT_EQ(run({program_path("logcat"), "-d", "TAG:Q"}).status, 1);
}

TEST_F(Tools, LogcatFileIsAPhonePathOrOneUnderTheRoot) {
    ASSERT_EQ(run({program_path("log"), "-t", "FACTORY", "kept"}).status, 0);
    root.write("/data/.keep", "");
    for (const std::string& arg : {std::string("/data/a.log"), root.at("/data/b.log")}) {
        auto r = run({program_path("logcat"), "-d", "-f", arg});
        ASSERT_EQ(r.status, 0) << arg << ": " << r.err;
    }
    EXPECT_NE(root.read("/data/a.log").find("kept"), std::string::npos);
    EXPECT_NE(root.read("/data/b.log").find("kept"), std::string::npos) << "the path under the root is not resolved again";
}

TEST_F(Tools, LogcatFileKeepsFollowing) {
    root.write("/data/local/linecheck_log/.keep", "");
    ASSERT_EQ(run({program_path("log"), "-t", "FACTORY", "before"}).status, 0);

    std::string logcat = program_path("logcat");
    char* argv[] = {logcat.data(), const_cast<char*>("-v"), const_cast<char*>("threadtime"),
                    const_cast<char*>("-f"), const_cast<char*>("/data/local/linecheck_log/linecheck.log"), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
    const std::string file = "/data/local/linecheck_log/linecheck.log";
    EXPECT_TRUE(testsupport::wait_until([&] { return root.read(file).find("before") != std::string::npos; }));
    ASSERT_EQ(run({program_path("log"), "-t", "FACTORY", "after"}).status, 0);
    EXPECT_TRUE(testsupport::wait_until([&] { return root.read(file).find("after") != std::string::npos; }))
        << root.read(file);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

}  // namespace
