// The test-driver interface against the simulator's module loader and
// test-driver model, in-process (the routing of the preload library is linked
// into this test).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver.h"
#include "sim/hprobe_model.h"
#include "sim/model.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::LogCapture;

bool has(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
}

class Driver : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("DEVSIM_TIME_SCALE", "100", 1);
        // The device node appears in this directory under the temporary root, where node() looks
        // for it.
        mkdir(root.at("/dev").c_str(), 0755);
        // An image the simulated loader accepts; LoadFailures replaces it to provoke errors.
        root.write("/system/lib/modules/hprobe.ko", sim::kHprobeModuleImage);
    }
    void TearDown() override {
        while (drvOpenCount() > 0) drvClose();  // leave the module unloaded for the next test
        // The hook is process-wide and would stay set for the next test. It is removed after the
        // closes, which may still pause through it.
        drvSetSleep(nullptr);
        unsetenv("DEVSIM_TIME_SCALE");
    }
    std::string state(const char* key) {
        std::string v;
        sim::state_get("hprobe", key, &v);
        return v;
    }
    bool node() {
        struct stat st;
        return stat(root.at("/dev/hprobe").c_str(), &st) == 0;
    }
    // The last request the driver received, "code record-or-value".
    std::string last_received() {
        // Requests are separated by newlines with none at the end. With a single request rfind
        // gives npos, and npos + 1 wraps to 0, so the whole text is returned.
        std::string all = state("received");
        return all.substr(all.rfind('\n') + 1);
    }

    testsupport::TempDeviceRoot root;
};

// Opens are counted: the first loads the module and creates the node, and the close that brings
// the count back to 0 removes both.
TEST_F(Driver, OpensLoadAndTheLastCloseUnloads) {
    ASSERT_EQ(drvOpen(), 0);
    EXPECT_EQ(state("loaded"), "1");
    EXPECT_TRUE(node());
    EXPECT_EQ(drvOpen(), 0);
    EXPECT_EQ(drvOpenCount(), 2);
    EXPECT_EQ(state("load_calls"), "1") << "a second open only counts";
    EXPECT_EQ(drvClose(), 0);
    EXPECT_EQ(state("loaded"), "1");
    EXPECT_EQ(drvClose(), 0);
    EXPECT_EQ(state("loaded"), "0");
    EXPECT_FALSE(node());
    EXPECT_EQ(drvOpenCount(), 0);
}

TEST_F(Driver, CloseWithoutOpenGoesNegativeAndStillUnloads) {
    LogCapture log;
    // The count drops to -1 and an unload is still tried. Its failure is logged, while the call
    // itself returns 0.
    EXPECT_EQ(drvClose(), 0);
    EXPECT_EQ(drvOpenCount(), -1);
    EXPECT_EQ(state("unload_calls"), "1");
    EXPECT_TRUE(has(log.messages("HProbe"), "rmmod(): Unable to unload driver module \"hprobe\": No such file or directory"));
    // The next open starts the count afresh.
    EXPECT_EQ(drvOpen(), 0);
    // Adding one to the -1 left above would give 0, and the next close would then miscount.
    EXPECT_EQ(drvOpenCount(), 1);
}

TEST_F(Driver, LoadFailures) {
    LogCapture log;
    // The module loads but its node does not appear. This has a code of its own, -2, and the open
    // must undo the load before it returns.
    sim::state_set("hprobe", "no_node", "1");
    EXPECT_EQ(drvOpen(), -2);
    EXPECT_EQ(state("loaded"), "0") << "the module is removed again";
    auto m = log.messages("HProbe");
    EXPECT_TRUE(has(m, "drvOpen(): open '/dev/hprobe' error: No such file or directory"));
    sim::state_set("hprobe", "no_node", "0");

    // A rejected image and a missing file both give -1; the errno text in the log tells them
    // apart.
    root.write("/system/lib/modules/hprobe.ko", "not a module");
    EXPECT_EQ(drvOpen(), -1);
    m = log.messages("HProbe");
    EXPECT_TRUE(has(m, "insmod(): init_module '/system/lib/modules/hprobe.ko' fail: Exec format error"));
    EXPECT_TRUE(has(m, "drvOpen(): install driver '/system/lib/modules/hprobe.ko' error!"));

    unlink(root.at("/system/lib/modules/hprobe.ko").c_str());
    EXPECT_EQ(drvOpen(), -1);
    EXPECT_TRUE(has(log.messages("HProbe"),
                    "insmod(): load file '/system/lib/modules/hprobe.ko' fail: No such file or directory"));
    // None of the three failed opens may count, or a later close would not be the last one.
    EXPECT_EQ(drvOpenCount(), 0);
}

