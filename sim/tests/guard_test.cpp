// A program of the simulated phone that forgets device_path() in a command or
// a mount is stopped and named in the phone's log; with device_path() the same
// command runs, and a mount under the root reaches the mount model.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

using testsupport::program_path;
using testsupport::run;

// "@" in a test's text stands for the device root.
std::string with_root(std::string text, const std::string& root) {
    // The search resumes behind the inserted root, so an "@" within the root's own path is not
    // expanded again. With the root /tmp/r, "@/data/x" becomes "/tmp/r/data/x".
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + root.size()))
        text.replace(at, 1, root);
    return text;
}

// Each test gets a new fixture and with it a new device root, so the refusal counts and the mount
// table start empty in each.
class Guard : public ::testing::Test {
protected:
    // Runs the probe as a separate process under devsim. Only the probe's own arguments have "@"
    // expanded; an argument without it arrives as the bare phone path that the guard is meant to
    // catch.
    testsupport::ProcessResult probe(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {program_path("devsim"), "run", "--root", root.path(),
                                         testsupport::phone_program_path("sim_guard_probe")};
        for (const std::string& a : args) argv.push_back(with_root(a, root.path()));
        return run(argv);
    }
    // The refusals in the phone's log store.
    std::vector<std::string> refusals() { return testsupport::stored_messages("shellguard"); }
    testsupport::TempDeviceRoot root;
};

// A /sys of this test's own: a private mount namespace with a tmpfs on /sys,
// so a command that escaped would change a file the test owns.
bool private_sys(std::string* why) {
    // The order matters: the namespace is split off first, then made private all the way down so
    // that no mount spreads back to the host, and only then is /sys covered. The chain stops at
    // the first failure, so errno still belongs to the call that failed.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/sys", "tmpfs", 0, "size=64k") != 0) {
        *why = std::string("no private /sys: ") + strerror(errno);
        return false;
    }
    // The new tmpfs is empty and mkdir makes one level at a time, so parents come first.
    return mkdir("/sys/class", 0755) == 0 && mkdir("/sys/class/leds", 0755) == 0 &&
           mkdir("/sys/class/leds/red", 0755) == 0;
}

TEST_F(Guard, SysWriteWithoutDevicePathIsRefusedAndLogged) {
    std::string why;
    // Without the right to make a mount namespace the test is skipped. Once made, it holds for
    // this process and for the programs it starts afterwards, so the probe sees the same /sys.
    if (!private_sys(&why)) GTEST_SKIP() << why;
    const char* node = "/sys/class/leds/red/brightness";
    // Run directly, not through devsim, so the guard plays no part. The 7 differs from the 1 the
    // probe tries to write, which makes an escaped write visible.
    ASSERT_EQ(run({"/bin/sh", "-c", std::string("printf 7 > ") + node}).status, 0);
    struct stat before{};
    ASSERT_EQ(stat(node, &before), 0);

    auto r = probe({"system", std::string("echo 1 > ") + node});
    EXPECT_EQ(r.out, "system: -1 Operation not permitted\n");
    EXPECT_NE(r.err.find("shellguard: refused system(\"echo 1 > /sys/class/leds/red/brightness\")"),
              std::string::npos)
        << r.err;
    struct stat after{};
    ASSERT_EQ(stat(node, &after), 0);
    EXPECT_EQ(run({"/bin/cat", node}).out, "7");
    // The modification time, down to the nanosecond, would also show a write that left the content
    // as it was.
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    auto log = refusals();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("echo 1 > /sys/class/leds/red/brightness"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find(node), std::string::npos);
    auto logcat = run({program_path("devsim"), "run", "--root", root.path(), "logcat", "-d", "-s", "shellguard"});
    EXPECT_NE(logcat.out.find(" E shellguard: refused system("), std::string::npos) << logcat.out;

    // The same node under the device root: root.at() turns the phone path into the host path,
    // which is what makes the command acceptable.
    root.write(node, "0");
    r = probe({"system", std::string("echo 1 > ") + root.at(node)});
    EXPECT_EQ(r.out, "system: 0\n") << r.err;
    EXPECT_EQ(root.read(node), "1\n");
    // Still the one refusal from before: a command that is allowed leaves nothing in the log.
    EXPECT_EQ(refusals().size(), 1u);
}

// EveryWayOfStartingACommandIsChecked expands "@" in both args and out; MountErrorsAreTheKernels
// compares out as it stands.
struct CallCase {
    std::vector<std::string> args;  // the probe's arguments
    std::string out;                // what it prints
    bool refused = false;
};

