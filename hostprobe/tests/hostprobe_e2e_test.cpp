// The daemon as a process of the simulated phone, against the engineering
// service stand-in on the real abstract socket (each test in a network
// namespace of its own).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "sim/engsvc.h"
#include "soak.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::program_path;
using testsupport::run;
using testsupport::stored_messages;
using testsupport::wait_until;

size_t count_of(const std::vector<std::string>& log, const std::string& line) {
    return static_cast<size_t>(std::count(log.begin(), log.end(), line));
}
size_t count_prefix(const std::vector<std::string>& log, const std::string& head) {
    return static_cast<size_t>(
        std::count_if(log.begin(), log.end(), [&](const std::string& s) { return s.rfind(head, 0) == 0; }));
}

std::string le32(int32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
    return s;
}

// hostprobe inside the phone (`devsim run`), in a process group of its own so
// that its log-capture children go with it.
class Daemon {
public:
    Daemon(const std::string& root, int time_scale, const std::vector<std::string>& env = {}) {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            if (time_scale > 1) setenv("DEVSIM_TIME_SCALE", std::to_string(time_scale).c_str(), 1);
            for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
            std::string devsim = program_path("devsim");
            execl(devsim.c_str(), devsim.c_str(), "run", "--root", root.c_str(), "hostprobe", static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(pid_, pid_);
    }
    ~Daemon() {
        kill(-pid_, SIGKILL);
        if (status_ < 0) waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    // The exit status (128 + signal), or -1 while it runs.
    int wait_exit(int timeout_ms) {
        wait_until(
            [&] {
                int st;
                if (status_ >= 0 || waitpid(pid_, &st, WNOHANG) != pid_) return status_ >= 0;
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return true;
            },
            timeout_ms);
        return status_;
    }
    long rss_kib() {
        std::string s = testsupport::run({"/bin/grep", "VmRSS", "/proc/" + std::to_string(pid_) + "/status"}).out;
        return atol(s.c_str() + s.find_first_of("0123456789"));
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

class Hostprobe : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!testsupport::enter_private_netns(&why)) GTEST_SKIP() << why;
        ASSERT_EQ(run({program_path("devsim"), "init", root.path()}).status, 0);
    }
    void listen() {
        listener.reset(sim::eng_listen());
        ASSERT_TRUE(listener.ok()) << strerror(errno);
    }
    // Starts the daemon and takes its connection.
    void start(int time_scale = 20, const std::vector<std::string>& env = {}) {
        if (!listener.ok()) listen();
        daemon = std::make_unique<Daemon>(root.path(), time_scale, env);
        accept_daemon();
    }
    void accept_daemon() {
        conn.reset(sim::eng_accept_daemon(listener.get(), 10000));
        ASSERT_TRUE(conn.ok()) << "hostprobe did not connect";
    }
    // One request; the raw answers. Nothing else may follow them.
    std::string ask(const std::string& request, int want_answers = 1) {
        std::string raw;
        EXPECT_EQ(sim::eng_transact(conn.get(), request, &raw, 5000), want_answers);
        pollfd p{conn.get(), POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 50), 0) << "bytes after the answer";
        return raw;
    }
    std::string ask(uint8_t subcmd, const std::string& payload) { return ask(sim::eng_request(subcmd, payload)); }
    std::vector<std::string> log() { return stored_messages("HProbe"); }

    testsupport::TempDeviceRoot root;
    unique_fd listener, conn;
    std::unique_ptr<Daemon> daemon;
};

