// The daemon's register, file and loop layer against the simulated
// accelerometer: this test links the simulator's preload library, so its
// ioctl calls on the device node reach the model in this process.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/device_path.h"
#include "testsupport/testsupport.h"
#include "tiltcald.h"

// fsync and rename of the whole process, recorded with their paths (host
// paths), then done. Defined here, they take the place of the C library's.
// An fsync of g_fsync_fails (a host path) fails with EIO instead.
std::vector<std::string> g_file_ops;
// Both replacements hold it while they append, since they serve the whole process. The tests read
// and clear the list and set g_fsync_fails without it, so they may do so only while no other
// thread is syncing or renaming.
std::mutex g_file_ops_lock;
// Empty injects no failure. It outlives a test, so whoever sets it must clear it again.
std::string g_fsync_fails;

// Finds the path behind a descriptor through its link in /proc. readlink adds no terminating zero,
// so the string is built from the returned length; a failed lookup gives "?".
std::string fd_path(int fd) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : "?";
}

// The call is recorded before it can fail, so an injected failure shows up in the list too. The
// lock is released before the real fsync runs.
extern "C" int fsync(int fd) {
    {
        std::lock_guard<std::mutex> hold(g_file_ops_lock);
        g_file_ops.push_back("fsync " + fd_path(fd));
        if (!g_fsync_fails.empty() && fd_path(fd) == g_fsync_fails) {
            errno = EIO;
            return -1;
        }
    }
    // RTLD_NEXT finds the definition after this one; calling fsync by name here would recurse. The
    // lookup is done once and kept.
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

// Recorded before it is done, so a rename that fails is listed as well.
extern "C" int rename(const char* from, const char* to) noexcept {
    {
        std::lock_guard<std::mutex> hold(g_file_ops_lock);
        g_file_ops.push_back(std::string("rename ") + from + " " + to);
    }
    static auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}

namespace {

// A path as the phone sees it; root.at() turns it into the host path that direct file calls need.
const char kFile[] = "/data/misc/lookupaoz.dat";

// Calls the daemon's functions directly on one open device descriptor. The state is global, so it
// is reset for each test, and the tests steer and inspect the chip through files under
// /sim/tq7710.
class Tiltcald : public ::testing::Test {
protected:
    void SetUp() override {
        root.write("/dev/tq7710", "");
        // Makes sure /data/misc exists, which SaveAOZData needs for its temporary file.
        root.write("/data/misc/.keep", "");
        // Must come before the open, because it sets the descriptor to -1.
        tiltcald_init_state();
        g_tiltcald.fd = open(device_path("/dev/tq7710"), O_RDWR);
        ASSERT_GE(g_tiltcald.fd, 0);
    }
    void TearDown() override { close(g_tiltcald.fd); }

    void model(const std::string& key, const std::string& value) { root.write("/sim/tq7710/" + key, value); }
    std::string model(const std::string& key) { return root.read("/sim/tq7710/" + key); }
    bool file_exists() { return access(root.at(kFile).c_str(), F_OK) == 0; }
    bool logged_line(const std::string& line) { return logged_count(line) > 0; }
    // Counts messages equal to the whole line, so an expected line must include the newline that
    // ends the daemon's format string.
    long logged_count(const std::string& line) {
        const std::vector<std::string> m = log.messages("");
        return std::count(m.begin(), m.end(), line);
    }

    testsupport::TempDeviceRoot root;
    testsupport::LogCapture log;
};

// AccAozHandle takes 0 to 50 degrees inclusive, and then only a temperature no further from 25
// than the stored one. With 30 stored the distance is 5: 20 is equally far and passes, 19 is 6
// away and returns 0. A stored 0 is 25 away, so it lets the full range through.
TEST_F(Tiltcald, TemperatureGate) {
    struct Case {
        float t, pre_t;
        int rc;
        const char* line;
    } cases[] = {
        {0.0f, 0.0f, 1, nullptr},
        {50.0f, 0.0f, 1, nullptr},
        {-0.5f, 0.0f, -1, "calvix AccAozHandle temperature = -0.500000 > 50 or < 0\n"},
        {50.5f, 0.0f, -1, "calvix AccAozHandle temperature = 50.500000 > 50 or < 0\n"},
        {20.0f, 30.0f, 1, nullptr},  // as far from 25 as the stored calibration
        {19.0f, 30.0f, 0, "calvix AccAozHandle AbsValue(tmpr-25) >= AbsValue(preTmpr-25), tmpr = 19.000000, "
                          "preTmpr = 30.000000\n"},
    };
    for (const Case& c : cases) {
        g_tiltcald.pre_t = c.pre_t;
        // Without this, a file saved by an earlier case would pass for one saved by this case.
        unlink(root.at(kFile).c_str());
        EXPECT_EQ(AccAozHandle(c.t, 0.125f), c.rc) << c.t;
        EXPECT_EQ(file_exists(), c.rc == 1) << c.t;
        // A refused temperature must not replace the stored one, or later calibrations would be
        // measured against it.
        EXPECT_EQ(g_tiltcald.pre_t, c.rc == 1 ? c.t : c.pre_t) << c.t;
        if (c.line) {
            EXPECT_TRUE(logged_line(c.line)) << c.line;
        }
    }
}

// The trim is a signed 9-bit number: its low six bits are bits 2 to 7 of 0x23, its high three are
// bits 0 to 2 of 0x24. In the first case 0.125 * 16 is 2 steps, and 0 - 2 wraps to 510, or 0x1FE.
// The low part 0x3E shifted by 2 with the kept bit 0x01 gives 0xF9; the high part 7 with the kept
// 0x28 gives 0x2F.
TEST_F(Tiltcald, OffsetBecomesAozTrim) {
    struct Case {
        const char* name;
        // 0x25 and 0x26 hold the gain, a signed 5-bit number that scales the step by 1 + gain/32.
        // With 0x26 at 0x02 it is 16, read as -16, so a step is half as large and 2 steps become
        // 4.
        int reg23, reg24, reg25, reg26, layout;
        float offset;
        int new23, new24;
    } cases[] = {
        {"below 0 wraps into 9 bits", 0x01, 0x28, 0, 0, 0, 0.125f, 0xF9, 0x2F},  // 0 - 2 = -2 = 510
        {"layout 5 inverts the sign", 0x01, 0x28, 0, 0, 5, 0.125f, 0x09, 0x28},  // 0 + 2
        {"layout 3 does not", 0x01, 0x28, 0, 0, 3, 0.125f, 0xF9, 0x2F},
        {"half a step rounds away from 0", 0x00, 0x00, 0, 0, 0, 0.15625f, 0xF4, 0x07},       // 0 - 3
        {"and so below 0", 0x00, 0x00, 0, 0, 0, -0.15625f, 0x0C, 0x00},                      // 0 + 3
        {"less than half a step stays", 0x50, 0x00, 0, 0, 0, 0.03f, 0x50, 0x00},             // 20 - 0
        {"gain -16 doubles the steps", 0x50, 0x00, 0x00, 0x02, 0, 0.125f, 0x40, 0x00},       // 20 - 4
        {"gain +15", 0x50, 0x00, 0xE0, 0x01, 0, 0.5f, 0x3C, 0x00},                           // 20 - round(5.45)
        {"fixed bits are kept", 0x52, 0xF0, 0, 0, 0, 0.0625f, 0x4E, 0xF0},                   // 20 - 1
        {"above 255 wraps too", 0xFC, 0x03, 0, 0, 0, -0.0625f, 0x00, 0x04},                  // 255 + 1
    };
    for (const Case& c : cases) {
        char hex[8];
        for (auto [reg, v] : {std::pair{"reg_23", c.reg23}, {"reg_24", c.reg24}, {"reg_25", c.reg25},
                              {"reg_26", c.reg26}}) {
            snprintf(hex, sizeof hex, "0x%02x", v);
            model(reg, hex);
        }
        // The record of writes is emptied so that it holds just this case's.
        model("writes", "");
        g_tiltcald.layout = c.layout;
        g_tiltcald.pre_t = 0;
        ASSERT_EQ(AccAozHandle(25.0f, c.offset), 1) << c.name;
        char writes[64];
        // 0x0e is written twice because the access value goes out once before the registers are
        // read and again in WriteAOZReg before they are written.
        snprintf(writes, sizeof writes, "0x0e 0x93\n0x0e 0x93\n0x23 0x%02x\n0x24 0x%02x\n", c.new23, c.new24);
        EXPECT_EQ(model("writes"), writes) << c.name;
        char line[64];
        snprintf(line, sizeof line, "25.000000 %d.000000 %d.000000\r\n", c.new23, c.new24);
        EXPECT_EQ(root.read(kFile), line) << c.name;
    }
}

// "read_reg" and "write_reg" stop the call while it reads the old trim; "write_reg_23" lets that
// pass and fails in WriteAOZReg. Saving comes after the register writes, so neither path may leave
// a file describing a trim the chip did not take.
TEST_F(Tiltcald, RegisterFailuresWriteNothing) {
    for (const char* failing : {"read_reg", "write_reg", "write_reg_23"}) {
        model("fail", failing);
        g_tiltcald.pre_t = 0;
        EXPECT_EQ(AccAozHandle(25.0f, 0.125f), -1) << failing;
        EXPECT_FALSE(file_exists()) << failing;
    }
    EXPECT_TRUE(logged_line("calvix AccAozHandle can not operate register\n"));
    EXPECT_TRUE(logged_line("calvix WriteAOZReg fail to write register 0x23\n"));
}

TEST_F(Tiltcald, OffsetFileHoldsExactlyTheLastLine) {
    ASSERT_EQ(SaveAOZData(48.125f, 249, 47), 0);
    EXPECT_EQ(root.read(kFile), "48.125000 249.000000 47.000000\r\n");
    ASSERT_EQ(SaveAOZData(5.0f, 1, 2), 0);
    EXPECT_EQ(root.read(kFile), "5.000000 1.000000 2.000000\r\n") << "no tail of the longer line";
    struct stat st;
    ASSERT_EQ(stat(root.at(kFile).c_str(), &st), 0);
    // umask can only be read by setting it, so the second call puts the old value back.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    // rmdir removes only an empty directory, so both files go first. Without the directory no
    // temporary can be created, which is reported as a failure to open.
    for (const char* f : {kFile, "/data/misc/.keep"}) unlink(root.at(f).c_str());
    ASSERT_EQ(rmdir(root.at("/data/misc").c_str()), 0);
    EXPECT_EQ(SaveAOZData(5.0f, 1, 2), -1);
    EXPECT_TRUE(logged_line("calvix SaveAOZData: fail to open /data/misc/lookupaoz.dat\n"));
}

TEST_F(Tiltcald, OffsetFileIsReplacedDurably) {
    g_file_ops.clear();
    ASSERT_EQ(SaveAOZData(48.125f, 249, 47), 0);
    const std::string file = root.at(kFile), tmp = file + ".tmp";
    std::vector<std::string> ops;
    // The replacements see the whole process, so only operations in the offset file's directory
    // are compared.
    for (const std::string& op : g_file_ops)
        if (op.find(root.at("/data/misc")) != std::string::npos) ops.push_back(op);
    EXPECT_EQ(ops, (std::vector<std::string>{"fsync " + tmp, "rename " + tmp + " " + file,
                                             "fsync " + root.at("/data/misc")}))
        << "the line on disk before the rename, the rename on disk after it";
}

// The two syncs fail on different sides of the rename. Before it, the old line stays and the save
// returns -1; after it, the new line is already in place, so the save returns 0 and only logs.
TEST_F(Tiltcald, EachSaveFailureHasItsLine) {
    const std::string old_line = "31.000000 249.000000 47.000000\r\n";
    const std::string new_line = "5.000000 1.000000 2.000000\r\n";
    const struct Case {
        const char* name;
        std::string failing_fsync;  // host path
        int rc;
        // Refers to old_line or new_line above, which must outlive the table.
        const std::string& kept;
        const char* line;
    } cases[] = {
        {"line not on disk", root.at(kFile) + ".tmp", -1, old_line,
         "calvix SaveAOZData: fail to write /data/misc/lookupaoz.dat: Input/output error\n"},
        {"rename not on disk", root.at("/data/misc"), 0, new_line,
         "calvix SaveAOZData: fail to sync /data/misc: Input/output error\n"},
    };
    for (const Case& c : cases) {
        root.write(kFile, old_line);
        g_fsync_fails = c.failing_fsync;
        // The log grows over the whole test, so a new message is recognised by the count going up
        // by one.
        const long before = logged_count(c.line);
        EXPECT_EQ(SaveAOZData(5.0f, 1, 2), c.rc) << c.name;
        g_fsync_fails.clear();
        EXPECT_EQ(root.read(kFile), c.kept) << c.name;
        EXPECT_EQ(logged_count(c.line), before + 1) << c.name;
        EXPECT_NE(access((root.at(kFile) + ".tmp").c_str(), F_OK), 0) << c.name << ": no temporary left";
    }

    // The file's name taken by a directory: the rename fails.
    unlink(root.at(kFile).c_str());
    // A plain file cannot be renamed over a directory, so the save gets as far as the rename and
    // fails there.
    ASSERT_EQ(mkdir(root.at(kFile).c_str(), 0755), 0);
    EXPECT_EQ(SaveAOZData(5.0f, 1, 2), -1);
    EXPECT_TRUE(logged_line("calvix SaveAOZData: fail to write /data/misc/lookupaoz.dat: Is a directory\n"));
    rmdir(root.at(kFile).c_str());
}

// StartSensor restores a file only if the bits outside the trim agree with the chip: the low two
// of 0x23 and the high five of 0x24. 249 is 0xF9 with low bits 01 and matches, 250 is 0xFA with 10
// and does not; 47 is 0x2F with high bits 0x28, 63 is 0x3F with 0x38. A mismatch deletes the file,
// while malformed content or a register failure keeps it.
TEST_F(Tiltcald, FirstActivationRestoresOnlyAMatchingFile) {
    using namespace std::string_literals;
    const char* const kMalformed = "calvix LoadAOZData: malformed offset in /data/misc/lookupaoz.dat, not restored\n";
    struct Case {
        const char* name;
        // The zero byte case needs the s suffix: a plain literal would stop at the zero, and the
        // text before it is a valid line, as the line end is optional.
        std::optional<std::string> file;  // none: no file
        const char* fail;
        int rc;
        bool kept;
        // Shows how far the call got: empty means no register write succeeded, one line means the
        // registers were opened for reading, four lines mean the trim was restored.
        const char* writes;
        const char* line;
    } cases[] = {
        {"no file", std::nullopt, "", -1, false, "", "calvix LoadAOZData: fail to open /data/misc/lookupaoz.dat\n"},
        {"empty file", "", "", -1, true, "", "calvix LoadAOZData: no data in /data/misc/lookupaoz.dat\n"},
        {"matching", "31.000000 249.000000 47.000000\r\n", "", 1, true,
         "0x0e 0x93\n0x0e 0x93\n0x23 0xf9\n0x24 0x2f\n", nullptr},
        {"0x23 low bits differ", "31.000000 250.000000 47.000000\r\n", "", -1, false, "0x0e 0x93\n",
         "calvix StartSensor can not match with saved para, delete saved file\n"},
        {"0x24 high bits differ", "31.000000 249.000000 63.000000\r\n", "", -1, false, "0x0e 0x93\n",
         "calvix StartSensor can not match with saved para, delete saved file\n"},
        {"registers unreadable", "31.000000 249.000000 47.000000\r\n", "read_reg", -1, true, "0x0e 0x93\n",
         "calvix StartSensor can not match with saved para, delete saved file\n"},
        {"restore fails", "31.000000 249.000000 47.000000\r\n", "write_reg", -1, true, "",
         "calvix StartSensor can not match with saved para, delete saved file\n"},
        {"not numbers", "hello\r\n", "", -1, true, "", kMalformed},
        {"two numbers", "31.0 249.0\r\n", "", -1, true, "", kMalformed},
        {"register out of range", "31.000000 300.000000 47.000000\r\n", "", -1, true, "", kMalformed},
        {"negative register", "31.000000 249.000000 -1.000000\r\n", "", -1, true, "", kMalformed},
        {"temperature not a number", "nan 249.000000 47.000000\r\n", "", -1, true, "", kMalformed},
        {"fractional register", "31.000000 249.500000 47.000000\r\n", "", -1, true, "", kMalformed},
        {"trailing junk", "31.000000 249.000000 47.000000xyz\r\n", "", -1, true, "", kMalformed},
        {"a second line", "31.000000 249.000000 47.000000\r\n31.000000 249.000000 47.000000\r\n", "", -1, true, "",
         kMalformed},
        {"junk behind byte 50", "31.000000 249.000000 47.000000\r\n" + std::string(30, ' ') + "junk", "", -1, true, "",
         kMalformed},
        {"exponent", "31.000000 2.49e2 47.000000\r\n", "", -1, true, "", kMalformed},
        {"hexadecimal", "0x1f 249.000000 47.000000\r\n", "", -1, true, "", kMalformed},
        {"temperature above 50", "50.500000 249.000000 47.000000\r\n", "", -1, true, "", kMalformed},
        {"zero byte", "31.000000 249.000000 47.000000\0\r\n"s, "", -1, true, "", kMalformed},
        {"whole numbers and a bare line end", "31 249 47\n", "", 1, true, "0x0e 0x93\n0x0e 0x93\n0x23 0xf9\n0x24 0x2f\n",
         nullptr},
    };
    for (const Case& c : cases) {
        // Sets the stored temperature back to 0, so the checks below can tell whether this case's
        // file was taken over.
        tiltcald_init_state();
        g_tiltcald.fd = open(device_path("/dev/tq7710"), O_RDWR);
        unlink(root.at(kFile).c_str());
        if (c.file) root.write(kFile, *c.file);
        // An empty value also clears the failure left by the case before.
        model("fail", c.fail);
        model("writes", "");
        const long before = c.line ? logged_count(c.line) : 0;
        EXPECT_EQ(StartSensor(g_tiltcald.fd), c.rc) << c.name;
        EXPECT_EQ(file_exists(), c.kept) << c.name;
        EXPECT_EQ(model("writes"), c.writes) << c.name;
        if (c.line) {
            EXPECT_EQ(logged_count(c.line), before + 1) << c.name << ": logged once";
        }
        if (c.rc == 1) {
            EXPECT_EQ(g_tiltcald.pre_t, 31.0f) << c.name;
        }
        // The values are stored only once the whole line has parsed, so even a file starting with
        // a valid 31 leaves the temperature at 0.
        if (c.line && strstr(c.line, "malformed")) {
            EXPECT_EQ(g_tiltcald.pre_t, 0.0f) << c.name;
        }
        close(g_tiltcald.fd);
    }
    // The loop closed its last descriptor; TearDown needs an open one to close.
    g_tiltcald.fd = open(device_path("/dev/tq7710"), O_RDWR);
    // StartSensor sets the default before it looks at the file, so the outcome of the load does
    // not matter here.
    EXPECT_EQ(g_cali.face_up, 1);
}

// A layout above 7 is logged but still stored. AccAozHandle inverts the sign for 4 to 7 only, so 9
// acts like layout 0.
TEST_F(Tiltcald, LayoutIsReadAndKeptEvenWhenOdd) {
    model("layout", "9");
    StartSensor(g_tiltcald.fd);
    EXPECT_EQ(g_tiltcald.layout, 9);
    EXPECT_TRUE(logged_line("calvaoz get sensor_layout failed\n"));
    EXPECT_TRUE(logged_line("calvaoz get layout fail\n"));

    model("fail", "layout");
    // Differs from the 9 read before, so a value written despite the failed request would show.
    g_tiltcald.layout = -1;
    StartSensor(g_tiltcald.fd);
    EXPECT_EQ(g_tiltcald.layout, -1);
    EXPECT_TRUE(logged_line("calvaoz  TQ7710_ACC_IOCTL_GET_LAYOUT  ioctl failed\n"));
}

// The steps share one state and depend on their order, since tiltcald_cycle acts on changes of the
// flag: 0 to 1 enables, 1 to 2 disables because bit 0 is clear, 2 to 3 enables again. The first
// activation runs StartSensor, later ones go straight to CleanBuffer.
TEST_F(Tiltcald, LoopFollowsTheActiveFlag) {
    // 1024 counts are 1 g, so this is a phone at rest with z up.
    model("samples", "0 0 1024\n");
    testing::internal::CaptureStdout();
    struct Step {
        const char* active;
        const char* enable;  // what the driver holds after the cycle
        const char* line;    // a log line of this cycle
    } steps[] = {
        {"0", "", nullptr},
        {"1", "1", "calvix start algo---\n"},
        {"1", "1", nullptr},
        {"2", "0", "calvix stop algo!!!!\n"},  // bit 0 only
        {"3", "1", "calvix CleanBuffer acc restart \n"},
    };
    for (const Step& s : steps) {
        model("active", s.active);
        ASSERT_EQ(tiltcald_cycle(), 0) << s.active;
        EXPECT_EQ(model("enable"), s.enable) << s.active;
        if (s.line) {
            EXPECT_TRUE(logged_line(s.line)) << s.line;
        }
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "calvix tq7710 firstStart\ncalvix tq7710 reStart---\n");
    EXPECT_EQ(model("corrected_z"), "1024") << "lying flat, face up";

    // The flag was active after the last step, so reading it as 0 is a change and disables the
    // chip. The cycle itself still succeeds.
    model("fail", "active");
    ASSERT_EQ(tiltcald_cycle(), 0);
    EXPECT_EQ(model("enable"), "0") << "a failed active read counts as inactive";

    // Replaces the failure of the active read, so the cycle enables the chip again and then stops
    // at the raw read. That is the failure that returns -1 and ends the loop in tiltcald_main.
    model("fail", "raw");
    model("active", "1");
    EXPECT_EQ(tiltcald_cycle(), -1);
    EXPECT_TRUE(logged_line("calvix calvix tq7710 failed to get raw data !\n"));
}

TEST_F(Tiltcald, NoDeviceNoDaemon) {
    // tiltcald_main resets the state and would lose this descriptor, so it is closed first. With
    // the node gone the open fails and the call returns instead of entering its endless loop.
    close(g_tiltcald.fd);
    unlink(root.at("/dev/tq7710").c_str());
    EXPECT_EQ(tiltcald_main(), -1);
    EXPECT_TRUE(logged_line("calvix Open tq7710 device failed! fd_acc = -1\n"));
    // TearDown still calls close; on -1 it just fails, where an old number could by then belong to
    // another file.
    g_tiltcald.fd = -1;
}

}  // namespace