TEST_F(Guard, EveryWayOfStartingACommandIsChecked) {
    // What echo prints. A successful exec replaces the probe, so this is the whole output; system
    // and posix_spawn return to the probe, which adds its result line.
    const std::string ok = "@/data/x\n";
    // The posix_spawn calls return the error number itself, so a refusal prints 1 (EPERM) where
    // the others print -1. The path need not start the argument: "of=/dev/block/mmcblk0" is
    // refused too, while /dev/null may be used as it is.
    const CallCase cases[] = {
        {{"system", "echo @/data/x"}, ok + "system: 0\n", false},
        {{"system", "echo hidden > /dev/null; echo @/data/x 2>/dev/null"}, ok + "system: 0\n", false},
        {{"system", "cat /data/x"}, "system: -1 Operation not permitted\n", true},
        {{"popen", "echo @/data/x"}, "popen: " + ok, false},
        {{"popen", "ls /productinfo"}, "popen: -1 Operation not permitted\n", true},
        {{"execv", "/bin/echo", "@/data/x"}, ok, false},
        {{"execv", "/bin/echo", "/data/x"}, "execv: -1 Operation not permitted\n", true},
        {{"execve", "/bin/echo", "/data/x"}, "execve: -1 Operation not permitted\n", true},
        {{"execvp", "echo", "@/data/x"}, ok, false},
        {{"execvp", "echo", "of=/dev/block/mmcblk0"}, "execvp: -1 Operation not permitted\n", true},
        {{"execvpe", "echo", "/cache/x"}, "execvpe: -1 Operation not permitted\n", true},
        {{"execl", "/bin/echo", "@/data/x"}, ok, false},
        {{"execl", "/bin/echo", "/storage/x"}, "execl: -1 Operation not permitted\n", true},
        {{"execlp", "echo", "/sdcard/x"}, "execlp: -1 Operation not permitted\n", true},
        {{"execle", "/bin/echo", "/vendor/x"}, "execle: -1 Operation not permitted\n", true},
        {{"fexecve", "/bin/echo", "@/data/x"}, ok, false},
        {{"fexecve", "/bin/echo", "/data/x"}, "fexecve: -1 Operation not permitted\n", true},
        {{"posix_spawn", "/bin/echo", "@/data/x"}, ok + "posix_spawn: 0\n", false},
        {{"posix_spawn", "/bin/echo", "/system/x"}, "posix_spawn: 1 Operation not permitted\n", true},
        {{"posix_spawnp", "echo", "/data/x"}, "posix_spawnp: 1 Operation not permitted\n", true},
        // A shell's command text is an argument like any other; the phone's shell is the workstation's.
        {{"execl", "/bin/sh", "-c", "echo 1 > /sys/x"}, "execl: -1 Operation not permitted\n", true},
        {{"execv", "/system/bin/sh", "-c", "echo @/data/x"}, ok, false},
        {{"execv", "/system/bin/logcat", "-d"}, "execv: -1 Operation not permitted\n", true},
    };
    // The cases share one root, so the log grows through the loop and is compared with this
    // running count.
    size_t refused = 0;
    for (const CallCase& c : cases) {
        auto r = probe(c.args);
        EXPECT_EQ(r.out, with_root(c.out, root.path())) << c.args[0] << " " << c.args[1] << "\n" << r.err;
        auto log = refusals();
        if (!c.refused) {
            EXPECT_EQ(log.size(), refused) << c.args[0] << " was refused: " << (log.empty() ? "" : log.back());
            continue;
        }
        // Exactly one new entry for each refusal: a call that logged twice, or not at all, fails
        // here.
        ASSERT_EQ(log.size(), ++refused) << c.args[0] << " " << c.args[1];
        // Searching backwards from position 0 tests only the start of the entry, for example
        // `refused execv("`.
        EXPECT_EQ(log.back().rfind("refused " + c.args[0] + "(\"", 0), 0u) << log.back();
        // In the refused cases the offending path is in the last argument, so that text must
        // appear in the entry.
        EXPECT_NE(log.back().find(with_root(c.args.back(), root.path())), std::string::npos) << log.back();
    }
}

