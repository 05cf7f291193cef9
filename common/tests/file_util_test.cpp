/*
 * Exercises the file helpers on real files under a temporary root. Besides the plain successes, it
 * provokes failures at set points of a replacement, namely creating the temporary, writing it and
 * renaming it, and checks that the old contents survive and no temporary is left behind.
 */
#include "common/file_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "testsupport/testsupport.h"

namespace {

// The test framework builds a new fixture for each test, so files from one are not seen by
// another.
class FileUtil : public ::testing::Test {
protected:
    testsupport::TempDeviceRoot root;
    std::string at(const char* p) const { return root.at(p); }
};

TEST_F(FileUtil, MakeParentDirsMakesEveryLevelAndAcceptsExistingOnes) {
    const std::string file = at("/a/b/c/file");
    ASSERT_TRUE(make_parent_dirs(file.c_str()));
    struct stat st {};
    EXPECT_EQ(stat(at("/a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_NE(stat(file.c_str(), &st), 0) << "the last component is not made";
    // The second call finds the directory with its first stat and makes nothing.
    EXPECT_TRUE(make_parent_dirs(file.c_str()));

    root.write("/plain", "x");
    errno = 0;
    // "/plain" is a file, so its own mkdir gives the accepted EEXIST; the mkdir of "/plain/sub"
    // then fails with ENOTDIR.
    EXPECT_FALSE(make_parent_dirs(at("/plain/sub/file").c_str()));
    EXPECT_EQ(errno, ENOTDIR);
}

TEST_F(FileUtil, ReadFileKeepsTheOutputWhenTheFileIsMissing) {
    std::string got = "kept";
    EXPECT_FALSE(read_file(at("/missing").c_str(), &got));
    EXPECT_EQ(got, "kept");
    // With a 4096-byte buffer this takes at least three reads that return data, and one more that
    // finds the end.
    const std::string big(10000, 'z');  // more than one read
    root.write("/big", big);
    EXPECT_TRUE(read_file(at("/big").c_str(), &got));
    EXPECT_EQ(got, big);
}

TEST_F(FileUtil, ReplaceLeavesNoTailAndAppliesTheModeExactly) {
    root.write("/f", "a much longer old text");
    // This mask alone would turn 0666 into 0600, so the check passes only if fchmod sets the mode.
    const mode_t old_mask = umask(077);
    replace_options opt;
    opt.mode = 0666;
    opt.exact_mode = true;
    opt.sync = opt.sync_dir = true;
    EXPECT_EQ(replace_file(at("/f").c_str(), "new", 3, opt), replace_result::done);
    umask(old_mask);
    EXPECT_EQ(root.read("/f"), "new");
    struct stat st {};
    ASSERT_EQ(stat(at("/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST_F(FileUtil, AFailedReplaceLeavesTheOldFileAndNoTemporary) {
    root.write("/f", "old");
    // The temporary name taken by a directory: the temporary cannot be made.
    const std::string tmp = at("/f") + ".tmp." + std::to_string(getpid());
    ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
    EXPECT_EQ(replace_file(at("/f").c_str(), "new", 3), replace_result::no_temp);
    EXPECT_EQ(root.read("/f"), "old");
    rmdir(tmp.c_str());

    // A write cut short by the file size limit: the count of what got out.
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Passing the limit raises SIGXFSZ, which by default ends the process; when it is ignored, the
    // write fails instead.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // The first write gets 4 of the 10 bytes out and the next one fails, so the count is 4.
    small.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // Starts at a value no outcome here could give, so a count that was never stored would show.
    size_t written = 99;
    const replace_result r = replace_file(at("/f").c_str(), "0123456789", 10, {}, &written);
    // Restored before the checks, so later writes in this process are not limited.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(r, replace_result::short_write);
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(root.read("/f"), "old");
    EXPECT_NE(access(tmp.c_str(), F_OK), 0) << "the temporary is removed";

    // A rename onto a directory fails: the temporary goes too.
    ASSERT_EQ(mkdir(at("/d").c_str(), 0755), 0);
    // The temporary is written in full here; only the last step fails.
    EXPECT_EQ(replace_file(at("/d").c_str(), "x", 1), replace_result::not_renamed);
    EXPECT_NE(access((at("/d") + ".tmp." + std::to_string(getpid())).c_str(), F_OK), 0);
}

TEST_F(FileUtil, AFixedTemporaryNameTakesOverALeftoverOne) {
    root.write("/f", "old");
    root.write("/f.tmp", "left by a crash");
    replace_options opt;
    opt.temp_suffix = ".tmp";
    // The leftover is longer than "new", so this also shows that the temporary is truncated when
    // opened.
    EXPECT_EQ(replace_file(at("/f").c_str(), "new", 3, opt), replace_result::done);
    EXPECT_EQ(root.read("/f"), "new");
    EXPECT_NE(access(at("/f.tmp").c_str(), F_OK), 0) << "the leftover was written over and renamed";
}

}  // namespace
