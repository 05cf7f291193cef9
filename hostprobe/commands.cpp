// The command table and its dispatch; command 0, the daemon's own.
#include "commands.h"

#include <cutils/properties.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "cards.h"
#include "cmd_audio.h"
#include "cmd_camera.h"
#include "cmd_gps.h"
#include "cmd_lkbv.h"
#include "cmd_sensors.h"
#include "cmd_wireless.h"
#include "display_keys.h"
#include "fm.h"
#include "hprobe_log.h"
#include "tuner/isdbt.h"

namespace {

const char kVersion[] = "v0.3.1";

char g_build[128];
char g_version[256];

TestFunc test_func_table[kMaxCommands];

// The commands in the order the daemon registers them. A handler lives in the
// file of its area (keys and display, sensors, audio, ...) and is declared in
// that area's header: to add one, include the header here and put the handler
// in its row in place of nullptr. A null handler is a command that is not part
// of this build yet: its slot stays empty and answers -1.
struct Command {
    unsigned int cmd;
    const char* name;
    TestFunc func;
};
const Command kCommands[] = {
    {0, "testReserved", testReserved},
    {1, "testKPD", testKPD},
    {2, "testLCD", testLCD},
    {5, "testmipiCamParal", testmipiCamParal},
    {6, "testmipiCamParal", testmipiCamParal},
    {7, "testGpio", testGpio},
    {8, "testTCard", testTCard},
    {9, "testSIM", testSIM},
    {10, "testAudioIN", testAudioIN},
    {11, "testAudioOUT", testAudioOUT},
    {12, "testLKBV", testLKBV},
    {13, "testFM", testFM},
    {15, "testBT", testBT},
    {16, "testWIFI", testWIFI},
    {17, "testIIC", testIIC},
    {18, "testCharger", testCharger},
    {21, "testSensor", testSensor},
    {14, "testMN8855x", testMN8855x},
    {22, "testGps", testGps},
    {3, "skd_test_result", skd_test_result},
};

// The commands whose handlers answer at once whatever the payload says: no
// operator's key, no on-device check, no pause. Only these are registered
// where requests come without end (the dispatch's fuzz target).
const unsigned int kQuickCommands[] = {0, 1, 3, 17};

bool quick(unsigned int cmd) {
    for (unsigned int q : kQuickCommands)
        if (q == cmd) return true;
    return false;
}

}  // namespace

int testRegisterFun(unsigned int cmd, TestFunc func) {
    if (cmd < kMaxCommands) {
        if (test_func_table[cmd] != nullptr) HP_LOGW("%s(): cmd(%u) already register!", __func__, cmd);
        test_func_table[cmd] = func;
        return 0;
    }
    HP_ASSERTED();
    HP_LOGE("%s(): Invalid: cmd = %u, max = %d", __func__, cmd, kMaxCommands);
    return -1;
}

void test_ClearFuns() { memset(test_func_table, 0, sizeof test_func_table); }

void test_RegisterCommands(bool quick_only) {
    std::string missing;
    test_ClearFuns();
    for (const Command& c : kCommands) {
        if (quick_only && !quick(c.cmd)) continue;
        if (c.func != nullptr) {
            testRegisterFun(c.cmd, c.func);
        } else {
            missing += (missing.empty() ? "" : ", ") + std::to_string(c.cmd) + " " + c.name;
        }
    }
    if (!missing.empty()) HP_LOGW("%s(): commands not built yet, they answer -1: %s", __func__, missing.c_str());
}

int test_DoTest(const unsigned char* req, int req_len, unsigned char* rsp, int rsp_size) {
    HP_ENTER();
    DiagHeader dh;
    dh.seq = static_cast<uint32_t>(req[0] | req[1] << 8 | req[2] << 16) | static_cast<uint32_t>(req[3]) << 24;
    dh.len = static_cast<uint16_t>(req[4] | req[5] << 8);
    dh.type = req[6];
    dh.subcmd = req[7];
    HP_LOGD("%s(): test_DoTest dh->len=%d,req_len=%d", __func__, dh.len, req_len);
    if (dh.len > req_len) HP_ASSERTED();
    if (dh.type != '8') HP_ASSERTED();
    if (dh.subcmd >= kMaxCommands) {
        HP_LOGE("%s(): invalid sub cmd: 0x%x", __func__, dh.subcmd);
        return -1;
    }
    int ret = -1;
    if (TestFunc f = test_func_table[dh.subcmd]) ret = f(req + kDiagHeaderSize, req_len - kDiagHeaderSize, rsp, rsp_size);
    HP_EXIT();
    return ret;
}

const char* hostprobe_version() {
    char release[PROPERTY_VALUE_MAX];
    property_get("ro.build.version.release", release, "");
    // The release is cut to what the 128-byte build string holds beside the date and time.
    snprintf(g_build, sizeof g_build, "HostProbe for android %.83s, %s %s", release[0] ? release : "2.3", __DATE__,
             __TIME__);
    snprintf(g_version, sizeof g_version, "Hostprobe Version: %s %s", g_build, kVersion);
    return g_version;
}

int testReserved(const unsigned char* req, int, unsigned char* rsp, int rsp_size) {
    switch (req[0]) {
    case 0: {
        const char* v = hostprobe_version();
        int len = static_cast<int>(strlen(v));
        if (len > rsp_size) len = rsp_size;
        memcpy(rsp, v, static_cast<size_t>(len));
        return len;
    }
    case 1:
        hprobe_log_enabled = 1;
        return 0;
    case 2:
        hprobe_log_enabled = 0;
        return 0;
    default:
        return 0;
    }
}
