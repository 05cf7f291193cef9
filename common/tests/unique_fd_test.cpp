/*
 * Uses the two ends of a pipe to check when a descriptor is closed and when it outlives its owner.
 */
#include "common/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace {

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnScopeExitAndOnMoveAssign) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    {
        unique_fd first(p[0]);
        unique_fd second(p[1]);
        first = std::move(second);  // the old descriptor of `first` must close
        EXPECT_FALSE(is_open(p[0]));
        EXPECT_EQ(first.get(), p[1]);
        EXPECT_FALSE(second.ok());
    }
    EXPECT_FALSE(is_open(p[1]));
}

TEST(UniqueFd, ReleaseHandsOverOwnership) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    {
        unique_fd owner(p[0]);
        EXPECT_EQ(owner.release(), p[0]);
    }
    // After release the destructor must leave the descriptor alone, so the test closes both ends
    // itself.
    EXPECT_TRUE(is_open(p[0]));
    close(p[0]);
    close(p[1]);
}

}  // namespace
