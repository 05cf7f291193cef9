// Request dispatch, command 0, the peer check, services and process lookup,
// and the debug-log file, in-process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "commands.h"
#include "hprobe_log.h"
#include "link.h"
#include "startup.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::LogCapture;
using testsupport::TempDeviceRoot;

// The version text around the release; the build date and time as the compiler writes them.
const char kVersionHead[] = "Hostprobe Version: HostProbe for android ";
// The day takes two columns and is padded with a blank, as in "Jan  5 2024 09:03:07", so the class
// [ 1-3] has to accept a space in the tens place.
const char kBuildTime[] = "[A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9]";

// Compares whole messages, function prefix and numbers included; to look for part of a message the
// tests call find() themselves.
bool has(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
}

// What the handler under test saw, and what it answers.
struct Seen {
    int calls = 0;
    int len = 0;
    unsigned char data[16] = {};
    int answer = 0;
    int write_bytes = 0;
} g_seen;

// Copies 16 bytes whatever len says, so that a test can see what lies behind the payload; the
// request area must be readable that far. The returned length and the number of bytes really
// written are set separately, which lets a test claim 7 bytes and write 2.
int recording_handler(const unsigned char* req, int len, unsigned char* rsp, int) {
    g_seen.calls++;
    g_seen.len = len;
    memcpy(g_seen.data, req, sizeof g_seen.data);
    memset(rsp, 0xAB, static_cast<size_t>(g_seen.write_bytes));
    return g_seen.answer;
}

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        // g_seen outlives the fixture, so the counts and answers of the test before must be
        // cleared here.
        g_seen = Seen{};
        test_RegisterCommands();
        // One block holds both areas, the response directly behind the request, which is where
        // rsp() looks for it.
        block.assign(kRequestCapacity + kResponseCapacity, 0);
    }
    void TearDown() override {
        // Switched off before the close, because a message logged while the switch is on would
        // open the file again.
        hprobe_log_enabled = 0;
        dbgMsg2FileClose();
    }
    // Puts a request into the block as the daemon's read does and serves it.
    int serve(uint8_t subcmd, const std::vector<uint8_t>& payload, int n = -1) {
        // Byte 7 carries the subcommand and byte 4 the total length, header included: a payload of
        // one byte gives 9.
        std::vector<uint8_t> req = {1, 0, 0, 0, 0, 0, '8', subcmd};
        req.insert(req.end(), payload.begin(), payload.end());
        // The length goes into a single byte, so a payload passed here may have at most 247 bytes.
        req[4] = static_cast<uint8_t>(req.size());
        // Bytes behind the new request are not cleared here; the checks for stale data depend on
        // that.
        memcpy(block.data(), req.data(), req.size());
        return hostprobe_serve_request(block.data(), n < 0 ? static_cast<int>(req.size()) : n);
    }
    unsigned char* rsp() { return block.data() + kRequestCapacity; }

    TempDeviceRoot root;
    std::vector<unsigned char> block;
};

TEST_F(Dispatch, EmptySlotsAnswerMinusOneAndHighSubcommandsAreInvalid) {
    LogCapture log;
    // These numbers lie inside the table but have no handler. They give the same -1 as a number
    // outside it, and the log message is what tells the two cases apart.
    for (int sub : {4, 19, 20, 23, 24, 25, 26, 27, 28, 29, 30, 31}) EXPECT_EQ(serve(static_cast<uint8_t>(sub), {0}), -1) << sub;
    for (int sub = 0x20; sub <= 0xFF; sub++) EXPECT_EQ(serve(static_cast<uint8_t>(sub), {0}), -1) << sub;
    auto m = log.messages("HProbe");
    // 0x20 is the first number past the 32 slots. 0x80 and 0xff show that the byte is taken as
    // unsigned: as a signed char, 0xff would be -1 and slip under a plain upper bound.
    EXPECT_TRUE(has(m, "test_DoTest(): invalid sub cmd: 0x20"));
    EXPECT_TRUE(has(m, "test_DoTest(): invalid sub cmd: 0x80"));
    EXPECT_TRUE(has(m, "test_DoTest(): invalid sub cmd: 0xff"));
    EXPECT_FALSE(has(m, "test_DoTest(): invalid sub cmd: 0x1f"));
}

