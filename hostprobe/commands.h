// The command table of the test daemon and its dispatch: the request header,
// the 32 slots, and command 0 (version text, debug-log switch).
#pragma once

#include <stdint.h>

// Request header, as it arrives (little-endian fields).
struct DiagHeader {
    uint32_t seq;
    uint16_t len;
    uint8_t type;
    uint8_t subcmd;
};
inline constexpr int kDiagHeaderSize = 8;
inline constexpr int kMaxCommands = 32;

// (payload, payload length, response buffer, response capacity) -> bytes written or < 0.
typedef int (*TestFunc)(const unsigned char* req, int req_len, unsigned char* rsp, int rsp_size);

int test_DoTest(const unsigned char* req, int req_len, unsigned char* rsp, int rsp_size);
int testRegisterFun(unsigned int cmd, TestFunc func);
// Empties every slot of the command table.
void test_ClearFuns();
// Registers the commands of this build, in the order the daemon starts them;
// logs the commands that are not built yet. With quick_only, only those that
// answer at once whatever the payload (no operator wait, no on-device check,
// no pause).
void test_RegisterCommands(bool quick_only = false);

// The version text "Hostprobe Version: ..." of this build.
const char* hostprobe_version();

int testReserved(const unsigned char* req, int req_len, unsigned char* rsp, int rsp_size);
