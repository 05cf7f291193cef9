// Link to the engineering service: connecting and identifying, the
// poll-guarded reads and writes, the request/response block and the serving
// loop that hands every request to the dispatch.
#pragma once

// The block of the link: the request half, then the response half that every
// handler writes its answer into.
inline constexpr int kRequestCapacity = 2048;
inline constexpr int kResponseCapacity = 2048;

// Connects, identifies and serves one request after the other for good,
// connecting again whenever the link drops. Its lines are logged under `op`,
// the daemon's main operation.
[[noreturn]] void hostprobe_serve(const char* op);

// One request of `n` bytes in the request half of `block` (request half, then
// response half): clears what lies after it and the response half, runs it.
int hostprobe_serve_request(unsigned char* block, int n);

int asynRead(int fd, unsigned char* data, int len, int timeout_ms);
int asynWrite(int fd, const unsigned char* data, int len, int timeout_ms);

// Whether a server with this user id may drive the daemon: root, system, and
// the ids listed in "ro.hprobe.peer_uids" (comma-separated).
bool hostprobe_peer_allowed(unsigned int uid);
