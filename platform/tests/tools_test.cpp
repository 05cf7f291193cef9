// The stand-in tools as a person or a program of the phone runs them.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "testsupport/testsupport.h"

namespace {

using testsupport::program_path;
using testsupport::run;

class Tools : public ::testing::Test {
protected:
    // Each tool runs as a process of its own, so what one leaves for the next is in the files
    // under this root, not in memory.
    testsupport::TempDeviceRoot root;
};

TEST_F(Tools, SetpropGetpropRoundTripAndListing) {
    EXPECT_EQ(run({program_path("setprop"), "persist.sys.thermal.goven", "1"}).status, 0);
    EXPECT_EQ(run({program_path("setprop"), "init.svc.reapd", "running"}).status, 0);
    auto one = run({program_path("getprop"), "init.svc.reapd"});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, "running\n");
    EXPECT_EQ(run({program_path("getprop"), "no.such", "fallback"}).out, "fallback\n");
    // persist.sys.thermal.goven was set first yet comes second, so the listing does not follow the
    // order of setting.
    EXPECT_EQ(run({program_path("getprop")}).out,
              "[init.svc.reapd]: [running]\n[persist.sys.thermal.goven]: [1]\n");
}

TEST_F(Tools, SetpropReportsARefusedSet) {
    ASSERT_EQ(run({program_path("setprop"), "ro.hardware", "board-b"}).status, 0);
    auto again = run({program_path("setprop"), "ro.hardware", "other"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("could not set property"), std::string::npos);
    // The refused set left the first value in place.
    EXPECT_EQ(run({program_path("getprop"), "ro.hardware"}).out, "board-b\n");
    // A name without a value is an error, not a request to set an empty one.
    EXPECT_EQ(run({program_path("setprop"), "only-a-name"}).status, 1);
}

TEST_F(Tools, LogcatDumpShowsTagPriorityAndFilters) {
    ASSERT_EQ(run({program_path("log"), "-p", "e", "-t", "FACTORY", "main: started"}).status, 0);
    ASSERT_EQ(run({program_path("log"), "-p", "d", "-t", "HProbe", "[ main ++ ]"}).status, 0);

    auto all = run({program_path("logcat"), "-d", "-v", "threadtime"});
    ASSERT_EQ(all.status, 0) << all.err;
    // The tag is padded to 8 characters: one blank after FACTORY, two after HProbe, then the
    // colon.
    EXPECT_NE(all.out.find(" E FACTORY : main: started\n"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find(" D HProbe  : [ main ++ ]\n"), std::string::npos) << all.out;

    // -s silences every tag by default; HProbe without a priority is then let through from verbose
    // up.
    auto only = run({program_path("logcat"), "-d", "-v", "time", "-s", "HProbe"});
    EXPECT_EQ(only.out.find("FACTORY"), std::string::npos) << only.out;
    EXPECT_NE(only.out.find(" D/HProbe  ("), std::string::npos) << only.out;

    // "*" changes the default priority: the record written with "e" passes, the one with "d" is
    // below it.
    auto errors = run({program_path("logcat"), "-d", "*:E"});
    EXPECT_NE(errors.out.find("FACTORY"), std::string::npos);
    EXPECT_EQ(errors.out.find("HProbe"), std::string::npos);

    EXPECT_EQ(run({program_path("logcat"), "-d", "-v", "fancy"}).status, 1);
    EXPECT_EQ(run({program_path("logcat"), "-d", "TAG:Q"}).status, 1);
}

TEST_F(Tools, LogcatFileIsAPhonePathOrOneUnderTheRoot) {
    ASSERT_EQ(run({program_path("log"), "-t", "FACTORY", "kept"}).status, 0);
    // logcat creates its file but no directories, so this write is there to make /data.
    root.write("/data/.keep", "");
    for (const std::string& arg : {std::string("/data/a.log"), root.at("/data/b.log")}) {
        auto r = run({program_path("logcat"), "-d", "-f", arg});
        ASSERT_EQ(r.status, 0) << arg << ": " << r.err;
    }
    EXPECT_NE(root.read("/data/a.log").find("kept"), std::string::npos);
    EXPECT_NE(root.read("/data/b.log").find("kept"), std::string::npos) << "the path under the root is not resolved again";
}

TEST_F(Tools, LogcatRotatesItsFileAtKbytesKeepingCountOld) {
    std::string store, all;
    // Bounds how far a file may run past the limit, since rotation comes after a whole record is
    // added.
    size_t record = 0;  // the longest record as logcat prints it
    for (int i = 0; i < 400; i++) {
        platform_host::LogRecord rec;
        rec.sec = 1000 + i;
        rec.pid = rec.tid = 7;
        rec.prio = 4;
        rec.tag = "HProbe";
        // Each message has 69 to 71 characters, so 400 of them pass 27,000 bytes. Three files of
        // about 4 KiB cannot hold that, and the oldest records must be dropped.
        rec.msg = "record " + std::to_string(i) + " " + std::string(60, 'r');
        // The same record goes into the store in its stored form and into "all" as logcat should
        // print it, so the two can be compared.
        store += platform_host::format_log_record_line(rec) + "\n";
        const size_t before = all.size();
        platform_host::format_log_record(rec, platform_host::LogFormat::Brief, all);
        record = std::max(record, all.size() - before);
    }
    root.write(platform_host::kLogStore, store);
    root.write("/data/.keep", "");
    ASSERT_EQ(run({program_path("logcat"), "-d", "-v", "brief", "-f", "/data/r.log", "-r", "4", "-n", "2"}).status, 0);
    std::string kept;
    // Oldest first: .2, then .1, then the current file, so that "kept" has the order in which the
    // records were written.
    for (const char* name : {"/data/r.log.2", "/data/r.log.1"}) {
        std::string part = root.read(name);
        EXPECT_GE(part.size(), 4096u) << name << ": rotated once it held 4 KiB";
        EXPECT_LT(part.size(), 4096u + record) << name;
        kept += part;
    }
    // A file that reached 4096 bytes would have been rotated, so the current one is always
    // shorter.
    EXPECT_LT(root.read("/data/r.log").size(), 4096u);
    kept += root.read("/data/r.log");
    EXPECT_EQ(access(root.at("/data/r.log.3").c_str(), F_OK), -1) << "two rotated files only";
    // The "beginning of main" line is not in "all", but it went into the first file, which has
    // been dropped by now.
    EXPECT_TRUE(all.ends_with(kept)) << "the newest records, whole and in order";

    // Ten rotated files are numbered with two digits; no rotation without -r.
    ASSERT_EQ(run({program_path("logcat"), "-d", "-f", "/data/n.log", "-r", "8", "-n", "10"}).status, 0);
    // The count 10 has two digits, so the newest rotated file is .01 and .1 must not exist.
    EXPECT_NE(root.read("/data/n.log.01"), "");
    EXPECT_EQ(access(root.at("/data/n.log.1").c_str(), F_OK), -1);
    ASSERT_EQ(run({program_path("logcat"), "-d", "-f", "/data/whole.log", "-n", "2"}).status, 0);
    // Each record holds 60 letters "r", so 24,000 bytes is a lower bound for a file with all 400
    // in it.
    EXPECT_GT(root.read("/data/whole.log").size(), 400 * 60u);

    // "4k" fails on the character after the number, "-1" because the first character must be a
    // digit.
    struct {
        std::vector<std::string> args;
        const char* says;
    } refused[] = {
        {{"-d", "-r", "4"}, "-r requires -f as well"},
        {{"-d", "-f", "/data/x.log", "-r", "4k"}, "Invalid parameter to -r"},
        {{"-d", "-f", "/data/x.log", "-n", "-1"}, "Invalid parameter to -n"},
    };
    for (const auto& c : refused) {
        std::vector<std::string> argv{program_path("logcat")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = run(argv);
        EXPECT_EQ(r.status, 1) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST_F(Tools, LogcatFileKeepsFollowing) {
    root.write("/data/local/linecheck_log/.keep", "");
    ASSERT_EQ(run({program_path("log"), "-t", "FACTORY", "before"}).status, 0);

    std::string logcat = program_path("logcat");
    // posix_spawn wants char* elements, hence the casts and the local string for the path. There
    // is no -d, so this logcat runs until it is killed, and run(), which reports an exit status,
    // would not suit.
    char* argv[] = {logcat.data(), const_cast<char*>("-v"), const_cast<char*>("threadtime"),
                    const_cast<char*>("-f"), const_cast<char*>("/data/local/linecheck_log/linecheck.log"), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
    const std::string file = "/data/local/linecheck_log/linecheck.log";
    // Seeing "before" first proves that logcat is past its first read, so "after" can only arrive
    // by following.
    EXPECT_TRUE(testsupport::wait_until([&] { return root.read(file).find("before") != std::string::npos; }));
    ASSERT_EQ(run({program_path("log"), "-t", "FACTORY", "after"}).status, 0);
    EXPECT_TRUE(testsupport::wait_until([&] { return root.read(file).find("after") != std::string::npos; }))
        << root.read(file);
    kill(pid, SIGTERM);
    // Reaps the child, so that none is still writing under root when the fixture goes away.
    waitpid(pid, nullptr, 0);
}

}  // namespace