std::vector<unsigned> g_sleeps;
// Records the pause instead of waiting. It is passed as a plain function, which cannot capture
// anything, so the list lives outside the test.
void counted_sleep(unsigned ms) { g_sleeps.push_back(ms); }

// Ten attempts with a pause of 500 ms between two of them: nine pauses at
// most, none after the last attempt.
TEST_F(Driver, BusyUnloadIsRetriedUpToTenTimes) {
    drvSetSleep(counted_sleep);
    // With 3 busy answers the fourth attempt succeeds; 20 is more than the ten attempts can use
    // up, so the unload fails for good.
    for (int busy : {3, 20}) {
        // The simulator keeps counting across rounds, so the count is reset to make 4 and 10
        // exact.
        sim::state_set("hprobe", "unload_calls", "0");
        ASSERT_EQ(drvOpen(), 0);
        sim::state_set("hprobe", "unload_busy", std::to_string(busy));
        LogCapture log;
        g_sleeps.clear();
        drvClose();
        const size_t retries = busy == 3 ? 3 : 9;
        // For 3 busy answers the list is 100, 500, 500, 500; for 20 it is 100 followed by nine
        // times 500.
        std::vector<unsigned> want = {100};  // the settle after closing the device
        want.insert(want.end(), retries, 500);
        EXPECT_EQ(g_sleeps, want) << busy;
        if (busy == 3) {
            EXPECT_EQ(state("unload_calls"), "4");
            EXPECT_EQ(state("loaded"), "0");
        } else {
            EXPECT_EQ(state("unload_calls"), "10");
            EXPECT_EQ(state("loaded"), "1");
            EXPECT_TRUE(has(log.messages("HProbe"),
                            "rmmod(): Unable to unload driver module \"hprobe\": Resource temporarily unavailable"));
            // After the ten attempts the module is still loaded, so the test clears the busy state
            // and removes it itself.
            sim::state_set("hprobe", "unload_busy", "0");
            ASSERT_EQ(sim::module_delete("hprobe", 0), 0);
        }
    }
}

TEST_F(Driver, EveryOperationNeedsTheDevice) {
    LogCapture log;
    uint8_t v = 0;
    int row = 0;
    // Gives operations with different parameters one signature. The name doubles as the prefix of
    // the expected log line, so it must be spelled like the function.
    struct Op {
        const char* name;
        int (*call)(uint8_t*, int*);
    } ops[] = {
        {"drvI2CRead", [](uint8_t* b, int*) { return drvI2CRead(1, 2, 3, b); }},
        {"drvGIODir", [](uint8_t*, int*) { return drvGIODir(1, 1, 1); }},
        {"drvGIOGet", [](uint8_t* b, int*) { return drvGIOGet(1, b); }},
        {"drvGIOSet", [](uint8_t*, int*) { return drvGIOSet(1, 1); }},
        {"drvGIOClose", [](uint8_t*, int*) { return drvGIOClose(1); }},
        {"drvLcdSendData", [](uint8_t*, int*) { return drvLcdSendData(1); }},
        {"drvLcd_mipi_on", [](uint8_t*, int*) { return drvLcd_mipi_on(); }},
        {"drvLcd_mipi_off", [](uint8_t*, int*) { return drvLcd_mipi_off(); }},
        {"drvGetKpdInfo", [](uint8_t*, int* r) { return drvGetKpdInfo(115, r, nullptr, nullptr); }},
    };
    for (const Op& op : ops) {
        EXPECT_EQ(op.call(&v, &row), -1) << op.name;
        EXPECT_TRUE(has(log.messages("HProbe"), std::string(op.name) + "(): uninialize!")) << op.name;
    }
    EXPECT_EQ(state("received"), "") << "nothing reached the driver";
}

