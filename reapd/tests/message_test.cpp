#include <gtest/gtest.h>
#include <linux/netlink.h>

#include <climits>
#include <cstring>
#include <string>

#include "reapd.h"
#include "testsupport/testsupport.h"

namespace {

std::string message(int a, int b, int c, int header_len = -1, size_t cut = 0) {
    nlmsghdr h{};
    h.nlmsg_len = header_len >= 0 ? static_cast<unsigned>(header_len) : NLMSG_LENGTH(12);
    std::string m(reinterpret_cast<const char*>(&h), sizeof h);
    for (int v : {a, b, c}) m.append(reinterpret_cast<const char*>(&v), sizeof v);
    m.resize(m.size() - cut);
    return m;
}

TEST(ReapdMessage, AcceptsOnlyWholeMessagesFromTheKernelOrRoot) {
    const ucred kernel{0, 0, 0}, root_proc{1234, 0, 0}, user{1234, 1000, 1000};
    struct {
        const char* what;
        std::string bytes;
        const ucred* cred;
        bool ok;
    } cases[] = {
        {"from the kernel", message(1, 1234, 5), &kernel, true},
        {"from a root process", message(1, -7, 5), &root_proc, true},
        {"from an ordinary user", message(1, 1234, 5), &user, false},
        {"without credentials", message(1, 1234, 5), nullptr, false},
        {"cut to 20 bytes", message(1, 1234, 5, 20, 8), &kernel, false},
        {"header shorter than received", message(1, 1234, 5, 24), &kernel, false},
        {"header longer than received", message(1, 1234, 5, 100), &kernel, false},
        {"header only", message(0, 0, 0, 16, 12), &kernel, false},
    };
    for (const auto& c : cases) {
        testsupport::LogCapture log;
        int payload[3] = {9, 9, 9};
        int r = reapd_check_message(c.bytes.data(), static_cast<ssize_t>(c.bytes.size()), c.cred, payload);
        EXPECT_EQ(r == 0, c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(payload[0], 1);
            EXPECT_EQ(payload[2], 5);
            EXPECT_TRUE(log.messages("reapd").empty()) << c.what;
        } else {
            EXPECT_EQ(log.messages("reapd").size(), 1u) << c.what << ": one line saying why it is dropped";
        }
    }
}

TEST(ReapdLine, AtMostEightCharactersThenANewline) {
    struct {
        int value;
        const char* line;  // nullptr: does not fit
    } cases[] = {{1234, "1234\n"},       {-7, "-7\n"},        {0, "0\n"},
                 {99999999, "99999999\n"}, {100000000, nullptr}, {-9999999, "-9999999\n"},
                 {-10000000, nullptr},    {INT_MIN, nullptr},    {INT_MAX, nullptr}};
    for (const auto& c : cases) {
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