TEST_F(Dispatch, EveryCommandOfTheTableIsBuilt) {
    LogCapture log;
    // SetUp registered the commands before the capture existed, so they are registered once more
    // to get the messages into it.
    test_RegisterCommands();
    auto m = log.messages("HProbe");
    EXPECT_EQ(std::count_if(m.begin(), m.end(), [](const std::string& s) { return s.find("not built yet") != s.npos; }), 0);
}

TEST_F(Dispatch, HandlerGetsThePayloadAndZerosAfterIt) {
    ASSERT_EQ(testRegisterFun(9, recording_handler), 0);
    g_seen.answer = 7;
    g_seen.write_bytes = 7;
    EXPECT_EQ(serve(9, {5, 6, 7, 8, 9, 10, 11, 12}), 7);
    EXPECT_EQ(g_seen.len, 8);
    EXPECT_EQ(rsp()[6], 0xAB);

    // An 8-byte request after a longer one: payload length 0, zeros where the
    // earlier payload was; the answer's unwritten bytes are zeros too.
    g_seen.write_bytes = 2;
    EXPECT_EQ(serve(9, {}), 7);
    EXPECT_EQ(g_seen.len, 0);
    // The first request left 5 to 12 in these places and serve() copied just the 8 header bytes
    // over it, so the zeros must come from hostprobe_serve_request.
    for (unsigned char b : g_seen.data) EXPECT_EQ(b, 0);
    EXPECT_EQ(rsp()[1], 0xAB);
    // The handler claims 7 bytes but wrote 2; bytes 2 to 6 held 0xAB from the previous answer.
    for (int i = 2; i < 7; i++) EXPECT_EQ(rsp()[i], 0) << i;

    // A short read: the missing header bytes read as zeros, so it is command 0
    // with data[0] = 0, not whatever an earlier request left there.
    EXPECT_EQ(serve(9, {}, 5), static_cast<int>(strlen(hostprobe_version())));
    // Still two calls: byte 7 in the block does say 9, but it lies beyond the 5 bytes read and
    // must not select the handler.
    EXPECT_EQ(g_seen.calls, 2);
}

TEST_F(Dispatch, WrongTypeOrLengthIsLoggedAndServedAnyway) {
    ASSERT_EQ(testRegisterFun(9, recording_handler), 0);
    LogCapture log;
    block[0] = 0;
    // Bytes 0 and 6 differ from what serve() sends, and byte 4 claims 200 where 10 bytes are
    // passed. The subcommand in byte 7 is still followed.
    unsigned char req[10] = {0, 0, 0, 0, 200, 0, 'X', 9, 1, 2};
    memcpy(block.data(), req, sizeof req);
    EXPECT_EQ(hostprobe_serve_request(block.data(), 10), 0);
    EXPECT_EQ(g_seen.calls, 1);
    auto m = log.messages("HProbe");
    EXPECT_EQ(std::count_if(m.begin(), m.end(), [](const std::string& s) { return s.find("Asserted !!!!!!!!") != s.npos; }), 2);
    EXPECT_TRUE(has(m, "test_DoTest(): test_DoTest dh->len=200,req_len=10"));
}

TEST_F(Dispatch, RegisterRejectsSlot32AndWarnsOnOverwrite) {
    LogCapture log;
    // Slots run from 0 to 31. 0xFFFFFFFF is -1 seen as unsigned, which a signed comparison against
    // 32 would let through.
    EXPECT_EQ(testRegisterFun(32, recording_handler), -1);
    EXPECT_EQ(testRegisterFun(0xFFFFFFFFu, recording_handler), -1);
    EXPECT_EQ(testRegisterFun(31, recording_handler), 0);
    // Registering a taken slot succeeds and leaves a warning, so the return value alone does not
    // reveal an overwrite.
    EXPECT_EQ(testRegisterFun(31, recording_handler), 0);
    auto m = log.messages("HProbe");
    EXPECT_TRUE(has(m, "testRegisterFun(): Invalid: cmd = 32, max = 32"));
    EXPECT_TRUE(has(m, "testRegisterFun(): cmd(31) already register!"));
    EXPECT_EQ(serve(31, {}), 0) << "slot 31 now has a handler";
}

