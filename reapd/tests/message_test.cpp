/*
 * Exercises message checking, the tally of drops and overruns, and line formatting by calling
 * their functions directly, with no socket or daemon. Messages are built in memory by one helper,
 * and sender credentials are structs filled in by hand. The tally takes the time as an argument,
 * so its test steps through several intervals without waiting. The calls in that test share one
 * tally and one log capture, so each expected count depends on the calls before it.
 */
#include <gtest/gtest.h>
#include <linux/netlink.h>

#include <climits>
#include <cstring>
#include <string>

#include "reapd.h"
#include "testsupport/testsupport.h"

namespace {

// A header and three integers make 16 + 12 = 28 bytes. `header_len` changes only what the header
// claims and `cut` only removes bytes from the end, so the two can disagree: 24 without a cut
// claims 24 for 28 bytes, while 20 with a cut of 8 agrees with itself.
std::string message(int a, int b, int c, int header_len = -1, size_t cut = 0) {
    nlmsghdr h{};
    h.nlmsg_len = header_len >= 0 ? static_cast<unsigned>(header_len) : NLMSG_LENGTH(12);
    std::string m(reinterpret_cast<const char*>(&h), sizeof h);
    for (int v : {a, b, c}) m.append(reinterpret_cast<const char*>(&v), sizeof v);
    m.resize(m.size() - cut);
    return m;
}

TEST(ReapdMessage, AcceptsOnlyWholeMessagesFromTheKernelOrRoot) {
    // The fields are pid, uid, gid. The root process and the user share pid 1234, so only the ids
    // can tell them apart.
    const ucred kernel{0, 0, 0}, root_proc{1234, 0, 0}, user{1234, 1000, 1000};
    std::string long_one = message(1, 1234, 5, 300);
    // Padding to the 300 bytes its header claims leaves the 200-byte read limit as the only ground
    // for rejecting it.
    long_one.resize(300);
    struct {
        const char* what;
        std::string bytes;
        const ucred* cred;
        int result;
    } cases[] = {
        {"from the kernel", message(1, 1234, 5), &kernel, 0},
        {"from a root process", message(1, -7, 5), &root_proc, 0},
        {"from an ordinary user", message(1, 1234, 5), &user, REAPD_DROP_SENDER},
        {"without credentials", message(1, 1234, 5), nullptr, REAPD_DROP_SENDER},
        {"cut to 20 bytes", message(1, 1234, 5, 20, 8), &kernel, REAPD_DROP_SHORT},
        {"header shorter than received", message(1, 1234, 5, 24), &kernel, REAPD_DROP_LENGTH},
        {"header longer than received", message(1, 1234, 5, 100), &kernel, REAPD_DROP_LENGTH},
        {"header only", message(0, 0, 0, 16, 12), &kernel, REAPD_DROP_SHORT},
        {"longer than is read, header agreeing", long_one, &kernel, REAPD_DROP_LENGTH},
    };
    for (const auto& c : cases) {
        testsupport::LogCapture log;
        // No accepted message carries a 9, so a payload left unwritten fails the comparisons
        // below.
        int payload[3] = {9, 9, 9};
        EXPECT_EQ(reapd_check_message(c.bytes.data(), static_cast<ssize_t>(c.bytes.size()), c.cred, payload), c.result)
            << c.what;
        if (c.result == 0) {
            EXPECT_EQ(payload[0], 1);
            EXPECT_EQ(payload[2], 5);
        }
        EXPECT_TRUE(log.messages("reapd").empty()) << c.what << ": the caller decides what is logged";
    }
}

// A flood of dropped messages and overruns, on a clock of our own: the first
// of each kind is logged, the rest summed up at the end of each interval.
TEST(ReapdTally, FirstOfAKindAtOnceThenOneSummaryPerInterval) {
    testsupport::LogCapture log;
    reapd_tally t{};
    const ucred user{77, 1000, 1000};
    const std::string good = message(1, 2, 3), cut = message(1, 2, 3, 20, 8);
    const auto drop = [&](int reason, const std::string& m, long long at) {
        reapd_tally_drop(&t, reason, m.data(), static_cast<ssize_t>(m.size()), &user, at);
    };
    EXPECT_EQ(reapd_tally_due(&t, 0), -1) << "nothing open";
    // Opens the drops' interval, 100 to 5100. The 1000 repeats are only counted, but the first
    // short message at 2000 still gets its own line.
    drop(REAPD_DROP_SENDER, good, 100);
    for (int i = 0; i < 1000; i++) drop(REAPD_DROP_SENDER, good, 101 + i);
    drop(REAPD_DROP_SHORT, cut, 2000);
    drop(REAPD_DROP_SHORT, cut, 2001);
    // Overruns have their own interval, 3000 to 8000. The 5 is logged at once; the 7 and the
    // unknown loss are counted, hence "2 times" and "at least 7".
    reapd_tally_overrun(&t, 5, 3000);
    reapd_tally_overrun(&t, 7, 3001);
    reapd_tally_overrun(&t, -1, 3002);
    EXPECT_EQ(log.messages("reapd"),
              (std::vector<std::string>{
                  "dropped a netlink message from uid 1000 pid 77: only the kernel or root may send",
                  "dropped a netlink message of 20 bytes: a header and three integers need 28",
                  "reapd netlink receive buffer overran: 5 kill requests lost"}));
    EXPECT_EQ(reapd_tally_due(&t, 5099), 1) << "the drops' interval ends first";
    EXPECT_EQ(log.messages("reapd").size(), 3u);
    // The drops' next interval now runs to 10100, so the nearest end is 8000, 2900 ms away.
    EXPECT_EQ(reapd_tally_due(&t, 5100), 3000 - 100) << "then the overruns'";
    EXPECT_EQ(reapd_tally_due(&t, 8000), 5100 + 5000 - 8000);
    const auto m = log.messages("reapd");
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[3],
              "dropped 1001 more netlink messages in 5 s: 1 too short, 0 with a wrong length, "
              "1000 not from the kernel or root (the last from uid 1000 pid 77)");
    EXPECT_EQ(m[4], "reapd netlink receive buffer overran 2 times in 5 s: at least 7 kill requests lost");

