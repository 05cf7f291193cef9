// The modem AT channel over real pseudo-terminals: the exchange, the shared
// line buffer, the start-up sequence, the SIM pre-test and the field readers.
#include <cutils/properties.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "linecheck/modem.h"
#include "linecheck/result.h"
#include "modem_internal.h"
#include "fake_modem.h"
#include "testsupport/testsupport.h"

namespace {

using namespace std::chrono_literals;

// The command line the program wrote on the master within 2 s (without "\r").
std::string read_command(int master) {
    // A time-out or failed read returns the partial text plus "(no \r)", so the caller's
    // comparison fails and shows what did arrive.
    std::string cmd;
    auto end = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) != 1) continue;
        char c;
        // Reading one byte at a time stops right at the "\r", so anything the program writes after
        // it stays in the terminal for the next call.
        if (read(master, &c, 1) != 1) break;
        if (c == '\r') return cmd;
        cmd += c;
    }
    return cmd + "(no \\r)";
}

// Plays one exchange on the modem side: takes the command, then writes each
// chunk as a write of its own, 10 ms apart.
// Until it has written its last chunk, a wait of the exchange does not end
// in silence (see fast_select), however slowly a loaded machine runs it.
std::atomic<bool> g_playing{false};
std::thread play(int master, std::vector<std::string> chunks, std::string* command) {
    // Set here and not inside the new thread: the caller may reach its first wait before that
    // thread runs, and with the flag still false fast_select would report a time-out too early.
    g_playing = true;
    // The thread owns its chunks but writes through the caller's command pointer, so the caller
    // must join before it reads the string or lets it go.
    return std::thread([master, chunks = std::move(chunks), command] {
        *command = read_command(master);
        for (const std::string& c : chunks) {
            std::this_thread::sleep_for(10ms);
            EXPECT_EQ(write(master, c.data(), c.size()), static_cast<ssize_t>(c.size()));
        }
        // Cleared after the last write, or straight after the command when there are no chunks.
        // From then on a wait without input may time out, which is what the silence cases need.
        g_playing = false;
    });
}

// A faster clock for the exchange's waits: a second lasts 100 ms. Every wait
// asked for is recorded; `interrupts` waits fail with EINTR first.
std::vector<long> g_waits;
int g_interrupts;
int fast_select(int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* tv) {
    // Recorded before the interrupt check, so an interrupted wait counts as well. The retries
    // inside the loop below are not recorded: one call is one entry, in the unscaled seconds.
    g_waits.push_back(tv->tv_sec);
    if (g_interrupts > 0) {
        g_interrupts--;
        errno = EINTR;
        return -1;
    }
    for (;;) {
        // select clears the set when it times out, so each round works on a copy and the caller's
        // set is written only when a result is handed back.
        fd_set rs = *r;
        // One tenth of the time asked for: 5 s gives 5 * 100000 = 500000 microseconds. The whole
        // value goes into tv_usec, which must stay below 1000000, so this suits time-outs under 10
        // s.
        struct timeval fast = {0, tv->tv_sec * 100000 + tv->tv_usec / 10};
        const int rc = select(n, &rs, w, e, &fast);
        // Input and errors return at once. A time-out (0) is passed on only when the modem side
        // has finished; otherwise the wait starts over.
        if (rc != 0 || !g_playing) {
            *r = rs;
            return rc;
        }
    }
}

class ModemExchange : public ::testing::Test {
protected:
    void SetUp() override {
        modem_reset();
        // at_select is a global hook, so TearDown has to put the real select back or later tests
        // in the same program would run on the fast clock.
        at_select = fast_select;
        g_waits.clear();
        g_interrupts = 0;
        // A fatal failure in SetUp makes gtest skip the test body, so no exchange is run on a
        // terminal that did not open.
        ASSERT_TRUE(a.slave.ok() && b.slave.ok());
    }
    void TearDown() override {
        at_select = select;
        modem_reset();
    }
    Pty a, b;
};

// One scripted exchange: the command, what the modem side writes back, and the outcome expected
// from modem_send_at.
struct ExchangeCase {
    const char* what;
    const char* cmd;
    std::vector<std::string> chunks;
    // 0 means that a null reply pointer is passed, not just a buffer of no size.
    int reply_size;
    int timeout;
    // Number of bytes collected, or -1 for a failed exchange. 0 is a success without data, so it
    // must not be confused with failure.
    int result;
    std::string collected;
};