TEST_F(Driver, RecordsByteForByte) {
    // The simulator's keys are decimal: 82 is 0x52 and 513 is 0x201.
    sim::state_set("hprobe", "i2c.3.82.513", "165");  // bus 3, address 0x52, register 0x201
    sim::state_set("hprobe", "gpio.300.level", "1");
    sim::state_set("hprobe", "key.115.gio", "291");
    sim::state_set("hprobe", "key.114.gio", "7");
    ASSERT_EQ(drvOpen(), 0);

    uint8_t value = 0;
    EXPECT_EQ(drvI2CRead(3, 0x52, 0x201, &value), 0);
    EXPECT_EQ(value, 165);
    // Fields are 16 bits wide with the low byte first: 0300 is the bus, 5200 the address and 0102
    // the register 0x201. The size inside the ioctl code, 0x1a, is 26: the 10 bytes written out
    // here and the 16 zero bytes after them.
    EXPECT_EQ(last_received(), "c01a4100 03005200010208000004" + std::string(32, '0'));

    struct Case {
        const char* what;
        int rc;
        const char* received;
    };
    // Starts at 9 so that the 0 checked below proves that drvGIOGet wrote it.
    uint8_t level = 9;
    // The calls run while this list is initialized, and C++ evaluates a braced list from left to
    // right, so the order of the rows is the order in which the driver gets the requests. In the
    // drvGIODir rows the last argument lands in the second field; a middle argument of 1 sets the
    // third field, 0 sets the fourth and 2 sets neither. Gpio 300 is 0x012c, hence 2c01.
    const Case cases[] = {
        {"dir out high", drvGIODir(300, 1, 1), "c0084110 2c01010001000000"},
        {"dir in low", drvGIODir(0x1234, 0, 0), "c0084110 3412000000000100"},
        {"dir level 2", drvGIODir(5, 2, 1), "c0084110 0500010000000000"},
        {"set", drvGIOSet(300, 1), "40084112 2c01000100000000"},
        {"close", drvGIOClose(300), "40084113 2c01000000000000"},
        {"get", drvGIOGet(0x1234, &level), "c0084111 3412000000000000"},
        {"lcd word", drvLcdSendData(0x123456), "40044130 =123456"},
        {"mipi on", drvLcd_mipi_on(), "40044131 =0"},
        {"mipi off", drvLcd_mipi_off(), "40044132 =0"},
    };
    // Taken before the key queries below, which add requests of their own. The search skips the
    // I2C record and starts at the first row of the table.
    std::string all = state("received");
    size_t at = all.find("c0084110 2c01");
    ASSERT_NE(at, std::string::npos);
    std::string tail = all.substr(at);
    std::string want;
    for (const Case& c : cases) {
        EXPECT_EQ(c.rc, 0) << c.what;
        want += std::string(want.empty() ? "" : "\n") + c.received;
    }
    EXPECT_EQ(tail, want);
    EXPECT_EQ(level, 0) << "the board holds gpio 0x1234 low";
    EXPECT_EQ(state("gpio.300.dir"), "closed");
    EXPECT_EQ(state("lcd.words"), "123456");
    EXPECT_EQ(state("mipi"), "off");

    // None of the expected results is -1, so a parameter left unwritten would be noticed.
    int row = -1, col = -1, gio = -1;
    EXPECT_EQ(drvGetKpdInfo(115, &row, &col, &gio), 0);
    // Key 115 is 0x73, sent with the low byte first; the remaining fields go out as zeros.
    EXPECT_EQ(last_received(), "c0084140 7300000000000000");
    EXPECT_EQ(row, 1);
    EXPECT_EQ(col, 0);
    EXPECT_EQ(gio, 291);
    EXPECT_EQ(drvGetKpdInfo(114, &row, &col, &gio), 0);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(col, 0);
    EXPECT_EQ(gio, 7);
    EXPECT_EQ(drvGetKpdInfo(114, nullptr, nullptr, nullptr), 0) << "every out parameter may be absent";
}

TEST_F(Driver, IoctlErrorsAreReturnedAndTheDeviceStaysOpen) {
    ASSERT_EQ(drvOpen(), 0);
    LogCapture log;
    // A value other than 0, so that the check after the failed read can tell a written zero from
    // an untouched byte.
    uint8_t value = 0x77;
    EXPECT_EQ(drvI2CRead(1, 0x10, 0, &value), -1) << "no device at that address";
    EXPECT_EQ(value, 0) << "the value byte is written whatever the result";
    EXPECT_TRUE(has(log.messages("HProbe"), "drvI2CRead(): ioctl error: No such device or address"));
    EXPECT_EQ(drvGetKpdInfo(999, nullptr, nullptr, nullptr), -1);
    // Two failed requests came before this one; its success shows that an ioctl error does not
    // close the device.
    EXPECT_EQ(drvLcd_mipi_on(), 0) << "still open";
}

}  // namespace