TEST_F(Hostprobe, FramingOfAnswers) {
    start();
    // An 8-byte request after one whose data[0] was 1: the stale byte is not
    // seen, data[0] reads 0 and command 0 answers the version text.
    EXPECT_EQ(ask(0, std::string(1, '\x01')), le32(0)) << "a handler returning 0: four zero bytes";
    std::string version = ask(0, "");
    ASSERT_GT(version.size(), 4u);
    std::string text = version.substr(4);
    EXPECT_EQ(version.substr(0, 4), le32(static_cast<int32_t>(text.size())));
    EXPECT_EQ(text.rfind("Hostprobe Version: HostProbe for android 6.0.1, ", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 7), " v0.3.1") << "no terminator";
    EXPECT_EQ(count_of(log(), "test_DoTest(): test_DoTest dh->len=8,req_len=8"), 1u);

    for (int sub : {4, 19, 20, 23, 24, 25, 26, 27, 28, 29, 30, 31, 0x80, 0xFF, 22})
        EXPECT_EQ(ask(static_cast<uint8_t>(sub), std::string(1, '\0')), le32(-1)) << sub;
    EXPECT_EQ(count_of(log(), "test_DoTest(): invalid sub cmd: 0x80"), 1u);
    EXPECT_EQ(count_of(log(), "test_DoTest(): invalid sub cmd: 0xff"), 1u);
    EXPECT_EQ(ask(0, std::string(1, '\x02')), le32(0));

    // Longer than one read: served as 2048 bytes, then the rest.
    std::string big = sim::eng_request(0, std::string(1, '\x07') + std::string(2991, 'z'));
    EXPECT_EQ(ask(big, 2), le32(0) + le32(-1)) << "the second part's type byte is 'z'";
    EXPECT_EQ(count_of(log(), "asynRead(): read 2048 bytes"), 1u);
    EXPECT_EQ(count_of(log(), "asynRead(): read 952 bytes"), 1u);
}

TEST_F(Hostprobe, DebugLogFileIsSwitchedByCommandZero) {
    root.write("/data/hprobe.log", std::string(0x80001, 'x'));  // beyond 512 KiB: emptied at the open
    start();
    ask(0, std::string(1, '\x01'));
    ask(0, "");
    ask(0, std::string(1, '\x02'));
    ask(0, "");
    std::string file = root.read("/data/hprobe.log");
    EXPECT_EQ(file.find('x'), std::string::npos);
    EXPECT_EQ(file.rfind("[ test_DoTest -- ]\nD asynWrite(): write 4 bytes\nD asynRead(): read 8 bytes\n", 0), 0u)
        << "from the switch-on on: " << file;
    EXPECT_NE(file.find("\n[ test_DoTest ++ ]\nD test_DoTest(): test_DoTest dh->len=8,req_len=8\n[ test_DoTest -- ]\n"),
              std::string::npos)
        << "entry and exit lines carry no letter";
    EXPECT_TRUE(file.ends_with("\n[ test_DoTest ++ ]\nD test_DoTest(): test_DoTest dh->len=9,req_len=9\n"))
        << "nothing after the switch-off: " << file.substr(file.size() - 200);
}

TEST_F(Hostprobe, LogCaptureIsRotatedAtOneMegabyteKeepingFour) {
    start();
    ASSERT_TRUE(wait_until([&] { return root.read("/data/logcat.log").find("HProbe") != std::string::npos; }))
        << "the log capture runs";
    // About 6.5 MiB of records, as a busy day's log would bring.
    std::string records;
    for (int i = 0; i < 60000; i++) {
        platform_host::LogRecord rec;
        rec.sec = 2000000000 + i;
        rec.pid = rec.tid = 1;
        rec.prio = 4;
        rec.tag = "filler";
        rec.msg = "record " + std::to_string(i) + " " + std::string(70, 'f');
        records += platform_host::format_log_record_line(rec) + "\n";
    }
    {
        std::ofstream store(root.at(platform_host::kLogStore), std::ios::app);
        store << records;
    }
    const std::string last = "record 59999 ";
    ASSERT_TRUE(wait_until([&] { return root.read("/data/logcat.log").find(last) != std::string::npos; }, 30000))
        << "every record reached the capture";
    const size_t kLimit = 1024 * 1024, kRecord = 200;
    for (const char* name : {"/data/logcat.log.1", "/data/logcat.log.2", "/data/logcat.log.3", "/data/logcat.log.4"}) {
        const size_t size = root.read(name).size();
        EXPECT_GE(size, kLimit) << name;
        EXPECT_LE(size, kLimit + kRecord) << name;
    }
    EXPECT_LE(root.read("/data/logcat.log").size(), kLimit + kRecord);
    EXPECT_EQ(access(root.at("/data/logcat.log.5").c_str(), F_OK), -1) << "four old files kept";
}