TEST_F(Guard, AMountUnderTheRootShowsTheMedium) {
    root.write("/dev/block/mmcblk1p1", "");
    // Marks the directory's own content, so the test can tell it from the medium's and see it
    // return after the unmount.
    root.write("/storage/sdcard0/.own", "own");
    // The medium's files live in a directory named after the last part of the device's path.
    root.write("/sim/mount/media/mmcblk1p1/card.txt", "on the card");
    auto r = probe({"mount", "@/dev/block/mmcblk1p1", "@/storage/sdcard0", "vfat"});
    ASSERT_EQ(r.out, "mount: 0\n") << r.err;
    // The table records phone paths, without the device root the probe put before them.
    EXPECT_EQ(root.read("/sim/mount/table"), "/dev/block/mmcblk1p1 /storage/sdcard0 vfat 0\n");
    EXPECT_EQ(root.read("/storage/sdcard0/card.txt"), "on the card");
    EXPECT_EQ(probe({"system", "echo new > @/storage/sdcard0/test.txt"}).out, "system: 0\n");

    r = probe({"umount", "@/storage/sdcard0"});
    ASSERT_EQ(r.out, "umount: 0\n") << r.err;
    EXPECT_EQ(root.read("/storage/sdcard0/.own"), "own") << "the mount point's own directory is back";
    EXPECT_EQ(access(root.at("/storage/sdcard0/test.txt").c_str(), F_OK), -1);
    EXPECT_EQ(root.read("/sim/mount/media/mmcblk1p1/test.txt"), "new\n") << "written on the medium";
    EXPECT_EQ(root.read("/sim/mount/table"), "");

    // The shell's mount command is the stand-in, which mounts through the model too.
    root.write("/sdcard/.keep", "");
    // Joined with &&, so "done" appears only if both the mount and the unmount succeeded.
    r = probe({"system", "mount -t vfat @/dev/block/mmcblk1p1 @/sdcard && umount @/sdcard && echo done"});
    EXPECT_EQ(r.out, "done\nsystem: 0\n") << r.err;
    r = probe({"system", "mount -t vfat /dev/block/mmcblk1p1  /sdcard"});
    EXPECT_EQ(r.out, "system: -1 Operation not permitted\n");
    // The command was refused before anything was mounted.
    EXPECT_EQ(root.read("/sim/mount/table"), "");
}

TEST_F(Guard, MountErrorsAreTheKernels) {
    root.write("/dev/block/mmcblk1p1", "");
    root.write("/data/plain", "");
    root.write("/storage/sdcard0/.keep", "");
    // Stays mounted through the whole loop. The first two cases need it: the device is busy both
    // at the same target and at another one.
    ASSERT_EQ(probe({"mount", "@/dev/block/mmcblk1p1", "@/storage/sdcard0", "vfat"}).out, "mount: 0\n");
    // An array and not a literal, because mkdtemp writes the final name into it. The directory
    // really exists, so the refusal cannot be put down to a missing path.
    char outside[] = "/tmp/guard-outside-XXXXXX";
    ASSERT_NE(mkdtemp(outside), nullptr);

    const CallCase cases[] = {
        {{"mount", "@/dev/block/mmcblk1p1", "@/storage/sdcard0", "vfat"}, "mount: -1 Device or resource busy\n"},
        {{"mount", "@/dev/block/mmcblk1p1", "@/data", "vfat"}, "mount: -1 Device or resource busy\n"},
        {{"mount", "@/dev/block/mmcblk1p2", "@/data", "vfat"}, "mount: -1 No such file or directory\n"},
        {{"mount", "@/dev/block/mmcblk1p1", "@/nodir", "vfat"}, "mount: -1 No such file or directory\n"},
        {{"mount", "@/data/plain", "@/data", "vfat"}, "mount: -1 Block device required\n"},
        {{"umount", "@/data"}, "umount: -1 Invalid argument\n"},
        {{"umount", "@/nodir"}, "umount: -1 No such file or directory\n"},
        {{"mount", "@/dev/block/mmcblk1p1", outside, "vfat"}, "mount: -1 Operation not permitted\n", true},
        {{"umount", outside}, "umount: -1 Operation not permitted\n", true},
    };
    for (const CallCase& c : cases) {
        auto r = probe(c.args);
        EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1] << " " << c.args.back();
        if (c.refused) {
            EXPECT_NE(r.err.find(std::string("outside the device root")), std::string::npos) << r.err;
        }
    }
    // Only the two targets outside the root count as refusals; the seven ordinary mount errors are
    // returned to the caller without a log entry.
    EXPECT_EQ(refusals().size(), 2u);
    // None of the failed calls changed the table: the first mount is still its only line.
    EXPECT_EQ(root.read("/sim/mount/table"), "/dev/block/mmcblk1p1 /storage/sdcard0 vfat 0\n");
    rmdir(outside);
}

}  // namespace