TEST_F(ModemExchange, ScriptedReplies) {
    // Longer than the 2048-byte line buffer and sent as two halves of 1500, so the overflow comes
    // while the second half is being taken in. The rest of that line has to go too, which leaves
    // "V2" and a result of 2.
    const std::string long_line(3000, 'x');
    // In the split case five writes form one reply: "+CG" and "MR: V" and "1" join to "+CGMR: V1",
    // 9 bytes, and the "OK" cut in two still ends the exchange. Two data lines are joined with
    // nothing between them: "BIT0:a" and "BIT1:b" give 12 bytes.
    const ExchangeCase cases[] = {
        {"data line, empty line, OK", "AT+CGMR", {"\r\n+CGMR: V1\r\n\r\nOK\r\n"}, 64, 0, 9, "+CGMR: V1"},
        {"split over reads", "AT+CGMR", {"\r\n+CG", "MR: V", "1\r", "\n\r\nO", "K\r\n"}, 64, 0, 9, "+CGMR: V1"},
        {"lines joined without their ends", "AT+SGMR=1,0,3,0", {"\r\nBIT0:a\r\nBIT1:b\n\nOK\r\n"}, 64, 0, 12,
         "BIT0:aBIT1:b"},
        {"ERROR", "AT+CGSN", {"\r\n+CME ERROR: 10\r\n"}, 64, 0, -1, ""},
        {"an echo holding OK ends the exchange", "AT+LOOK", {"AT+LOOK\r\n\r\n+LOOK: 1\r\n\r\nOK\r\n"}, 64, 0, 0, ""},
        {"a data line holding OK ends it too", "AT+CGMR", {"\r\nBOOKED\r\n\r\nOK\r\n"}, 64, 0, 0, ""},
        {"reply exactly the buffer size", "AT+CGSN", {"\r\n12345\r\nOK\r\n"}, 5, 0, 5, "12345"},
        {"reply one byte over the buffer size", "AT+CGSN", {"\r\n123456\r\nOK\r\n"}, 5, 0, -1, ""},
        {"no reply buffer: nothing collected", "AT", {"\r\nDATA\r\nOK\r\n"}, 0, 0, 0, ""},
        {"a prompt without line end is a line", "AT+CMGS=5", {"\r\n> ", "\r\nOK\r\n"}, 64, 0, 2, "> "},
        {"a line over 2048 bytes is discarded whole", "AT+CGMR",
         {"\r\n" + long_line.substr(0, 1500), long_line.substr(1500) + "\r\nV2\r\nOK\r\n"}, 4096, 0, 2, "V2"},
        {"silence: time-out", "AT", {}, 64, 0, -1, ""},
        {"silence mid-reply: time-out", "AT+CGMR", {"\r\n+CGMR: V1\r\n"}, 64, 2, -1, ""},
    };
    for (const ExchangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Lines may be left over from the case before, for instance "+LOOK: 1" after an echo has
        // ended the exchange early. Without a reset they would be taken for this case's reply.
        modem_reset();
        std::string command;
        std::thread modem = play(a.master.get(), c.chunks, &command);
        char reply[4096];
        // The filler shows afterwards that no byte was written past the collected text. With a
        // result of 0 it also shows that the first byte was left alone.
        memset(reply, '#', sizeof reply);
        int n = modem_send_at(a.slave.get(), c.cmd, c.reply_size ? reply : nullptr, c.reply_size, c.timeout);
        modem.join();
        EXPECT_EQ(command, c.cmd);
        EXPECT_EQ(n, c.result);
        if (n >= 0) {
            EXPECT_EQ(std::string(reply, static_cast<size_t>(n)), c.collected);
            EXPECT_EQ(reply[n], '#') << "the reply is not terminated";
        }
        // Drops input still waiting in the terminal itself, which an exchange that ended early may
        // not have read.
        tcflush(a.slave.get(), TCIFLUSH);
    }
}

