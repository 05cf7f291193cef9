/*
 * Tests the node text helpers on files under a temporary root, then the detached thread start and
 * the scope-bound owners of a directory and a mutex. The node tests look at the return value, the
 * buffer or file contents, and the flag that tells a failed open from a failed read or write.
 */
#include "common/node_text.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include "common/owners.h"
#include "common/thread.h"
#include "testsupport/testsupport.h"

namespace {

TEST(NodeText, ReadsAreBoundedAndTerminatedWritesAreWhole) {
    testsupport::TempDeviceRoot root;
    root.write("/node", "123456789\n");
    // Five bytes hold four characters and the NUL, so the rest of the text is cut.
    char buf[5];
    EXPECT_EQ(read_node_text(root.at("/node").c_str(), buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "1234");

    char big[32];
    EXPECT_EQ(read_node_text(root.at("/node").c_str(), big, sizeof big), 10);
    EXPECT_STREQ(big, "123456789\n");

    EXPECT_EQ(read_node_text(root.at("/missing").c_str(), big, sizeof big), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_STREQ(big, "");

    root.write("/out", "");  // an attribute takes each write whole; a plain file keeps no tail only when empty
    EXPECT_TRUE(write_node_int(root.at("/out").c_str(), -42));
    EXPECT_EQ(root.read("/out"), "-42");
    EXPECT_FALSE(write_node_text(root.at("/missing").c_str(), "1")) << "a node is never created";
    bool opened;
    EXPECT_TRUE(write_node_bytes(root.at("/out").c_str(), "1", 2, &opened)) << "a value with its NUL";
    // The file still held "-42" and is not truncated on open: two bytes replace "-4" and the "2"
    // stays.
    EXPECT_EQ(root.read("/out"), std::string("1\0", 2) + "2") << "one write of both bytes";
}

TEST(NodeText, TheCallerLearnsWhetherTheNodeOpened) {
    testsupport::TempDeviceRoot root;
    // Starts as true, so the false expected below must have been stored by the call.
    bool opened = true;
    char buf[8];
    EXPECT_EQ(read_node_text(root.at("/missing").c_str(), buf, sizeof buf, &opened), -1);
    EXPECT_FALSE(opened);
    EXPECT_EQ(read_node_text(root.path().c_str(), buf, sizeof buf, &opened), -1) << "a directory opens, its read fails";
    EXPECT_TRUE(opened);
    EXPECT_FALSE(write_node_text(root.at("/missing").c_str(), "1", &opened));
    EXPECT_FALSE(opened);
    EXPECT_FALSE(write_node_text("/dev/full", "1", &opened)) << "opens, its write fails";
    EXPECT_TRUE(opened);
    root.write("/out", "");
    EXPECT_TRUE(write_node_text(root.at("/out").c_str(), "7", &opened));
    EXPECT_TRUE(opened);
}

void* mark(void* arg) {
    static_cast<std::atomic<int>*>(arg)->store(1);
    return nullptr;
}

TEST(Thread, StartDetachedRunsTheBody) {
    std::atomic<int> ran{0};
    // The thread writes to a variable on this stack, so the test has to wait for it before
    // returning.
    ASSERT_EQ(start_detached(mark, &ran), 0);
    EXPECT_TRUE(testsupport::wait_until([&] { return ran.load() == 1; }, 5000));
}

TEST(Owners, DirectoryAndMutexAreReleasedAtScopeEnd) {
    int dir_fd;
    {
        unique_dir d(opendir("/"));
        ASSERT_TRUE(d);
        dir_fd = dirfd(d.get());
    }
    // F_GETFD fails on a closed descriptor; nothing may open another one in between, or the number
    // could be in use again.
    EXPECT_EQ(fcntl(dir_fd, F_GETFD), -1);

    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    { mutex_guard hold(&m); }
    // Trying the lock reports a mutex still held as an error, where a plain lock would hang the
    // test.
    EXPECT_EQ(pthread_mutex_trylock(&m), 0);
    pthread_mutex_unlock(&m);
}

}  // namespace
