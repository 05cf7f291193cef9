// The simulated modem as a program of the phone: its channels, replies,
// feedback output and control socket.
#include <cutils/sockets.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "common/unique_fd.h"
#include "modem_state.h"
#include "sim/model.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::program_path;
using testsupport::run;

// What arrives on fd within `ms` milliseconds, each read as one element.
std::vector<std::string> reads_for(int fd, int ms) {
    // The elements show where the modem paused, which joined text would hide. Reading ends early
    // only when poll or read fails or the other side closes, so a quiet but open channel costs the
    // full time.
    std::vector<std::string> out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // The time left is worked out anew before each poll. A fixed timeout would start over with
        // every arrival, and steady feedback output would keep the loop from ending.
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0) return out;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) != 1) return out;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return out;
        out.emplace_back(buf, static_cast<size_t>(n));
    }
}

std::string joined(const std::vector<std::string>& parts) {
    std::string s;
    for (const auto& p : parts) s += p;
    return s;
}

class SimModem : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // Abstract socket names belong to a network namespace, so a private one keeps this modem's
        // control socket apart from one already running on the host. Where none can be made, the
        // test is skipped, not failed.
        if (!testsupport::enter_private_netns(&why)) GTEST_SKIP() << why;  // the fixed name "control_modem"
        ASSERT_EQ(run({program_path("devsim"), "init", root.path()}).status, 0);
    }
    // Kept out of SetUp so that a test can first set state or run init again with other options.
    void start() {
        modem = std::make_unique<testsupport::Child>(
            std::vector<std::string>{program_path("devsim"), "run", "--root", root.path(), program_path("sim_modem")});
        // Channels can be opened only once their links exist, and the modem reports that through
        // this value.
        ASSERT_TRUE(testsupport::wait_until([] { return sim::state_get_long("modem", "ready", 0) == 1; }));
    }
    unique_fd open_channel(const char* name) {
        // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_CLOEXEC
        // keeps it out of the programs the test runs later. The result may be invalid, so callers
        // check ok().
        return unique_fd(open(root.at(std::string("/dev/stty_") + name).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    }
    // Waits out `ms` even when the reply comes at once. An empty result therefore means silence
    // for that whole time, which the tests for unanswered commands rely on.
    std::string exchange(int fd, const std::string& cmd, int ms = 300) {
        std::string line = cmd + "\r";
        EXPECT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        return joined(reads_for(fd, ms));
    }
    std::string state(const char* key) {
        std::string v;
        sim::state_get(simmodem::kModel, key, &v);
        return v;
    }

    // Members are destroyed in reverse order, so the modem's process object goes first, while its
    // device root still exists. Keep `root` declared above `modem`.
    testsupport::TempDeviceRoot root;
    std::unique_ptr<testsupport::Child> modem;
};

TEST_F(SimModem, AnswersFromItsTableAndRecordsEveryCommand) {
    start();
    unique_fd lte1 = open_channel("lte1"), lte4 = open_channel("lte4"), w1 = open_channel("w1");
    ASSERT_TRUE(lte1.ok() && lte4.ok() && w1.ok());
    EXPECT_EQ(exchange(lte1.get(), "AT"), "\r\nOK\r\n");
    EXPECT_EQ(exchange(lte1.get(), "AT+CGSN"), "\r\n861234500000017\r\n\r\nOK\r\n");
    EXPECT_EQ(exchange(lte4.get(), "AT+CGSN"), "\r\n861234500000025\r\n\r\nOK\r\n");
    EXPECT_EQ(exchange(w1.get(), "AT+NOSUCH"), "\r\nERROR\r\n");
    // The exchanges run one after another, which fixes the order of arrival across channels.
    // Commands that end in an error are recorded as well.
    EXPECT_EQ(state(simmodem::kReceived), "lte1 AT\nlte1 AT+CGSN\nlte4 AT+CGSN\nw1 AT+NOSUCH");

    // A replaced table answers the next command: echo, a reply in two reads, silence.
    sim::state_set(simmodem::kModel, simmodem::kReplies,
                   "* ATE {echo}\\r\\nOK\\r\\n\n"
                   "* AT+SPLIT \\r\\n+SPLIT: 1{sleep 150},2\\r\\n\\r\\nOK\\r\\n\n"
                   "* AT+QUIET\n");
    EXPECT_EQ(exchange(lte1.get(), "ATE"), "ATE\r\n\r\nOK\r\n");
    // Written directly, since exchange() joins the reads and would hide the pause. The 9 bytes are
    // the 8 of the command and its carriage return.
    EXPECT_EQ(write(lte1.get(), "AT+SPLIT\r", 9), 9);
    auto parts = reads_for(lte1.get(), 600);
    // At least two, as the system may hand over one write in several reads. The first part must
    // still end where the pause begins.
    ASSERT_GE(parts.size(), 2u) << "the pause splits the reply";
    EXPECT_EQ(parts[0], "\r\n+SPLIT: 1");
    EXPECT_EQ(joined(parts), "\r\n+SPLIT: 1,2\r\n\r\nOK\r\n");
    EXPECT_EQ(exchange(lte1.get(), "AT+QUIET"), "");
    EXPECT_EQ(exchange(lte1.get(), "AT+SGMR=1,0,3,0"), "\r\nERROR\r\n") << "the new table has no AT+SGMR";
}

TEST_F(SimModem, FeedbackWritesNeverBlockTheModem) {
    // 500 bytes every 10 ms come to at most about 50000 bytes a second, enough to fill an unread
    // line quickly.
    sim::state_set(simmodem::kModel, simmodem::kFeedbackInterval, "10");
    sim::state_set(simmodem::kModel, simmodem::kFeedbackText, std::string(500, 'f'));
    start();
    unique_fd lte0 = open_channel("lte0"), lte1 = open_channel("lte1");
    ASSERT_TRUE(lte0.ok() && lte1.ok());
    // What piled up before the reader came may have been dropped; from then on
    // nothing is, however long the modem keeps writing (here: several times
    // what the line holds).
    reads_for(lte0.get(), 300);
    // Both counters are taken after the first drain, so drops from before the reader came do not
    // count against the modem.
    const long dropped_before = atol(state("feedback_dropped.lte0").c_str());
    const long written_before = atol(state("feedback_written.lte0").c_str());
    size_t drained = 0;
    EXPECT_TRUE(testsupport::wait_until([&] {
        // The condition also does the draining. If it only looked at the counter, the line would
        // fill up and the drops ruled out below would begin.
        drained += joined(reads_for(lte0.get(), 100)).size();
        return atol(state("feedback_written.lte0").c_str()) - written_before > 40000;
    }));
    EXPECT_EQ(atol(state("feedback_dropped.lte0").c_str()), dropped_before);
    // Up to 16384 bytes may be written but not yet read, so at least 40000 - 16384 = 23616 must
    // have arrived.
    EXPECT_GT(drained, 40000u - 16384u) << "all but what may still be on the line";
    // Nobody reads the other family's feedback channels: they fill up, and the
    // modem goes on answering.
    EXPECT_TRUE(testsupport::wait_until([&] { return atol(state("feedback_dropped.w0").c_str()) > 0; }));
    // Sent only after w0 has begun to drop output, so the answer shows that a full feedback
    // channel does not hold up the others.
    EXPECT_EQ(exchange(lte1.get(), "AT"), "\r\nOK\r\n");
}

TEST_F(SimModem, ShutDownModemComesUpWhenToldAndSaysSoOnItsControlSocket) {
    // With a negative delay the modem never comes up by itself, so the silence checked below
    // cannot end early on a slow machine.
    ASSERT_EQ(run({program_path("devsim"), "init", root.path(), "--modem-shutdown", "-1"}).status, 0);
    // The space before and the line break after show that the option is a word of its own at the
    // end of the boot line.
    EXPECT_NE(root.read("/proc/cmdline").find(" modem=shutdown\n"), std::string::npos);
    start();
    unique_fd control(socket_local_client("control_modem", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM));
    ASSERT_TRUE(control.ok());
    unique_fd lte1 = open_channel("lte1");
    EXPECT_EQ(exchange(lte1.get(), "AT"), "") << "a modem that is down answers nothing";
    EXPECT_TRUE(reads_for(control.get(), 200).empty());

    sim::state_set(simmodem::kModel, simmodem::kAlive, "1");
    // Reading for the whole second and comparing the joined text also shows that the message comes
    // just once.
    EXPECT_EQ(joined(reads_for(control.get(), 1000)), "Modem Alive");
    EXPECT_EQ(exchange(lte1.get(), "AT"), "\r\nOK\r\n");
    // A client that connects later is told at once.
    unique_fd late(socket_local_client("control_modem", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM));
    EXPECT_EQ(joined(reads_for(late.get(), 1000)), "Modem Alive");
}

TEST_F(SimModem, InitOptionsChooseTheKindAndTheBoot) {
    // Runs getprop inside the device root, so it reads the simulated phone's properties. The
    // output keeps its line break, hence the "\n" in the expected values.
    auto get = [&](const char* name) {
        return run({program_path("devsim"), "run", "--root", root.path(), "getprop", name}).out;
    };
    EXPECT_EQ(get("persist.modem.l.enable"), "1\n");
    EXPECT_EQ(get("ro.modem.l.count"), "2\n");
    EXPECT_EQ(get("ro.modem.w.count"), "2\n");
    ASSERT_EQ(run({program_path("devsim"), "init", root.path(), "--modem", "w", "--modem-shutdown", "250"}).status, 0);
    EXPECT_EQ(get("persist.modem.l.enable"), "0\n");
    EXPECT_EQ(state(simmodem::kAliveDelay), "250");
    // Running init again without options must keep both earlier choices, the kind and the
    // shut-down boot; only "off" takes the latter back.
    ASSERT_EQ(run({program_path("devsim"), "init", root.path()}).status, 0);
    EXPECT_EQ(get("persist.modem.l.enable"), "0\n") << "the kind is kept";
    EXPECT_NE(root.read("/proc/cmdline").find("modem=shutdown"), std::string::npos);
    ASSERT_EQ(run({program_path("devsim"), "init", root.path(), "--modem-shutdown", "off"}).status, 0);
    EXPECT_EQ(root.read("/proc/cmdline").find("modem="), std::string::npos);
    // An unknown kind is refused with status 2.
    EXPECT_EQ(run({program_path("devsim"), "init", root.path(), "--modem", "x"}).status, 2);

    // The modem comes up by itself after the delay.
    ASSERT_EQ(run({program_path("devsim"), "init", root.path(), "--modem-shutdown", "250"}).status, 0);
    start();
    EXPECT_EQ(state(simmodem::kAlive), "0");
    EXPECT_TRUE(testsupport::wait_until([&] { return state(simmodem::kAlive) == "1"; }, 5000));
}

// What a fresh phone's modem says to the factory cases' commands.
TEST_F(SimModem, AcknowledgesTheLoopRadioAndCallCommandsByDefault) {
    start();
    unique_fd lte1 = open_channel("lte1"), lte2 = open_channel("lte2");
    ASSERT_TRUE(lte1.ok() && lte2.ok());
    for (const char* cmd : {"AT+SPVLOOP=1,0,8,2,3,0", "AT+SPVLOOP=4,,,,,,2,1"}) EXPECT_EQ(exchange(lte1.get(), cmd), "\r\nOK\r\n") << cmd;
    // A mix of sources: AT+SFUN, ATD and AT+SSAM are answered by prefix rules of the default
    // table, ATH and AT by the modem itself. The '#' in the dial command is plain text, as it
    // starts a comment only at the head of a table line.
    for (const char* cmd : {"AT+SFUN=2", "AT+SFUN=4", "ATD112@1,#;", "AT+SSAM=1", "ATH", "AT"})
        EXPECT_EQ(exchange(lte2.get(), cmd), "\r\nOK\r\n") << cmd;
    EXPECT_EQ(state(simmodem::kReceived),
              "lte1 AT+SPVLOOP=1,0,8,2,3,0\nlte1 AT+SPVLOOP=4,,,,,,2,1\nlte2 AT+SFUN=2\nlte2 AT+SFUN=4\n"
              "lte2 ATD112@1,#;\nlte2 AT+SSAM=1\nlte2 ATH\nlte2 AT");
}

// One SIM state for both users: linecheck's channels and the test daemon's
// (named after the modem's kind); a rule set from outside for one channel.
TEST_F(SimModem, SimSlotsAnswerOnEveryUsersChannelAndOneChannelCanBeTold) {
    // Set before the start, and only for slot 2, so each answer below tells which slot a channel
    // serves: lte1 and CHNPTYL13 the first, lte4 and CHNPTYL14 the second.
    sim::state_set(simmodem::kModel, "sim2", "absent");
    start();
    EXPECT_EQ(access(root.at("/dev/CHNPTYW13").c_str(), F_OK), -1) << "the LTE modem's names only";
    unique_fd lte1 = open_channel("lte1"), lte4 = open_channel("lte4");
    unique_fd hp13(open(root.at("/dev/CHNPTYL13").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    unique_fd hp14(open(root.at("/dev/CHNPTYL14").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(lte1.ok() && lte4.ok() && hp13.ok() && hp14.ok());
    const std::string ready = "\r\n+EUICC: 0,1,1\r\n\r\nOK\r\n", absent = "\r\n+EUICC: 1,1,1\r\n\r\nOK\r\n";
    EXPECT_EQ(exchange(lte1.get(), "AT+EUICC?"), ready);
    EXPECT_EQ(exchange(lte4.get(), "AT+EUICC?"), absent);
    EXPECT_EQ(exchange(hp13.get(), "AT+EUICC?\n"), ready) << "the daemon ends its line with \\r\\n";
    EXPECT_EQ(exchange(hp14.get(), "AT+EUICC?"), absent);

    // Takes its arguments by value because it puts the program and the device root in front of
    // them.
    auto devsim_modem = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {program_path("devsim"), "modem", "--root", root.path()});
        return run(args);
    };
    // The empty last argument is a rule with an empty reply, which silences the command; without a
    // rule the modem would give its own answer.
    ASSERT_EQ(devsim_modem({"reply", "lte1", "AT+EUICC?", ""}).status, 0);
    EXPECT_EQ(exchange(lte1.get(), "AT+EUICC?"), "") << "no reply";
    EXPECT_EQ(exchange(hp13.get(), "AT+EUICC?"), ready) << "the same slot on another channel";
    ASSERT_EQ(devsim_modem({"forget", "lte1", "AT+EUICC?"}).status, 0);
    // With the rule gone the modem's own answer returns, without a restart, because the table is
    // read for every command.
    EXPECT_EQ(exchange(lte1.get(), "AT+EUICC?"), ready);
    EXPECT_EQ(devsim_modem({"forget", "lte1", "AT+EUICC?"}).status, 1) << "no such rule any more";
    // A space inside the channel name would split it into two columns, so the rule is refused with
    // status 2, unlike the 1 for a rule that is not there.
    EXPECT_EQ(devsim_modem({"reply", "lte 1", "AT", "x"}).status, 2);
    // The silenced command is listed too, since recording does not depend on a reply. The edits
    // made through devsim leave no entry.
    EXPECT_EQ(state(simmodem::kReceived),
              "lte1 AT+EUICC?\nlte4 AT+EUICC?\nCHNPTYL13 AT+EUICC?\nCHNPTYL14 AT+EUICC?\nlte1 AT+EUICC?\n"
              "CHNPTYL13 AT+EUICC?\nlte1 AT+EUICC?");
}

}  // namespace