// The reply has a data line but no final result, so each exchange must wait again after the line
// and then give up. That shows the time-out in both places.
TEST_F(ModemExchange, EveryWaitHasTheTimeoutAndZeroMeansFiveSeconds) {
    struct {
        int timeout;
        long expected;
    } cases[] = {{0, 5}, {-3, 5}, {1, 1}, {2, 2}};
    for (auto c : cases) {
        SCOPED_TRACE(c.timeout);
        modem_reset();
        g_waits.clear();
        std::string command;
        std::thread modem = play(a.master.get(), {"\r\n+X: 1\r\n"}, &command);  // then silence
        EXPECT_EQ(modem_send_at(a.slave.get(), "AT+X", nullptr, 0, c.timeout), -1);
        modem.join();
        ASSERT_GE(g_waits.size(), 2u) << "the first wait and one in the middle of the reply";
        // The full time-out is asked for again at each wait, not what remains of it, so it limits
        // the silence between pieces of a reply and not the length of the whole exchange.
        for (long w : g_waits) EXPECT_EQ(w, c.expected);
    }
}

TEST_F(ModemExchange, InterruptedWaitStartsAgain) {
    // The first two waits fail with EINTR and the third is a real one, hence at least three
    // entries, with the full 3 s asked for again after the interrupts.
    g_interrupts = 2;
    testsupport::LogCapture log;
    std::string command;
    std::thread modem = play(a.master.get(), {"\r\nOK\r\n"}, &command);
    EXPECT_EQ(modem_send_at(a.slave.get(), "AT", nullptr, 0, 3), 0);
    modem.join();
    ASSERT_GE(g_waits.size(), 3u);
    EXPECT_EQ(g_waits[0], 3);
    EXPECT_EQ(g_waits[2], 3);
    int errs = 0;
    // rfind with position 0 is a test for a prefix. The 4 is EINTR; the text after the second
    // bracket is left unchecked.
    for (const auto& m : log.messages("FACTORY")) errs += m.rfind("modem_send_at: mmitest select err [4][", 0) == 0;
    EXPECT_EQ(errs, 2);
}