TEST_F(Hostprobe, IdleConnectionOnlyLogsTheTimeOut) {
    start(1000);  // 30 s pass in 30 ms
    ASSERT_TRUE(wait_until([&] { return count_of(log(), "poll() timeout: 30000 ms") >= 3; }));
    EXPECT_EQ(ask(0, std::string(1, '\x05')), le32(0)) << "the connection stays";
    EXPECT_EQ(count_of(log(), "connect_server(): aha, im connect to server."), 1u);
}

TEST_F(Hostprobe, ReconnectsAtOnceAfterAHangUpAndRetriesAnAbsentService) {
    daemon = std::make_unique<Daemon>(root.path(), 10);  // a second is 100 ms
    const std::string refused = "connect_server(): error: sck = -1, errno = 111";
    ASSERT_TRUE(wait_until([&] { return count_of(log(), refused) >= 3; }, 10000));
    auto records = testsupport::stored_log("HProbe");
    std::vector<long long> at;
    for (const auto& r : records)
        if (r.msg == refused) at.push_back(r.sec * 1000 + r.nsec / 1000000);
    // The log's times are the phone's: a second between tries, 100 ms of real time.
    for (size_t i = 1; i < at.size(); i++) EXPECT_GE(at[i] - at[i - 1], 990) << "one try per second";

    listen();
    accept_daemon();
    EXPECT_EQ(ask(0, std::string(1, '\x05')), le32(0));
    size_t errors = count_of(log(), refused);
    conn.reset();  // the service hangs up
    accept_daemon();
    EXPECT_EQ(ask(0, std::string(1, '\x05')), le32(0));
    EXPECT_EQ(count_of(log(), refused), errors) << "no failed try, no pause before the new connection";
    EXPECT_EQ(count_of(log(), "connect_server(): aha, im connect to server."), 2u);
}

TEST_F(Hostprobe, SurvivesAServerThatStopsReading) {
    start();
    ASSERT_EQ(shutdown(conn.get(), SHUT_RD), 0);
    std::string req = sim::eng_request(0, std::string(1, '\0'));
    ASSERT_EQ(write(conn.get(), req.data(), req.size()), static_cast<ssize_t>(req.size()));
    EXPECT_TRUE(wait_until([&] { return count_of(log(), "asynWrite(): write -1 bytes") >= 1; }));
    conn.reset();
    accept_daemon();
    EXPECT_EQ(ask(0, std::string(1, '\x05')), le32(0));
    EXPECT_EQ(daemon->wait_exit(0), -1) << "no SIGPIPE";
}

