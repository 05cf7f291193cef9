// Faster than real time: each kind of wait the phone's programs use, run by a
// probe inside a simulated phone at 20 times real speed, ends N times sooner
// in real time while the phone's clocks say the whole limit passed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

using testsupport::program_path;

constexpr int kScale = 20;

// "a=1 b=2" as a map.
std::map<std::string, long long> fields(const std::string& line) {
    std::map<std::string, long long> out;
    std::istringstream in(line);
    for (std::string item; in >> item;) {
        const size_t eq = item.find('=');
        if (eq != std::string::npos) out[item.substr(0, eq)] = atoll(item.c_str() + eq + 1);
    }
    return out;
}

class FakeTime : public ::testing::Test {
protected:
    void SetUp() override {
        auto r = testsupport::run({program_path("devsim"), "init", root.path()});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::vector<std::string> probe_argv(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {program_path("devsim"), "run", "--root", root.path(), program_path("sim_time_probe")};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    // The probe's last line as fields.
    std::map<std::string, long long> probe(const std::vector<std::string>& args, const std::string& scale) {
        std::vector<std::string> env;
        if (!scale.empty()) env.push_back("DEVSIM_TIME_SCALE=" + scale);
        auto r = testsupport::run(probe_argv(args), env);
        EXPECT_EQ(r.status, 0) << r.err;
        return fields(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1));
    }
    // The probe waiting for an event on its standard input, which comes once it waits.
    std::map<std::string, long long> probe_event(const std::string& kind, long long limit_ms) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return {};
        const std::vector<std::string> argv = probe_argv({kind, std::to_string(limit_ms), "event"});
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            setenv("DEVSIM_TIME_SCALE", std::to_string(kScale).c_str(), 1);
            std::vector<char*> cargv;
            for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
            cargv.push_back(nullptr);
            execv(cargv[0], cargv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        std::string text;
        char buf[512];
        ssize_t n;
        bool sent = false;
        while ((n = read(out[0], buf, sizeof buf)) > 0) {
            text.append(buf, static_cast<size_t>(n));
            if (!sent && text.find("waiting\n") != std::string::npos) {
                // A moment for the probe to be inside its wait; were it not yet,
                // the wait still has to end on the byte waiting for it.
                usleep(100 * 1000);
                sent = write(in[1], "x", 1) == 1;
            }
        }
        close(in[1]);
        close(out[0]);
        int status = -1;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(sent) << text;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
        return fields(text.substr(text.rfind('\n', text.size() - 2) + 1));
    }

    testsupport::TempDeviceRoot root;
};

// The phone's clocks all moved by the real time times the scale.
void expect_phone_clocks(const std::map<std::string, long long>& f, long long scale, const std::string& what) {
    const long long phone = f.at("mono_ms"), real = f.at("real_ms");
    // Readings of a millisecond's rounding apart, times the scale, and the coarse clock's tick.
    const long long slack = 3 * scale, coarse_slack = slack + 10 * scale;
    EXPECT_NEAR(phone, real * scale, slack) << what;
    for (const char* clock : {"realtime_ms", "boottime_ms", "raw_ms", "tod_ms"})
        EXPECT_NEAR(f.at(clock), phone, slack) << what << " " << clock;
    EXPECT_NEAR(f.at("coarse_ms"), phone, coarse_slack) << what;
    EXPECT_NEAR(f.at("time_s") * 1000, phone, 1000) << what;
}

TEST_F(FakeTime, EveryWaitOfTwoSecondsEndsEarlyAndThePhoneClocksSayTwoSeconds) {
    struct Case {
        const char* kind;
        int rc;  // the return value, or the error number of the calls returning one
    };
    const Case cases[] = {
        {"poll", 0},
        {"ppoll", 0},
        {"select", 0},
        {"pselect", 0},
        {"epoll_wait", 0},
        {"epoll_pwait", 0},
        {"sleep", 0},
        {"usleep", 0},
        {"nanosleep", 0},
        {"clock_nanosleep", 0},
        {"clock_nanosleep_abs", 0},
        {"clock_nanosleep_abs_realtime", 0},
        {"sleep_for", 0},
        {"cond_timedwait", ETIMEDOUT},
        {"cond_timedwait_monotonic", ETIMEDOUT},
        {"cond_clockwait", ETIMEDOUT},
        {"cv_wait_for", ETIMEDOUT},
        {"cv_wait_until_system", ETIMEDOUT},
        {"sem_timedwait", ETIMEDOUT},
        {"sem_clockwait", ETIMEDOUT},
    };
    for (const Case& c : cases) {
        const auto f = probe({c.kind, "2000"}, std::to_string(kScale));
        ASSERT_TRUE(f.count("mono_ms")) << c.kind;
        EXPECT_EQ(f.at("rc"), c.rc) << c.kind;
        EXPECT_LT(f.at("real_ms"), 1000) << c.kind << ": well under the 2 s limit in real time";
        EXPECT_GE(f.at("mono_ms"), 1999) << c.kind << ": never before the limit on the phone's clock";
        expect_phone_clocks(f, kScale, c.kind);
        if (std::string(c.kind) == "select") {
            EXPECT_EQ(f.at("left_ms"), 0) << "select's timeval is used up";
        }
    }
}

TEST_F(FakeTime, AnEventEndsAScaledWaitAtOnce) {
    struct Case {
        const char* kind;
        int rc;
    };
    const Case cases[] = {
        {"poll", 1},           {"select", 1},         {"epoll_wait", 1},   {"cond_timedwait", 0},
        {"cond_clockwait", 0}, {"cv_wait_for", 0},    {"sem_timedwait", 0},
    };
    for (const Case& c : cases) {
        // 600 s of the phone are 30 s of real time: the event, not the limit, ends the wait.
        const auto f = probe_event(c.kind, 600000);
        ASSERT_TRUE(f.count("mono_ms")) << c.kind;
        EXPECT_EQ(f.at("rc"), c.rc) << c.kind;
        EXPECT_LT(f.at("real_ms"), 10000) << c.kind;
        expect_phone_clocks(f, kScale, c.kind);
    }
}

TEST_F(FakeTime, ASignalEndsAScaledSleepWithThePhoneTimeLeft) {
    // SIGALRM after 1 s of real time, 20 s of the phone, into a sleep of 600 s.
    for (const char* kind : {"nanosleep", "clock_nanosleep", "select", "sleep", "usleep"}) {
        const auto f = probe({kind, "600000", "signal"}, std::to_string(kScale));
        ASSERT_TRUE(f.count("mono_ms")) << kind;
        const std::string k = kind;
        if (k == "clock_nanosleep") {
            EXPECT_EQ(f.at("rc"), EINTR);
        } else if (k == "sleep") {
            EXPECT_NEAR(f.at("rc") * 1000 + f.at("mono_ms"), 600000, 1500) << "seconds not slept";
            continue;
        } else {
            EXPECT_EQ(f.at("rc"), -1) << kind;
            EXPECT_EQ(f.at("errno"), EINTR) << kind;
        }
        expect_phone_clocks(f, kScale, kind);
        if (k != "usleep") {
            EXPECT_NEAR(f.at("left_ms") + f.at("mono_ms"), 600000, 1000) << kind << ": the rest, in phone time";
        }
    }
}

TEST_F(FakeTime, TwoProcessesStartedApartReadOneClock) {
    const auto first = probe({"clocks"}, std::to_string(kScale));
    const auto pause = probe({"poll", "2000"}, std::to_string(kScale));  // real time passes in between
    const auto second = probe({"clocks"}, std::to_string(kScale));
    ASSERT_TRUE(first.count("mono") && second.count("mono") && pause.count("real_ms"));
    // phone = epoch + (real - epoch) * N: between the two, the phone's clocks
    // moved N times as far as the real ones.
    // The bound allows 10 ms of real time between a probe's real and phone
    // readings; apart epochs would differ by the scale times the 100 ms or more
    // between the starts.
    constexpr long long kMs = 1000000;
    const double bound = 10.0 * kScale * kMs;
    for (const auto& [phone, real] : {std::pair{"mono", "real"}, std::pair{"realtime", "realtime_real"}}) {
        EXPECT_NEAR(static_cast<double>(second.at(phone) - first.at(phone)),
                    static_cast<double>(kScale * (second.at(real) - first.at(real))), bound)
            << phone;
    }
    EXPECT_GE(second.at("mono") - first.at("mono"), 2000 * kMs) << "the phone's clock went on between them";
}

TEST_F(FakeTime, ATreeNeverLaidOutKeepsItsEpochToo) {
    const testsupport::TempDeviceRoot bare;
    const std::string scale = "DEVSIM_TIME_SCALE=" + std::to_string(kScale);
    auto r = testsupport::run(
        {program_path("devsim"), "run", "--root", bare.path(), program_path("sim_time_probe"), "clocks"}, {scale});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(bare.read("/sim/time/epoch").rfind(std::to_string(kScale) + " ", 0), 0u);
}

TEST_F(FakeTime, UnsetOrOneIsRealTime) {
    for (const char* scale : {"", "1"}) {
        for (const char* kind : {"poll", "cond_timedwait", "nanosleep"}) {
            const auto f = probe({kind, "300"}, scale);
            ASSERT_TRUE(f.count("mono_ms")) << kind;
            EXPECT_GE(f.at("real_ms"), 299) << kind << " at scale '" << scale << "'";
            expect_phone_clocks(f, 1, kind);
        }
        const auto c = probe({"clocks"}, scale);
        EXPECT_NEAR(static_cast<double>(c.at("mono")), static_cast<double>(c.at("real")), 1e6) << "the real clock";
    }
}

}  // namespace