// Lines a reply leaves behind: the next command on the same channel gets them
// first; another channel's command never sees them, not even a stray "OK".
TEST_F(ModemExchange, LinesLeftInTheBufferStayWithTheirChannel) {
    struct {
        const char* what;
        bool same_channel;
        const char* leftover;
        // "+STRAY: 1" is 9 bytes and "+CGSN6" is 6, so the same channel gives 15 and another
        // channel 6.
        int result;
        const char* collected;
    } cases[] = {
        {"same channel: first", true, "+STRAY: 1\r\n", 9 + 6, "+STRAY: 1+CGSN6"},
        {"other channel: dropped", false, "+STRAY: 1\r\n", 6, "+CGSN6"},
        {"other channel: a stray OK ends nothing", false, "OK\r\n", 6, "+CGSN6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        modem_reset();
        std::string command;
        // The leftover follows "OK" in the same write, so it can be read in together with the line
        // that ends the first exchange.
        std::thread modem = play(a.master.get(), {std::string("\r\nOK\r\n") + c.leftover}, &command);
        EXPECT_EQ(modem_send_at(a.slave.get(), "AT", nullptr, 0, 0), 0);
        modem.join();
        Pty& next = c.same_channel ? a : b;
        // Assigning to a std::thread that is still joinable ends the program, so the join just
        // above must stay before this.
        modem = play(next.master.get(), {"\r\n+CGSN6\r\nOK\r\n"}, &command);
        char reply[64];
        int n = modem_send_at(next.slave.get(), "AT+CGSN", reply, sizeof reply, 0);
        modem.join();
        // Fatal on purpose: a result of -1 converted to size_t would make the string below read
        // far out of bounds.
        ASSERT_EQ(n, c.result);
        EXPECT_EQ(std::string(reply, static_cast<size_t>(n)), c.collected);
    }
}

TEST_F(ModemExchange, ChannelsCommandsAndWritesThatFail) {
    testsupport::LogCapture log;
    EXPECT_EQ(modem_send_at(-1, "AT", nullptr, 0, 0), -1) << "channel 0 is not open";
    EXPECT_EQ(modem_send_at(a.slave.get(), nullptr, nullptr, 0, 0), -1);
    EXPECT_EQ(tel_send_at(-1, "AT", nullptr, 0, 0), -1) << "no fallback";
    // A descriptor that is open but not writable makes write fail with EBADF (9), so the failure
    // comes from the write and not from a missing channel.
    unique_fd read_only(open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(tel_send_at(read_only.get(), "AT+SFUN=4", nullptr, 0, 0), -1);
    EXPECT_EQ(modem_send_at(read_only.get(), "AT+SFUN=4", nullptr, 0, 0), -1);
    int modem_errs = 0, tel_errs = 0;
    for (const auto& m : log.messages("FACTORY")) {
        // "AT+SFUN=4" has 9 characters, so the logged length leaves out the "\r". The two
        // functions' messages differ by one line break after the length.
        modem_errs += m.rfind("modem_send_at: mmitest write err, ret=-1, cmd_len=9\n[9][Bad file descriptor][", 0) == 0;
        tel_errs += m.rfind("tel_send_at: mmitest write err, ret=-1, cmd_len=9[9][Bad file descriptor][", 0) == 0;
    }
    EXPECT_EQ(modem_errs, 1);
    EXPECT_EQ(tel_errs, 1);

    // fd -1 goes to channel 0 once it is open.
    modem_channels[0] = dup(a.slave.get());
    std::string command;
    std::thread modem = play(a.master.get(), {"\r\nOK\r\n"}, &command);
    EXPECT_EQ(modem_send_at(-1, "AT+SPVLOOP=1,0,8,2,3,0", nullptr, 0, 0), 0);
    modem.join();
    EXPECT_EQ(command, "AT+SPVLOOP=1,0,8,2,3,0");

    // A channel whose peer went away ends the exchange.
    int pair[2];
    // A socket pair takes the place of the terminal because one direction can be closed by itself.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    unique_fd ours(pair[0]), theirs(pair[1]);
    ASSERT_EQ(write(theirs.get(), "\r\n+X", 4), 4);
    // Closing just the peer's sending side lets our command still be written. The reader then gets
    // the partial line "+X" followed by end of file, which must give -1.
    shutdown(theirs.get(), SHUT_WR);
    EXPECT_EQ(tel_send_at(ours.get(), "AT", nullptr, 0, 0), -1);
}

// This test does not use the ModemExchange fixture, so the time-out of 1 passed below is not
// shortened by fast_select.
TEST(ModemLineReader, PromptPartialLinesAndAFullBuffer) {
    modem_reset();
    Pty p;
    ASSERT_TRUE(p.slave.ok());
    auto put = [&](const std::string& s) { ASSERT_EQ(write(p.master.get(), s.data(), s.size()), static_cast<ssize_t>(s.size())); };
    // The empty line before the prompt is skipped, and "> " is handed out although no line end
    // follows it.
    put("\r\n> ");
    EXPECT_STREQ(at_read_line(p.slave.get(), 1), "> ");
    // "tw" has no line end yet, so it has to stay in the buffer until the next write completes it
    // to "two".
    put("one\r\ntw");
    EXPECT_STREQ(at_read_line(p.slave.get(), 1), "one");
    // The run of line ends after "two" yields no empty lines, and a single "\r" is enough to end
    // "three".
    put("o\n\n\nthree\r");
    EXPECT_STREQ(at_read_line(p.slave.get(), 1), "two");
    EXPECT_STREQ(at_read_line(p.slave.get(), 1), "three");
    // Exactly 2048 bytes without a line end fill the buffer: discarded with the
    // rest of their line.
    put(std::string(2048, 'a'));
    // The ten bytes belong to the line that overflowed, so they are dropped up to its line end and
    // "four" is the next line returned.
    put(std::string(10, 'b') + "\r\nfour\r\n");
    EXPECT_STREQ(at_read_line(p.slave.get(), 1), "four");
    // A line of 2047 bytes and its end still fits.
    put(std::string(2047, 'c') + "\r");
    EXPECT_EQ(std::string(at_read_line(p.slave.get(), 1)), std::string(2047, 'c'));
    modem_reset();
}

// ---- start-up sequence ----

class ModemStartUp : public ::testing::Test {
protected:
    void SetUp() override { modem_reset(); }
    void TearDown() override { modem_reset(); }
    // A null value leaves its property unset. The ASSERTs return from this helper alone: after a
    // failure the calling test carries on.
    void props(const char* lte, const char* count_name, const char* count) {
        if (lte) {
            ASSERT_EQ(property_set("persist.modem.l.enable", lte), 0);
        }
        if (count) {
            ASSERT_EQ(property_set(count_name, count), 0);
        }
    }
};

// One set of properties with the commands it must produce, in order, each prefixed with the
// channel that carries it.
struct StartUpCase {
    const char* what;
    const char* lte;  // persist.modem.l.enable, null: unset
    const char* count_name;
    const char* count;
    std::vector<std::string> commands;
    // When this is 0 no command is expected, and the loop checks just the version, so the two
    // strings below do not matter.
    int done;
    // Stays empty with one channel, because the second number comes from AT+CGSN on the second
    // channel.
    const char* imei2;
    // Filled for LTE alone, the kind that sends AT+SGMR=1,0,3,3.
    const char* cali2;
};

TEST_F(ModemStartUp, KindsAndChannelCounts) {
    // A second channel adds AT+SMMSWAP=0 and one more AT+CGSN; the kind that is not LTE adds
    // AT+SFUN=2 for each channel. With the selector "yes" it is ro.modem.w.count that matters; the
    // case sets just the LTE count, so nothing is sent.
    const StartUpCase cases[] = {
        {"LTE, two channels", "1", "ro.modem.l.count", "2",
         {"lte1 AT", "lte1 AT+SMMSWAP=0", "lte1 AT+CGMR", "lte1 AT+SGMR=1,0,3,0", "lte1 AT+SGMR=1,0,3,1",
          "lte1 AT+SGMR=1,0,3,3", "lte1 AT+CGSN", "lte4 AT+CGSN"},
         1, "444", "BIT0:BAND3 Not BIT"},
        {"LTE, one channel", "1", "ro.modem.l.count", "1",
         {"lte1 AT", "lte1 AT+CGMR", "lte1 AT+SGMR=1,0,3,0", "lte1 AT+SGMR=1,0,3,1", "lte1 AT+SGMR=1,0,3,3",
          "lte1 AT+CGSN"},
         1, "", "BIT0:BAND3 Not BIT"},
        {"other kind, two channels: SIM cards switched on (a failure only logged)", "0", "ro.modem.w.count", "2",
         {"w1 AT", "w1 AT+SMMSWAP=0", "w1 AT+CGMR", "w1 AT+SGMR=1,0,3,0", "w1 AT+SGMR=1,0,3,1", "w1 AT+CGSN",
          "w4 AT+CGSN", "w1 AT+SFUN=2", "w4 AT+SFUN=2"},
         1, "444", ""},
        {"selector unset, one channel", nullptr, "ro.modem.w.count", "1",
         {"w1 AT", "w1 AT+CGMR", "w1 AT+SGMR=1,0,3,0", "w1 AT+SGMR=1,0,3,1", "w1 AT+CGSN", "w1 AT+SFUN=2"}, 1, "",
         ""},
        {"three channels: nothing sent", "0", "ro.modem.w.count", "3", {}, 0, "", ""},
        {"count missing: nothing sent", "1", "ro.modem.l.count", nullptr, {}, 0, "", ""},
        {"LTE selector other than 1 uses the other count", "yes", "ro.modem.l.count", "2", {}, 0, "", ""},
    };
    for (const StartUpCase& c : cases) {
        SCOPED_TRACE(c.what);
        modem_reset();
        testsupport::TempDeviceRoot root;
        props(c.lte, c.count_name, c.count);
        FakeModem modem(root, kTable);
        modem.link_all();
        // Called directly on the test's own thread, so the sequence is over when it returns and
        // the results can be checked without waiting.
        modem_init_func(nullptr);
        EXPECT_EQ(modem.received(), c.commands);
        EXPECT_EQ(get_modem_init_done(), c.done);
        if (!c.done) {
            EXPECT_STREQ(get_modem_version(), "");
            continue;
        }
        EXPECT_STREQ(get_modem_version(), "V1.0HW2");
        EXPECT_STREQ(get_cali_info(), "BIT0:GSM850 Pass BIT");
        EXPECT_STREQ(get_cali_info1(), "BIT0:BAND1 Pass BIT");
        EXPECT_STREQ(get_cali_info2(), c.cali2);
        EXPECT_STREQ(get_imei1(), "111");
        EXPECT_STREQ(get_imei2(), c.imei2);
        // trylock makes a lock left held show up as a failed check, where a plain lock would hang
        // the test. A successful try takes the lock, so it has to be given back.
        EXPECT_EQ(pthread_mutex_trylock(&modem_lock), 0) << "the modem lock is released";
        pthread_mutex_unlock(&modem_lock);
    }
}

TEST_F(ModemStartUp, AFailingCommandStopsTheSequence) {
    testsupport::TempDeviceRoot root;
    props("1", "ro.modem.l.count", "2");
    std::string table = kTable;
    // Put in front of the entries of kTable, so that the fourth AT+SGMR-stage reply is an error
    // while the commands before it are still answered as usual.
    table.insert(0, "* AT+SGMR=1,0,3,1 \\r\\n+CME ERROR: 3\\r\\n\n");
    FakeModem modem(root, table);
    modem.link_all();
    modem_init_func(nullptr);
    EXPECT_EQ(modem.received(), (std::vector<std::string>{"lte1 AT", "lte1 AT+SMMSWAP=0", "lte1 AT+CGMR",
                                                           "lte1 AT+SGMR=1,0,3,0", "lte1 AT+SGMR=1,0,3,1"}));
    EXPECT_EQ(get_modem_init_done(), 0);
    EXPECT_STREQ(get_modem_version(), "V1.0HW2") << "what came before stays";
    // AT+CGSN comes after the failing command and was not sent, so the number is still empty.
    EXPECT_STREQ(get_imei1(), "");
    EXPECT_EQ(pthread_mutex_trylock(&modem_lock), 0) << "the modem lock is released";
    pthread_mutex_unlock(&modem_lock);
}

TEST_F(ModemStartUp, AChannelNodeThatAppearsLateIsOpenedOnceItExists) {
    testsupport::TempDeviceRoot root;
    props("1", "ro.modem.l.count", "2");
    FakeModem modem(root, kTable);
    modem.link("lte1");
    std::thread late([&] {
        // Long enough for the start-up to try the missing node first; the check for at least one
        // failed open below depends on that.
        std::this_thread::sleep_for(150ms);
        modem.link("lte4");
    });
    testsupport::LogCapture log;
    modem_init_func(nullptr);
    late.join();
    EXPECT_EQ(get_modem_init_done(), 1);
    EXPECT_EQ(modem.received().back(), "lte4 AT+CGSN");
    int missing = 0, opened = 0;
    for (const auto& m : log.messages("FACTORY")) {
        // How many attempts fail depends on timing, so a minimum is checked for them, but exactly
        // one open may succeed. The descriptor's number is not fixed, so success is the same
        // prefix with anything but -1.
        missing += m == "modem_init_func: open /dev/stty_lte4 = -1\n";
        opened += m.rfind("modem_init_func: open /dev/stty_lte4 = ", 0) == 0 && m != "modem_init_func: open /dev/stty_lte4 = -1\n";
    }
    EXPECT_GE(missing, 1);
    EXPECT_EQ(opened, 1);
}

// ---- SIM pre-test ----

TEST(ModemSimPretest, VerdictOverTheChannelsRecordedUnderCase15) {
    // The first number after "+EUICC:" is the state and 0 means ready. Verdict 1 needs state 0 on
    // each channel; states 0 and 2 give 2. A state that could not be read is logged as -1, and
    // having no channel at all counts as 2, not as a pass.
    struct Case {
        const char* what;
        std::vector<std::string> replies;  // one per channel
        int verdict;
        std::vector<int> states;
    } cases[] = {
        {"one ready SIM", {"\r\n+EUICC: 0,1\r\n\r\nOK\r\n"}, 1, {0}},
        {"one SIM not ready", {"\r\n+EUICC: 1,0\r\n\r\nOK\r\n"}, 2, {1}},
        {"no EUICC in the reply", {"\r\n+CPIN: READY\r\n\r\nOK\r\n"}, 2, {-1}},
        {"exchange failed", {"\r\nERROR\r\n"}, 2, {-1}},
        {"state field missing", {"\r\n+EUICC: ,1\r\n\r\nOK\r\n"}, 2, {-1}},
        {"two ready SIMs", {"\r\n+EUICC: 0,1\r\n\r\nOK\r\n", "\r\n+EUICC:  0\r\n\r\nOK\r\n"}, 1, {0, 0}},
        {"second SIM absent", {"\r\n+EUICC: 0,1\r\n\r\nOK\r\n", "\r\n+EUICC: 2,0\r\n\r\nOK\r\n"}, 2, {0, 2}},
        {"no modem channel at all", {}, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        modem_reset();
        std::vector<std::unique_ptr<Pty>> ptys;
        std::vector<std::thread> modems;
        // Sized before the thread starts, so the thread fills in existing elements and the vector
        // does not move under it.
        std::vector<std::string> commands(c.replies.size());
        for (size_t i = 0; i < c.replies.size(); i++) {
            ptys.push_back(std::make_unique<Pty>());
            // The channel table gets a descriptor of its own, separate from the one that the
            // test's terminal object holds.
            modem_channels[i] = dup(ptys[i]->slave.get());
        }
        modem_channel_count = static_cast<int>(c.replies.size());
        // One channel after the other: each answers once it is asked.
        std::thread modem([&] {
            // The second command is awaited only after the first reply has been written, so the
            // channels must be asked in order, one at a time.
            for (size_t i = 0; i < c.replies.size(); i++) {
                commands[i] = read_command(ptys[i]->master.get());
                EXPECT_GT(write(ptys[i]->master.get(), c.replies[i].data(), c.replies[i].size()), 0);
            }
        });
        pcba_phone = 1;
        // Wiped for each case, so that the result read back under case 15 cannot be one left by
        // the case before.
        memset(pcba_result_buf, 0, sizeof pcba_result_buf);
        testsupport::LogCapture log;
        EXPECT_EQ(test_sim_pretest(), c.verdict);
        modem.join();
        for (const std::string& cmd : commands) EXPECT_EQ(cmd, "AT+EUICC?");
        EXPECT_EQ(get_case_result(15)->result, c.verdict);
        std::vector<std::string> expected, logged;
        // States {0, 2} become "sim0, state=0" and "sim1, state=2". Comparing whole lists also
        // catches a line that is missing, extra or out of order.
        for (size_t i = 0; i < c.states.size(); i++)
            expected.push_back("test_sim_pretest: mmitest get sim" + std::to_string(i) + ", state=" +
                               std::to_string(c.states[i]) + "\n");
        for (const auto& m : log.messages("FACTORY"))
            if (m.find("mmitest get sim") != std::string::npos) logged.push_back(m);
        EXPECT_EQ(logged, expected);
    }
    modem_reset();
}

// ---- field readers ----

TEST(ModemFields, SkipPrefixAndNextInt) {
    // Result and value of one call. A field without a number gives -1 and sets the value to 0.
    struct Step {
        int result, value;
    };
    // A field runs to the next comma outside quotes: "a,b" in quotes is one field without a
    // number, then 7 is read, then the empty field after the last comma gives -1. Numbers too
    // large are clamped to the int limits, and text after a number is skipped, so 5 "x" reads as
    // 5.
    struct Case {
        const char* text;
        std::vector<Step> steps;
        const char* rest;
    } cases[] = {
        {"0,1", {{0, 0}, {0, 1}, {-1, 0}}, ""},
        {" 12 , 34", {{0, 12}, {0, 34}}, ""},
        {"\"46000\",5", {{0, 46000}, {0, 5}}, ""},
        {"\"a,b\", 7,", {{-1, 0}, {0, 7}, {-1, 0}}, ""},
        {",7", {{-1, 0}, {0, 7}}, ""},
        {"", {{-1, 0}}, ""},
        {"   ", {{-1, 0}}, ""},
        {"-3,+4,x9", {{0, -3}, {0, 4}, {-1, 0}}, ""},
        {"\"12", {{0, 12}, {-1, 0}}, ""},
        {"99999999999,-99999999999", {{0, 2147483647}, {0, -2147483647 - 1}}, ""},
        {"5 \"x\",6", {{0, 5}, {0, 6}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        char* cursor = text.data();
        for (const Step& s : c.steps) {
            // 77 is in none of the cases, so a call that fails without storing 0 is noticed.
            int value = 77;
            EXPECT_EQ(at_next_int(&cursor, &value), s.result);
            EXPECT_EQ(value, s.value);
        }
        EXPECT_STREQ(cursor, c.rest);
        EXPECT_EQ(text, c.text) << "the text is left as it was";
    }
    std::string reply = "+EUICC: 0,1";
    char* cursor = reply.data();
    EXPECT_EQ(at_skip_prefix(&cursor), 0);
    // The cursor stops right after the colon and the space stays, which at_next_int skips itself.
    EXPECT_STREQ(cursor, " 0,1");
    std::string none = "NO COLON";
    cursor = none.data();
    EXPECT_EQ(at_skip_prefix(&cursor), -1);
    // Without a colon the cursor must not move.
    EXPECT_EQ(cursor, none.data());
}

}  // namespace