TEST_F(Hostprobe, RefusesAServerOutsideTheAllowedUsers) {
    for (bool listed : {false, true}) {
        if (listed) {
            root.write("/system/build.prop", "ro.build.version.release=6.0.1\nro.hprobe.peer_uids=1001,2000\n");
            ASSERT_EQ(run({program_path("devsim"), "init", root.path()}).status, 0);
        }
        // A server of user 2000 (the shell) that holds the name first.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t server = fork();
        if (server == 0) {
            close(ready[0]);
            if (setgid(2000) != 0 || setuid(2000) != 0) _exit(3);
            unique_fd l(sim::eng_listen());
            if (write(ready[1], "1", 1) != 1) _exit(3);
            unique_fd c(sim::eng_accept_daemon(l.get(), 10000));
            _exit(c.ok() ? 0 : 1);
        }
        close(ready[1]);
        char b;
        ASSERT_EQ(read(ready[0], &b, 1), 1);
        close(ready[0]);
        daemon = std::make_unique<Daemon>(root.path(), 10);
        int st = -1;
        waitpid(server, &st, 0);
        ASSERT_TRUE(WIFEXITED(st));
        if (WEXITSTATUS(st) == 3) GTEST_SKIP() << "needs root to act as another user";
        EXPECT_EQ(WEXITSTATUS(st), listed ? 0 : 1) << (listed ? "a listed user is served" : "no greeting for it");
        if (!listed) {
            auto m = log();
            EXPECT_EQ(count_prefix(m, "peer_check(): server pid "), 1u);
            EXPECT_TRUE(std::find_if(m.begin(), m.end(), [](const std::string& s) {
                            return s.find(" uid 2000 is not allowed: disconnected") != s.npos;
                        }) != m.end());
            EXPECT_GE(count_prefix(m, "connect_server(): error: sck = "), 1u) << "retried like a failed connect";
        }
        daemon.reset();
    }
}

TEST_F(Hostprobe, SignalsRunTheShutdownOnceThenTakeTheirDefault) {
    const std::string kInterrupted = "asynRead(): poll() error: Interrupted system call";
    start();
    ASSERT_TRUE(wait_until([&] { return root.read("/sys/power/wake_lock") == "wl_hostprobe"; }));
    kill(daemon->pid(), SIGHUP);
    ASSERT_TRUE(wait_until([&] { return count_of(log(), "signalProcess(): On signal: 1") == 1; }));
    EXPECT_TRUE(wait_until([&] { return root.read("/sys/power/wake_unlock") == "wl_hostprobe"; }));
    EXPECT_TRUE(wait_until([&] { return run({program_path("devsim"), "state", "--root", root.path(), "hprobe", "loaded"}).out == "0\n"; }))
        << "the daemon's reference was the last: the module is unloaded";
    // A signal that breaks the wait for a request ends the connection like
    // any poll error, and the daemon connects again; else the connection stays.
    auto serving_after_signal = [&](size_t interrupted_before) {
        if (wait_until([&] { return count_of(log(), kInterrupted) > interrupted_before; }, 1000)) accept_daemon();
        return ask(0, std::string(1, '\x05')) == le32(0);
    };
    EXPECT_TRUE(serving_after_signal(0)) << "still serving";
    EXPECT_EQ(count_of(log(), "[ drvClose ++ ]"), 1u);

    size_t interrupted = count_of(log(), kInterrupted);
    kill(daemon->pid(), SIGABRT);
    ASSERT_TRUE(wait_until([&] { return count_of(log(), "signalProcess(): On signal: 6") == 1; }));
    EXPECT_TRUE(serving_after_signal(interrupted));
    kill(daemon->pid(), SIGABRT);
    EXPECT_EQ(daemon->wait_exit(5000), 128 + SIGABRT);
    EXPECT_EQ(count_of(log(), "[ drvClose ++ ]"), 2u) << "the second abort ran no handler";
}