TEST_F(Dispatch, CommandZeroVersionTextAndDebugLogSwitch) {
    // The file has to be in place before the property service boots, since the release is taken
    // from the properties loaded then.
    root.write("/system/build.prop", "ro.build.version.release=6.0.1\n");
    platform_host::property_service_boot();
    int n = serve(0, {0});
    std::string text(reinterpret_cast<char*>(rsp()), static_cast<size_t>(n));
    EXPECT_TRUE(std::regex_match(text, std::regex(std::string(kVersionHead) + "6\\.0\\.1, " + kBuildTime + " v0\\.3\\.1")))
        << text;
    EXPECT_EQ(rsp()[n], 0) << "no terminator is counted";

    unsigned char small[10];
    unsigned char payload[1] = {0};
    // Called directly because serve() has no way to choose the capacity. The result is the length
    // after the cut, not the length the full text would need.
    EXPECT_EQ(testReserved(payload, 1, small, sizeof small), 10) << "the capacity bounds the text";

    EXPECT_EQ(serve(0, {1}), 0);
    EXPECT_EQ(hprobe_log_enabled.load(), 1);
    // Tried while the switch is on, so that a value wrongly taken for "off" would show.
    EXPECT_EQ(serve(0, {9}), 0);
    EXPECT_EQ(hprobe_log_enabled.load(), 1) << "other values change nothing";
    EXPECT_EQ(serve(0, {2}), 0);
    EXPECT_EQ(hprobe_log_enabled.load(), 0);
}

TEST_F(Dispatch, VersionTextFallsBackWithoutARelease) {
    // No build.prop was written and no property service booted, so the text carries the built-in
    // release 2.3.
    std::string text = hostprobe_version();
    EXPECT_TRUE(std::regex_match(text, std::regex(std::string(kVersionHead) + "2\\.3, " + kBuildTime + " v0\\.3\\.1")))
        << text;
}

TEST_F(Dispatch, DebugLogFileLettersLinesAndTheSizeRule) {
    root.write("/data/hprobe.log", "");
    hprobe_log_enabled = 1;
    // A newline is added to "one", which has none, but not to a text that already ends in '\n' or
    // '\r'. That is why the entry line follows "three\r" directly.
    HP_LOGD("%s(): one", "f");
    HP_LOGW("two\n");
    HP_LOGE("three\r");
    HP_ENTER();
    EXPECT_EQ(root.read("/data/hprobe.log"),
              "D f(): one\nW two\nE three\r[ TestBody ++ ]\n") << "written and flushed per message";
    hprobe_log_enabled = 0;
    HP_LOGD("not written");
    EXPECT_EQ(root.read("/data/hprobe.log").find("not written"), std::string::npos);
    dbgMsg2FileClose();

    // Up to 512 KiB the file is kept; beyond, it is emptied at the next open.
    for (size_t size : {size_t{0x80000}, size_t{0x80001}}) {
        root.write("/data/hprobe.log", std::string(size, 'x'));
        hprobe_log_enabled = 1;
        HP_LOGD("next");
        dbgMsg2FileClose();
        std::string after = root.read("/data/hprobe.log");
        // "D next\n" has 7 bytes: a file of 524288 bytes grows to 524295, while one of 524289 is
        // emptied first and ends with 7.
        EXPECT_EQ(after.size(), (size == 0x80000 ? size : 0) + 7) << size;
        EXPECT_EQ(after.substr(after.size() - 7), "D next\n");
    }
    // The rule holds while the file stays open: the file never grows beyond
    // 512 KiB by more than the message that crossed the line.
    root.write("/data/hprobe.log", "");
    // Sampled after every message, since the size at the end would not show the peak: 300 records
    // of 3008 bytes make 902400, so the limit has to take effect along the way.
    size_t largest = 0;
    for (int i = 0; i < 300; i++) {
        HP_LOGD("%04d %s", i, std::string(3000, 'z').c_str());
        largest = std::max(largest, root.read("/data/hprobe.log").size());
    }
    // A record is the letter and a blank (2), the text (4 + 1 + 3000 = 3005) and a newline (1),
    // 3008 in all. The peak must therefore lie above 521280 and not exceed 527296; the lower bound
    // catches a file emptied too early.
    EXPECT_LE(largest, 0x80000u + 2 + 3005 + 1);
    EXPECT_GT(largest, 0x80000u - 3008) << "kept up to the limit";
    std::string kept = root.read("/data/hprobe.log");
    EXPECT_EQ(kept.substr(kept.size() - 3008, 7), "D 0299 ") << "the newest message is kept";
    dbgMsg2FileClose();

    // A long message is cut at 4090 characters.
    root.write("/data/hprobe.log", "");
    HP_LOGD("%s", std::string(5000, 'y').c_str());
    // The cut applies to the text alone; the letter, the blank and the newline come on top, 4093
    // bytes together.
    EXPECT_EQ(root.read("/data/hprobe.log").size(), 2 + 4090 + 1u);
}

