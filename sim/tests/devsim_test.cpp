// devsim as a person uses it: a tree, programs run inside it, a model driven
// and inspected from outside.
#include <gtest/gtest.h>
#include <elf.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/phone.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::program_path;
using testsupport::run;

// The base fixture's own init is switched off, so that SetUp runs `devsim init` itself and can
// check what it prints.
class Devsim : public testsupport::PhoneTest {
protected:
    Devsim() : PhoneTest({.init = false}) {}
    void SetUp() override {
        // A fatal failure in the base SetUp only returns from that function; the macro ends this
        // one too.
        ASSERT_NO_FATAL_FAILURE(PhoneTest::SetUp());
        auto r = devsim({"init"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The root is printed with its symbolic links resolved, hence the canonical path.
        EXPECT_EQ(r.out, std::filesystem::canonical(root.path()).string() + "\n");
    }
};

TEST_F(Devsim, InitLaysOutThePhoneTreeAndKeepsWhatExists) {
    for (const char* dir : {"/dev/input", "/dev/socket", "/sys/power", "/system/etc", "/data/property", "/productinfo",
                            "/cache/recovery"}) {
        struct stat st;
        // S_ISDIR is evaluated only after stat has succeeded, since `st` is not filled in
        // otherwise.
        EXPECT_TRUE(stat(root.at(dir).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << dir;
    }
    EXPECT_EQ(in_phone({"getprop", "ro.build.version.release"}).out, "6.0.1\n");

    root.write("/proc/cmdline", "calibration=1\n");
    const std::string rc = root.read("/init.rc");
    // Keeps the first line and replaces the rest with a stale service. That line is what tells
    // devsim's own list from an edited one: with it the file is regenerated, and the list below,
    // which lacks it, stays as written.
    root.write("/init.rc", rc.substr(0, rc.find('\n') + 1) + "service stale /system/bin/stale\n");
    ASSERT_EQ(devsim({"init"}).status, 0);
    EXPECT_EQ(root.read("/proc/cmdline"), "calibration=1\n");
    EXPECT_EQ(root.read("/init.rc"), rc) << "devsim's own service list is brought up to date";

    root.write("/init.rc", "service mine /system/bin/mine\n");
    ASSERT_EQ(devsim({"init"}).status, 0);
    EXPECT_EQ(root.read("/init.rc"), "service mine /system/bin/mine\n") << "an edited list is kept";
}

// The phone's own programs come from the tree's build (the armhf one on an
// armhf phone), the simulator's programs and tools from devsim's.
TEST_F(Devsim, TheTreeRunsThePhonesOwnProgramsOfItsBuild) {
    // Resolves links, so an entry in /system/bin compares equal to the build file it leads to.
    const auto real = [](const std::string& path) { return std::filesystem::canonical(path).string(); };
    const auto machine = [](const std::string& path) {
        // The 32-bit header serves for 64-bit programs too, because e_machine sits at offset 18 in
        // both, after the 16 bytes of e_ident and the 2 of e_type. A file that cannot be read
        // leaves 0, which matches no expected machine.
        Elf32_Ehdr h{};
        std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(&h), sizeof h);
        return h.e_machine;
    };
    // On an armhf phone the programs must be ARM; otherwise they must match the machine devsim
    // itself was built for.
    const int phone_machine = testsupport::phone_arch() == "armhf" ? EM_ARM : machine(program_path("devsim"));
    for (const char* p : {"linecheck", "hostprobe", "tiltcald", "coolerd", "calmode"}) {
        const std::string at = root.at(std::string("/system/bin/") + p);
        EXPECT_EQ(real(at), real(testsupport::phone_program_path(p))) << p;
        EXPECT_EQ(machine(at), phone_machine) << p;
    }
    for (const char* p : {"logcat", "getprop", "engservice", "sim_modem"})
        EXPECT_EQ(real(root.at(std::string("/system/bin/") + p)), real(program_path(p))) << p;
    // The property is shown to be unset first, so the "0" read afterwards can only come from the
    // calmode run in between.
    ASSERT_EQ(in_phone({"getprop", "ro.calibration"}).out, "\n");
    const auto ran = in_phone({"calmode"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(in_phone({"getprop", "ro.calibration"}).out, "0\n") << "set by calmode through the property service";
}

TEST_F(Devsim, ArchOptionsRefuseWhatTheyCannotRun) {
    const auto unknown = devsim({"init", "--arch", "sparc"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("unknown arch sparc (host or armhf)"), std::string::npos) << unknown.err;
    // Uses run() directly to point DEVSIM_ARMHF_BIN at a directory that does not exist, so the
    // arch name is valid but its build is missing.
    const auto missing = run({program_path("devsim"), "init", root.path(), "--arch", "armhf"},
                             {"DEVSIM_ARMHF_BIN=" + root.path() + "/nothing"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("no armhf build at " + root.path() + "/nothing"), std::string::npos) << missing.err;
    // An option without its value and an unknown arch are refused with status 2 by the other
    // commands as well.
    EXPECT_EQ(devsim({"run", "--arch"}).status, 2);
    EXPECT_EQ(devsim({"boot", "--arch", "x86"}).status, 2);
}

// One property of each kind is set before the second init: the persist. one keeps its value, while
// the init.svc. and ro. ones read back empty, which getprop prints as a bare newline.
TEST_F(Devsim, PersistentPropertiesSurviveARestart) {
    ASSERT_EQ(in_phone({"setprop", "persist.sys.thermal.goven", "0"}).status, 0);
    ASSERT_EQ(in_phone({"setprop", "init.svc.reapd", "running"}).status, 0);
    ASSERT_EQ(in_phone({"setprop", "ro.calibration", "1"}).status, 0);

    ASSERT_EQ(devsim({"init"}).status, 0);  // the phone starts again
    EXPECT_EQ(in_phone({"getprop", "persist.sys.thermal.goven"}).out, "0\n");
    EXPECT_EQ(in_phone({"getprop", "init.svc.reapd"}).out, "\n");
    EXPECT_EQ(in_phone({"getprop", "ro.calibration"}).out, "\n");
    EXPECT_EQ(in_phone({"setprop", "ro.calibration", "0"}).status, 0);  // settable once again after a boot
}

TEST_F(Devsim, IoctlOnADeviceNodeReachesItsModel) {
    // The offset is set by one process and used by another, so the model's state has to outlive
    // the program that set it.
    ASSERT_EQ(devsim({"state", "simecho", "offset", "5"}).status, 0);
    auto r = in_phone({program_path("sim_ioctl_probe"), "1", "2", "0xfffffffe"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Each argument comes back with the offset 5 added: 1 gives 6, 2 gives 7, and 0xfffffffe,
    // which is -2 as a 32-bit int, gives 3. The last line is a request the model does not know,
    // answered with ENOTTY.
    EXPECT_EQ(r.out, "6\n7\n3\nunknown request: -1 Inappropriate ioctl for device\n");
    auto calls = devsim({"state", "simecho", "calls"});
    // Three calls for the three arguments; the unknown request is not counted.
    EXPECT_EQ(calls.out, "3\n");

    // Without the simulator the node is a plain file and the driver call fails.
    auto bare = run({program_path("sim_ioctl_probe"), "1"});
    EXPECT_EQ(bare.status, 1);
    EXPECT_EQ(bare.out, "ioctl: Inappropriate ioctl for device\n");
}

// The statuses differ by cause: 1 when a valid command cannot be carried out, 2 for a command
// devsim does not know, and 127, as in a shell, when the program to run is not found.
TEST_F(Devsim, RefusesWhatItCannotDo) {
    auto no_model = devsim({"state", "nosuch", "x"});
    EXPECT_EQ(no_model.status, 1);
    EXPECT_NE(no_model.err.find("no model named nosuch"), std::string::npos);
    // An empty DEVICE_ROOT counts as no root at all.
    auto no_root = run({program_path("devsim"), "run", "getprop"}, {"DEVICE_ROOT="});
    EXPECT_EQ(no_root.status, 1);
    EXPECT_NE(no_root.err.find("no device root"), std::string::npos);
    EXPECT_EQ(in_phone({"no-such-program"}).status, 127);
    EXPECT_EQ(run({program_path("devsim"), "frobnicate"}).status, 2);
}

}  // namespace