TEST_F(Hostprobe, RandomRequestsNeverStopIt) {
    // A sanitized daemon reuses freed memory at once, so that its resident
    // size shows growth, not the sanitizer's quarantine.
    start(20, {"ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0"});
    std::mt19937 rng(14);
    std::uniform_int_distribution<int> len(0, 4096), byte(0, 255);
    long rss_before = 0;
    // 20,000 fit a sanitized build on two busy cores within the test time-out;
    // hostprobe_soak runs 100,000 of every kind.
    const int kRequests = 20000;
    for (int i = 0; i < kRequests; i++) {
        std::string req(static_cast<size_t>(len(rng)), '\0');
        for (char& c : req) c = static_cast<char>(byte(rng));
        // Keep the debug-log file off (command 0 with data[0] = 1) in every 2048-byte part.
        for (size_t part = 0; part + 8 < req.size(); part += 2048)
            if (req[part + 7] == 0 && req[part + 8] == 1) req[part + 8] = 0;
        // Only commands that answer at once and the slots that stay empty: the
        // others may show a page and wait for the operator. Of those that
        // answer at once, 1 and 17 are left out too: the simulated test driver
        // inside the daemon keeps a record of every request it gets, which
        // would grow its resident size (the fuzz target has them).
        for (size_t part = 0; part + 7 < req.size(); part += 2048) {
            const auto sub = static_cast<uint8_t>(req[part + 7]);
            const bool kept = sub == 0 || sub == 3 || sub == 4 || sub == 19 || sub == 20 || sub >= 23;
            if (!kept) req[part + 7] = 3;
        }
        std::string raw;
        int want = static_cast<int>((req.size() + 2047) / 2048);
        ASSERT_EQ(sim::eng_transact(conn.get(), req, &raw, 5000), want) << "request " << i << " of " << req.size() << " bytes";
        if (i == 1000) rss_before = daemon->rss_kib();
    }
    long rss_after = daemon->rss_kib();
    EXPECT_LE(rss_after - rss_before, 256) << "KiB resident grew from " << rss_before << " to " << rss_after;
    EXPECT_EQ(daemon->wait_exit(0), -1);
}

// The PC side through the engineering service stand-in, with the daemon.
class HostprobeLink : public Hostprobe {
protected:
    void SetUp() override {
        Hostprobe::SetUp();
        if (IsSkipped()) return;
        std::string why;
        ASSERT_TRUE(link.start(root.path(), &why)) << why;
    }
    hpsoak::Link link;
};

TEST_F(HostprobeLink, ARequestLongerThanTheDaemonReadsIsRefusedAndTheLinkGoesOn) {
    using Clock = std::chrono::steady_clock;
    const auto ms_since = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    };
    for (size_t size : {size_t{2048}, size_t{2049}, size_t{512} << 10, size_t{1} << 20}) {
        SCOPED_TRACE(size);
        // Command 0 with data[0] = 5: answered 0 when it reaches the daemon.
        std::string req = sim::eng_request(0, std::string(1, '\x05') + std::string(size - 9, 'p'));
        std::string raw, refused;
        const auto t0 = Clock::now();
        const int r = sim::eng_pc_request(req, &raw, &refused);
        EXPECT_LT(ms_since(t0), 2000) << "answered at once";
        if (size == 2048) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(raw, le32(0)) << "what the daemon reads at once is served";
        } else {
            EXPECT_EQ(r, -2);
            EXPECT_EQ(refused, "request of " + std::to_string(size) + " bytes refused: hostprobe reads at most 2048");
        }
        // The link is free for the next request at once.
        const auto t1 = Clock::now();
        ASSERT_EQ(sim::eng_pc_request(sim::eng_request(0, std::string(1, '\0')), &raw), 0);
        EXPECT_EQ(raw.compare(4, 19, "Hostprobe Version: "), 0);
        EXPECT_LT(ms_since(t1), 1000);
    }
    EXPECT_EQ(count_prefix(stored_messages("engsvc"), "request of "), 3u) << "each refusal logged";
    EXPECT_EQ(count_of(log(), "asynRead(): read 2048 bytes"), 1u) << "nothing refused reached the daemon";
}

// The soak's short run: mixed requests, oversized ones up to 1 MiB among them.
TEST_F(HostprobeLink, TwoThousandMixedRequestsGetTheirAnswers) {
    hpsoak::Options opt;
    opt.requests = 2000;
    hpsoak::Figures f;
    hpsoak::run(link, opt, &f);
    EXPECT_EQ(f.requests, 2000);
    EXPECT_EQ(f.wrong, 0) << (f.first_wrong.empty() ? "" : f.first_wrong[0]);
    EXPECT_GT(f.megabyte, 0) << "requests of 1 MiB among them";
    EXPECT_LT(f.longest_ms, 3000) << "request " << f.longest_at << ": no stall as long as the daemon's time-out";
    printf("%ld requests in %.1f s (%ld oversized, %ld of 1 MiB), longest %lld ms\n", f.requests, f.seconds,
           f.oversized, f.megabyte, f.longest_ms);
}