    // While the flood goes on, even a new kind is only counted.
    drop(REAPD_DROP_LENGTH, message(1, 2, 3, 24), 6000);
    // Time 6000 lies in the drops' second interval, 5100 to 10100, which follows one that counted
    // something.
    EXPECT_EQ(log.messages("reapd").size(), 5u);
    EXPECT_EQ(reapd_tally_due(&t, 10100), 8000 + 5000 - 10100);
    EXPECT_EQ(log.messages("reapd").back(),
              "dropped 1 more netlink messages in 5 s: 0 too short, 1 with a wrong length, "
              "0 not from the kernel or root (the last from uid 1000 pid 77)");
    // A quiet interval ends the spell without a line; the next drop is logged at once.
    EXPECT_EQ(reapd_tally_due(&t, 13000), 15100 - 13000);
    EXPECT_EQ(reapd_tally_due(&t, 15100), -1);
    EXPECT_EQ(log.messages("reapd").size(), 6u);
    drop(REAPD_DROP_LENGTH, message(1, 2, 3, 24), 20000);
    EXPECT_EQ(log.messages("reapd").size(), 7u);
    EXPECT_EQ(log.messages("reapd").back(), "dropped a netlink message: its header says 24 bytes, 28 were received");
}

TEST(ReapdLine, AtMostEightCharactersThenANewline) {
    struct {
        int value;
        const char* line;  // nullptr: does not fit
    } cases[] = {{1234, "1234\n"},       {-7, "-7\n"},        {0, "0\n"},
                 {99999999, "99999999\n"}, {100000000, nullptr}, {-9999999, "-9999999\n"},
                 {-10000000, nullptr},    {INT_MIN, nullptr},    {INT_MAX, nullptr}};
    for (const auto& c : cases) {
        // Room for 8 characters, the newline and the terminating NUL. A minus sign takes one of
        // the 8: -9999999 just fits, -10000000 needs 9.
        char line[REAPD_LINE_DIGITS + 2];
        int n = reapd_format_line(c.value, line, sizeof line);
        if (c.line) {
            EXPECT_EQ(n, static_cast<int>(strlen(c.line))) << c.value;
            EXPECT_STREQ(line, c.line);
        } else {
            EXPECT_EQ(n, -1) << c.value;
        }
    }
}

}  // namespace
