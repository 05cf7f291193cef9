// coolerd as the phone runs it: the real daemon in a simulated phone, heated
// and cooled through its sensor files, switched through its control socket.
// Time runs 20 times faster than real (DEVSIM_TIME_SCALE in the simulator's preload library).
#include <cutils/properties.h>
#include <cutils/sockets.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "testsupport/phone.h"
#include "testsupport/testsupport.h"
#include "three_sensors.h"
#include "thermal_sim.h"

namespace {

using testsupport::program_path;
using testsupport::run;
using testsupport::wait_until;

const char kConfig[] = "/system/etc/thermalSensorsConfig.xml";
const char kFreq[] = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq";
// Every program of the test's phone, so the write history is on the daemon's clock too.
const std::vector<std::string> kFast = {"DEVSIM_TIME_SCALE=20"};

template <class T>
std::vector<T> repeat(std::vector<T> a, const std::vector<T>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Whether `ran` can be the actions the main thread ran for the governor's
// moves, `path` being the action of each position moved to: one per move, each
// the action of its move's position or of a later one, never going back. A
// trip event runs the position as it is when the main thread takes it, so a
// main thread that falls behind the monitor runs a later position twice
// instead of one it has left; a punctual one runs exactly `path`.
testing::AssertionResult followsThePath(const std::vector<std::string>& ran, const std::vector<std::string>& path) {
    auto fail = [&] {
        return testing::AssertionFailure() << "actions " << testing::PrintToString(ran) << " for the moves to "
                                           << testing::PrintToString(path) << ": ";
    };
    if (ran.size() != path.size()) return fail() << ran.size() << " for " << path.size() << " moves";
    size_t j = 0;
    for (size_t i = 0; i < ran.size(); i++) {
        j = std::max(j, i);
        while (j < path.size() && path[j] != ran[i]) j++;
        if (j == path.size()) return fail() << "action " << i << " is no position of move " << i << " or later";
    }
    return testing::AssertionSuccess();
}

// One position of the phone's cpu ladder: "level.trip" and its action.
struct Position {
    const char* at;
    const char* action;
};
// Heating from rest into level 2: three trips of level 1, two of level 2.
const std::vector<Position> kUp = {{"1.0", "1300000"}, {"1.1", "1100000"}, {"1.2", "900000"},
                                   {"2.0", "700000"},  {"2.1", "500000"}};

class CoolerdPhone : public testsupport::PhoneTest {
protected:
    CoolerdPhone() : PhoneTest({.own_netns = true}) {}

    void startDaemon() {
        const size_t before = count("listen socket ...");
        daemon_ = start_in_phone({testsupport::phone_program_path("coolerd")}, kFast);
        ASSERT_TRUE(wait_until([&] { return count("listen socket ...") > before; })) << log();
    }

    // The phone's own sensors and configuration, the CPU at 40 degrees.
    void startDefaultPhone() {
        ASSERT_EQ(run({program_path("thermalsim"), "--root", root.path(), "init"}).status, 0);
        std::ifstream in(COOLERD_DEFAULT_CONFIG);
        std::stringstream ss;
        ss << in.rdbuf();
        root.write(kConfig, ss.str());
        setTemp(thermalsim::resolve("cpu"), 40000);
        startDaemon();
    }

    void setTemp(const std::string& sensor, long t) { ASSERT_EQ(thermalsim::set_temperature(sensor, t), 0); }

    bool waitWrites(size_t n, int timeout_ms = 20000) {
        return wait_until([&] { return thermalsim::writes().size() >= n; }, timeout_ms);
    }

    // One request on the control socket; the reply. A daemon that does not
    // answer within 5 s gives "<timeout>".
    static std::string request(const std::string& message) {
        unique_fd fd(socket_local_client("coolerd", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM));
        if (!fd.ok()) return "<no connection>";
        const timeval bound{5, 0};
        setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        if (send(fd.get(), message.data(), message.size(), 0) != static_cast<ssize_t>(message.size())) return "<send>";
        std::string reply;
        char buf[64];
        ssize_t n;
        while ((n = recv(fd.get(), buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
        return n < 0 ? reply + "<timeout>" : reply;
    }

    // The rest of every log line that holds `marker`, in order.
    std::vector<std::string> tails(const std::string& marker) const {
        std::vector<std::string> out;
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);)
            if (const size_t at = line.find(marker); at != std::string::npos) out.push_back(line.substr(at + marker.size()));
        return out;
    }
    // The cpu governor's moves so far, "level.trip" each.
    std::vector<std::string> moves() const {
        std::vector<std::string> out;
        for (const std::string& t : tails("cpu setLevel: ")) {
            int level = -1, trip = -1;
            sscanf(t.c_str(), "%d, setTrip: %d", &level, &trip);
            out.push_back(std::to_string(level) + "." + std::to_string(trip));
        }
        return out;
    }
    // The actions the main thread ran so far: a write's value, or "shutdown".
    std::vector<std::string> actions() const {
        std::vector<std::string> out;
        for (const std::string& t : tails("do,===>")) {
            const size_t arg = t.find(", mArg:"), file = t.find(", mFileNode:");
            if (t.compare(0, 8, "shutdown") == 0)
                out.push_back("shutdown");
            else if (arg != std::string::npos && file != std::string::npos)
                out.push_back(t.substr(arg + 7, file - arg - 7));
            else
                out.push_back("<" + t + ">");
        }
        return out;
    }

    // Waits until the governor has made the moves of `path` after those seen
    // so far and the main thread has run one action for each (the ladder then
    // rests where the test holds the temperature); checks both.
    void expectMoves(const std::vector<Position>& path) {
        std::vector<std::string> at, action;
        for (const Position& p : path) {
            at.push_back(p.at);
            action.push_back(p.action);
        }
        const size_t n = movesSeen_ + path.size();
        ASSERT_TRUE(wait_until([&] { return moves().size() >= n && actions().size() >= n; }, 30000)) << log();
        const std::vector<std::string> m = moves(), a = actions();
        EXPECT_EQ(std::vector<std::string>(m.begin() + static_cast<long>(movesSeen_), m.end()), at) << log();
        EXPECT_TRUE(followsThePath({a.begin() + static_cast<long>(movesSeen_), a.end()}, action)) << log();
        movesSeen_ = n;
        // The node saw every write the main thread ran, in order.
        std::vector<std::string> written;
        for (const std::string& x : a)
            if (x != "shutdown") written.push_back(x);
        EXPECT_TRUE(wait_until([&] { return thermalsim::writes(kFreq) == written; }))
            << testing::PrintToString(thermalsim::writes(kFreq)) << " for " << testing::PrintToString(written);
    }

    // The same request from a process of another user; its exit status.
    static int requestAs(uid_t uid, const char* message) {
        pid_t pid = fork();
        if (pid == 0) {
            if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(2);
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            memcpy(addr.sun_path + 1, "coolerd", 7);
            const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 8);
            if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) _exit(3);
            if (send(fd, message, strlen(message), 0) < 0) _exit(4);
            char c;
            while (recv(fd, &c, 1, 0) > 0) {
            }
            _exit(0);
        }
        int status = -1;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::unique_ptr<testsupport::Child> daemon_;
    size_t movesSeen_ = 0;
};

TEST_F(CoolerdPhone, AProfileThrottlesStepByStepAndACriticalReadingShutsDown) {
    ASSERT_NO_FATAL_FAILURE(startDefaultPhone());
    auto play = [&](std::vector<std::string> pieces) {
        std::vector<std::string> argv = {program_path("devsim"), "run", "--root", root.path(), program_path("thermalsim"),
                                         "play", "cpu"};
        argv.insert(argv.end(), pieces.begin(), pieces.end());
        auto played = run(argv, kFast);
        ASSERT_EQ(played.status, 0) << played.err;
    };
    const std::vector<Position>& up = kUp;
    const std::vector<Position> down = {{"2.0", "700000"},  {"1.2", "900000"}, {"1.1", "1100000"},
                                        {"1.0", "1300000"}, {"0.0", "1500000"}};

    // Heated into level 2, held there until the ladder rests on its last trip
    // (whatever pace the polls keep), then cooled to room temperature.
    ASSERT_NO_FATAL_FAILURE(play({"ramp:75000:10"}));
    ASSERT_NO_FATAL_FAILURE(expectMoves(up));
    ASSERT_NO_FATAL_FAILURE(play({"ramp:30000:10"}));
    ASSERT_NO_FATAL_FAILURE(expectMoves(down));

    // Critical: one step per reading, without averaging, up to the power-off.
    setTemp(thermalsim::resolve("cpu"), 90000);
    ASSERT_NO_FATAL_FAILURE(expectMoves(repeat(up, {{"3.0", "shutdown"}})));
    auto powerOff = [] {
        char value[PROPERTY_VALUE_MAX];
        property_get("sys.powerctl", value, "");
        return strcmp(value, "shutdown") == 0;
    };
    ASSERT_TRUE(wait_until(powerOff, 20000)) << log();
    // The property is stored before the request for init is queued.
    EXPECT_TRUE(wait_until([&] { return root.read("/sim/init/requests").find("sys.powerctl shutdown\n") != std::string::npos; }));
    EXPECT_GE(count("cpu temperature 90000 is Critical!"), 6u);
    EXPECT_TRUE(thermalsim::writes(thermalsim::resolve("charge")).empty());  // the battery stayed cool
}

class ThreeSensors : public CoolerdPhone {
protected:
    void SetUp() override {
        CoolerdPhone::SetUp();
        if (IsSkipped()) return;
        root.write(kConfig, threeSensors());
        for (const char* t : {"/sys/t0", "/sys/t1", "/sys/t2"}) setTemp(t, 30000);
        for (const char* n : {"/sys/n0", "/sys/n1", "/sys/n2"}) root.write(n, "");
        ASSERT_EQ(thermalsim::register_nodes({"/sys/n0", "/sys/n1", "/sys/n2"}), 0);
        startDaemon();
    }
};

TEST_F(ThreeSensors, SwitchingOffSnapsBackOnceAndTheRestRunsNothing) {
    EXPECT_EQ(request("GetThmEn"), "true");
    setTemp("/sys/t1", 60000);
    ASSERT_TRUE(waitWrites(1)) << log();

    // Switched off while s1 is still hot: the snap-back is its only way down
    // (cooling first would race its own step down against the snap-back).
    EXPECT_EQ(request("SetThmDis"), "");
    ASSERT_TRUE(wait_until([&] { return count("received EVENT_GOVDIS") == 3; })) << log();
    ASSERT_TRUE(waitWrites(4)) << log();
    setTemp("/sys/t1", 30000);  // cool again before the governors come back on
    // Each node's own sequence: how the three sensors' writes interleave depends
    // on when sensor 1's monitor last polled.
    auto per_node = [] {
        return std::vector<std::vector<std::string>>{thermalsim::writes("/sys/n0"), thermalsim::writes("/sys/n1"),
                                                     thermalsim::writes("/sys/n2")};
    };
    const std::vector<std::vector<std::string>> once = {{"d0"}, {"h1", "d1"}, {"d2"}};
    EXPECT_EQ(per_node(), once);
    EXPECT_EQ(request("GetThmEn"), "false");

    EXPECT_EQ(request("SetThmEn\n"), "");  // not the command: ignored
    EXPECT_EQ(request("GetThmEn"), "false");
    EXPECT_EQ(request("SetThmDis"), "");
    EXPECT_EQ(request("SetThmEn"), "");
    // Events run in order: once the last switch-on is handled, so is everything before it.
    ASSERT_TRUE(wait_until([&] { return count("received EVENT_GOVDEN, sensor=s2") == 1; })) << log();
    EXPECT_EQ(count("received EVENT_GOVDIS"), 6u);
    EXPECT_EQ(request("GetThmEn"), "true");
    usleep(200 * 1000);  // a few polls for any late write to show
    EXPECT_EQ(per_node(), once);
}

TEST_F(ThreeSensors, OnlyRootAndSystemMaySwitchButAnyoneMayAsk) {
    EXPECT_EQ(requestAs(2000, "SetThmDis"), 0);
    ASSERT_TRUE(wait_until([&] { return count("SetThmDis from uid 2000 refused") == 1; })) << log();
    EXPECT_EQ(count("send EVENT_GOVDIS"), 0u);
    EXPECT_EQ(request("GetThmEn"), "true");
    EXPECT_EQ(requestAs(1000, "SetThmDis"), 0);
    ASSERT_TRUE(wait_until([&] { return count("received EVENT_GOVDIS") == 3; })) << log();
    EXPECT_EQ(requestAs(2000, "GetThmEn"), 0);
    EXPECT_EQ(request("GetThmEn"), "false");
}

// Connections that never speak, more than the daemon keeps waiting: the
// requests beside them are answered, and each is closed by the daemon.
TEST_F(ThreeSensors, SilentClientsNeitherBlockOthersNorGetALateCommandThrough) {
    std::vector<unique_fd> silent;
    for (int i = 0; i < 12; i++) {
        // Bounded: a daemon that stops accepting leaves a connect waiting for room in its backlog.
        silent.emplace_back(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const timeval bound{5, 0};
        setsockopt(silent.back().get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path + 1, "coolerd", 7);
        const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 8);
        ASSERT_EQ(connect(silent.back().get(), reinterpret_cast<sockaddr*>(&addr), len), 0) << i << ": " << strerror(errno);
    }
    EXPECT_EQ(request("GetThmEn"), "true");
    auto closedByDaemon = [&] {
        for (const unique_fd& fd : silent) {
            char c;
            if (recv(fd.get(), &c, 1, MSG_DONTWAIT) != 0) return false;
        }
        return true;
    };
    ASSERT_TRUE(wait_until(closedByDaemon, 10000)) << log();
    for (const unique_fd& fd : silent) send(fd.get(), "SetThmDis", 9, MSG_NOSIGNAL);  // too late
    EXPECT_EQ(request("GetThmEn"), "true");
    EXPECT_EQ(count("send EVENT_GOVDIS"), 0u);
    EXPECT_GE(count("a client sent no command within 1000 ms: dropped"), 1u);
}

TEST_F(ThreeSensors, TheSwitchSurvivesARestart) {
    EXPECT_EQ(request("SetThmDis"), "");
    ASSERT_TRUE(waitWrites(3)) << log();  // each snapped back to its default trip
    daemon_->stop();
    ASSERT_EQ(run({program_path("devsim"), "init", root.path()}).status, 0);  // the phone boots again
    startDaemon();
    EXPECT_EQ(request("GetThmEn"), "false");
    EXPECT_EQ(count("s0 CvtGovernor is disabled!"), 1u);
    setTemp("/sys/t1", 60000);  // disabled: heat moves nothing below critical
    usleep(300 * 1000);
    EXPECT_EQ(thermalsim::writes().size(), 3u);
}

// Killed while throttled hard: the new instance holds the cap where the
// temperature wants it and never lets it up on the way there.
TEST_F(CoolerdPhone, ARestartWhileHotKeepsTheCapDown) {
    ASSERT_NO_FATAL_FAILURE(startDefaultPhone());
    // Heated only once the daemon has seen the phone cool (its polling slows down).
    ASSERT_TRUE(wait_until([&] { return count("cpu curTemp: 40000") > 0; })) << log();
    setTemp(thermalsim::resolve("cpu"), 75000);
    ASSERT_NO_FATAL_FAILURE(expectMoves(kUp));
    const std::vector<std::string> up = thermalsim::writes(kFreq);
    ASSERT_EQ(up.size(), kUp.size());
    ASSERT_EQ(up.back(), "500000");

    daemon_->kill();
    startDaemon();
    ASSERT_TRUE(waitWrites(up.size() + 1)) << log();
    EXPECT_EQ(thermalsim::writes(kFreq).back(), "500000");
    // A few full windows at the same heat change nothing more.
    const size_t windows = count("cpu average temp: 75000");
    ASSERT_TRUE(wait_until([&] { return count("cpu average temp: 75000") >= windows + 3; })) << log();
    EXPECT_EQ(thermalsim::writes(kFreq), repeat(up, {"500000"}));
}

TEST_F(CoolerdPhone, WithoutAConfigurationItStillAnswers) {
    unlink(root.at("/system/etc/thermalSensorsConfig.xml").c_str());  // devsim init installs one
    startDaemon();
    EXPECT_EQ(request("GetThmEn"), "false");
    EXPECT_EQ(request("SetThmDis"), "");
    EXPECT_EQ(request("GetThmEn"), "false");
    EXPECT_EQ(count("load /system/etc/thermalSensorsConfig.xml failed!"), 1u);
    EXPECT_TRUE(daemon_->running());
}

}  // namespace