TEST(PeerCheck, RootAndSystemAndTheListedIds) {
    TempDeviceRoot root;
    EXPECT_TRUE(hostprobe_peer_allowed(0));
    EXPECT_TRUE(hostprobe_peer_allowed(1000));
    EXPECT_FALSE(hostprobe_peer_allowed(2000));
    // An id must match a whole entry, so "20000" does not admit 2000. A malformed or empty entry
    // also keeps out a correct id behind it, as in "x,2000" and "1001,,2000".
    struct Case {
        const char* list;
        unsigned uid;
        bool allowed;
    } cases[] = {
        {"2000", 2000, true},        {"1001,2000", 2000, true}, {"1001,2000", 1001, true},
        {"20000", 2000, false},      {"2000x", 2000, false},     {"x,2000", 2000, false},
        {"1001,,2000", 2000, false}, {"", 2000, false},
    };
    // Each row needs its own boot of the property service, or the list of the row before would
    // still be in force.
    for (const Case& c : cases) {
        root.write("/system/build.prop", std::string("ro.hprobe.peer_uids=") + c.list + "\n");
        platform_host::property_service_boot();
        EXPECT_EQ(hostprobe_peer_allowed(c.uid), c.allowed) << c.list << " " << c.uid;
    }
}

class Services : public ::testing::Test {
protected:
    void SetUp() override { setenv("DEVSIM_TIME_SCALE", "50", 1); }
    void TearDown() override { unsetenv("DEVSIM_TIME_SCALE"); }
    std::string requests() { return root.read(platform_host::kInitRequests); }
    TempDeviceRoot root;
};

TEST_F(Services, WantedStateMissingAndThreeLooks) {
    root.write("/system/build.prop", "init.svc.media=running\ninit.svc.netd=running\ninit.svc.zygote=stopped\n");
    platform_host::property_service_boot();
    // Emptied after the boot, so that the file holds just the requests made by the calls below.
    root.write(platform_host::kInitRequests, "");
    // A service already in the wanted state gives 0, and one without an init.svc property gives
    // -1; neither case sends a request.
    EXPECT_EQ(utilEnableService("media"), 0);
    EXPECT_EQ(utilDisableService("zygote"), 0);
    EXPECT_EQ(utilDisableService("bootanim"), -1) << "no such service";
    EXPECT_EQ(requests(), "");

    LogCapture log;
    // Nothing in this test acts on the requests, so the state stays as it is: each call asks three
    // times and then gives up with -1.
    EXPECT_EQ(utilDisableService("netd"), -1) << "init never stops it";
    EXPECT_EQ(utilEnableService("zygote"), -1);
    EXPECT_EQ(requests(), "ctl.stop netd\nctl.stop netd\nctl.stop netd\nctl.start zygote\nctl.start zygote\nctl.start zygote\n");
    auto m = log.messages("HProbe");
    EXPECT_EQ(std::count(m.begin(), m.end(), "utilDisableService(): svc 'netd' status = running"), 3);
}

TEST(ProcessLookup, FindsTheNameInTheFirstStatusLine) {
    TempDeviceRoot root;
    EXPECT_EQ(utilGetPidByName("system_server"), -1) << "no /proc";
    root.write("/proc/cmdline", "x");
    root.write("/proc/12/status", "Name:\tnetd\nPid:\t12\n");
    root.write("/proc/345/status", "Name:\tsystem_server\nPid:\t345\n");
    root.write("/proc/77/status", "");  // unreadable line: logged, skipped
    // Carries the wanted name under an entry that is not a number, so it must not be taken for a
    // process; the answer has to be 345.
    root.write("/proc/self/status", "Name:\tsystem_server\n");
    root.write("/proc/88/other", "");  // no status file
    EXPECT_EQ(utilGetPidByName("system_server"), 345);
    EXPECT_EQ(utilGetPidByName("netd"), 12);
    EXPECT_EQ(utilGetPidByName("zygote"), -1);
}

}  // namespace
