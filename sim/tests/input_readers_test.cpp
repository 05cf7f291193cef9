// Every program that has an input node open sees every event, as with the
// phone's event devices: the second reader of a node reads a copy of its own.
// The preload library is linked in, so this process opens nodes as the phone's
// programs do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

using testsupport::program_path;
using testsupport::run;

std::vector<int> codes(int fd) {
    std::vector<int> out;
    input_event ev;
    while (read(fd, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev))
        if (ev.type == EV_KEY) out.push_back(ev.code);
    return out;
}

TEST(InputReaders, EachReaderOfANodeGetsEveryEvent) {
    testsupport::TempDeviceRoot root;
    auto r = run({program_path("devsim"), "init", root.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string node = root.at("/dev/input/event0");
    const int first = open(node.c_str(), O_RDONLY | O_NONBLOCK);
    const int second = open(node.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    char name[64] = "";
    EXPECT_GT(ioctl(second, EVIOCGNAME(sizeof name), name), 0) << "the copy answers as its node";
    EXPECT_STREQ(name, "sim-keypad");

    r = run({program_path("devsim"), "key", "--root", root.path(), "116"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(codes(first), (std::vector<int>{116, 116}));
    EXPECT_EQ(codes(second), (std::vector<int>{116, 116}));

    close(second);
    r = run({program_path("devsim"), "key", "--root", root.path(), "114"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(codes(first), (std::vector<int>{114, 114}));
    const std::string copies = root.at("/dev/input/.readers");
    EXPECT_EQ(run({"/bin/ls", "-A", copies}).out, "") << "the copy nobody reads is gone";

    close(first);
    r = run({program_path("devsim"), "key", "--root", root.path(), "114"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("no program reads it"), std::string::npos) << r.err;
}

}  // namespace
