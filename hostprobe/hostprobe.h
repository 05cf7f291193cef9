// The test daemon: link to the engineering service, request framing, the
// command table and its dispatch, and the start-up of the test environment.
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
inline constexpr int kRequestCapacity = 2048;
inline constexpr int kResponseCapacity = 2048;

// (payload, payload length, response buffer, response capacity) -> bytes written or < 0.
typedef int (*TestFunc)(const unsigned char* req, int req_len, unsigned char* rsp, int rsp_size);

int hostprobe_main();
int test_Init();
int test_Deinit();
int test_DoTest(const unsigned char* req, int req_len, unsigned char* rsp, int rsp_size);
int testRegisterFun(unsigned int cmd, TestFunc func);
// Empties every slot of the command table.
void test_ClearFuns();
// Registers the commands of this build, in the order the daemon starts them;
// logs the commands that are not built yet.
void test_RegisterCommands();

// One request of `n` bytes in the request half of `block` (request half, then
// response half): clears what lies after it and the response half, runs it.
int hostprobe_serve_request(unsigned char* block, int n);

int asynRead(int fd, unsigned char* data, int len, int timeout_ms);
int asynWrite(int fd, const unsigned char* data, int len, int timeout_ms);

int utilEnableService(const char* name);
int utilDisableService(const char* name);
int utilGetPidByName(const char* name);

// The version text "Hostprobe Version: ..." of this build.
const char* hostprobe_version();
// Starts the detached thread that captures the log into "/data/logcat.log".
void hostprobe_start_log_capture();

// Whether a server with this user id may drive the daemon: root, system, and
// the ids listed in "ro.hprobe.peer_uids" (comma-separated).
bool hostprobe_peer_allowed(unsigned int uid);

int testReserved(const unsigned char* req, int req_len, unsigned char* rsp, int rsp_size);