// test_Init against the init stand-in: its requests and the SIGTERM, in order.
class HostprobeBoot : public Hostprobe {
protected:
    void TearDown() override { run({program_path("devsim"), "shutdown", "--root", root.path()}); }
};

TEST_F(HostprobeBoot, StopsTheServicesAndSystemServerInOrder) {
    root.write("/init.rc",
               "service media /system/bin/mediaserver\n    disabled\n"
               "service bootanim /system/bin/bootanimation\n"
               "service netd /system/bin/netd\n"
               "service surfaceflinger /system/bin/surfaceflinger\n"
               "service zygote /system/bin/app_process\n"
               "service system_server /system/bin/system_server\n    oneshot\n");
    ASSERT_EQ(run({program_path("devsim"), "boot", "--root", root.path()}).status, 0);
    start(1);  // in real time: init answers each request within the daemon's 200 ms
    ASSERT_TRUE(wait_until([&] { return count_of(log(), "[ test_Init -- ]") == 1; }));
    std::vector<std::string> seen;
    std::string server_pid;
    for (const std::string& m : stored_messages("init")) {
        if (m.rfind("starting service 'system_server' (pid ", 0) == 0) server_pid = m.substr(38, m.find(')') - 38);
        if (m.rfind("starting service 'media'", 0) == 0 || m.rfind("stopping service", 0) == 0 ||
            m.find("killed by signal 15") != std::string::npos)
            seen.push_back(m.substr(0, m.find(" (pid")) + (m.find("signal 15") != std::string::npos ? " by SIGTERM" : ""));
    }
    // A stop init has not finished within 200 ms is asked for again: the same line twice in a row.
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "starting service 'media'", "stopping service 'bootanim'", "stopping service 'netd'",
                        "stopping service 'surfaceflinger'", "stopping service 'zygote'",
                        "service 'system_server' by SIGTERM"}));
    EXPECT_EQ(count_of(log(), "test_Init(): system_service pid = " + server_pid), 1u);
    EXPECT_EQ(run({program_path("devsim"), "state", "--root", root.path(), "hprobe", "loaded"}).out, "1\n")
        << "the daemon's reference keeps the test driver loaded";
}

TEST_F(HostprobeBoot, PcClientGetsTheVersionFromThePhone) {
    ASSERT_EQ(run({program_path("devsim"), "boot", "--root", root.path()}).status, 0);
    ASSERT_EQ(run({program_path("devsim"), "run", "--root", root.path(), "setprop", "ctl.start", "hostprobe"}).status, 0);
    // The daemon can answer once the engineering service has taken its
    // greeting: that record is the event to wait for, however slow the boot.
    ASSERT_TRUE(wait_until([&] { return count_of(stored_messages("engsvc"), "hostprobe connected") >= 1; }, 60000))
        << "hostprobe did not greet the engineering service";
    testsupport::ProcessResult r = run({program_path("devsim"), "hprobe", "--root", root.path(), "0", "00"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("result ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\ntext Hostprobe Version: HostProbe for android 6.0.1, "), std::string::npos) << r.out;
    EXPECT_EQ(run({program_path("devsim"), "hprobe", "--root", root.path(), "0", "01"}).out, "result 0\n");
    EXPECT_EQ(run({program_path("devsim"), "hprobe", "--root", root.path(), "4"}).out, "result -1\n");
    EXPECT_EQ(run({program_path("devsim"), "hprobe", "--root", root.path(), "0", "02"}).out, "result 0\n");
    EXPECT_NE(root.read("/data/hprobe.log").find("D test_DoTest(): test_DoTest dh->len=8,req_len=8\n"), std::string::npos);
    EXPECT_EQ(run({program_path("devsim"), "hprobe", "--root", root.path(), "0", "0g"}).status, 2);
}

}  // namespace
