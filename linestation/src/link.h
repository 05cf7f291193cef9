// The PC link to a phone's engineering service: one request per connection,
// each a frame (32-bit little-endian length, then the bytes); the reply one
// frame holding the test daemon's answer (result word, then as many data
// bytes as a positive result says). A reply whose length word has the top
// bit set is the service's refusal, its text in the low bits' length.
#pragma once

#include <stdint.h>

#include <string>

namespace linestation {

inline constexpr char kPcSocket[] = "/sim/engsvc/pc";  // in a phone's root
inline constexpr uint32_t kErrorFlag = 0x80000000u;
inline constexpr uint32_t kMaxReply = 4 + 2048;

enum class LinkStatus {
    answered,     // `result` and `data` hold the answer
    unreachable,  // no service at the endpoint (connect failed)
    no_daemon,    // an empty reply: no test daemon answered
    refused,      // the service refused the request (its text in `error`)
    timed_out,    // no whole reply within the step's time-out
    broken,       // the connection ended inside the reply, or the reply is malformed
};

struct LinkAnswer {
    LinkStatus status = LinkStatus::unreachable;
    int32_t result = 0;
    std::string data;
    std::string error;  // what went wrong, for the log and the database
};

const char* link_status_name(LinkStatus s);

// The socket path of a phone given as a root directory (its kPcSocket) or as
// the socket itself.
std::string endpoint_socket(const std::string& phone);

// The 8-byte request header (sequence, length, type '8', command) and the payload.
std::string make_request(uint8_t cmd, const std::string& payload, uint32_t seq);

// One request to the service at `socket_path`, waiting at most `timeout_ms`
// for the whole reply.
LinkAnswer link_request(const std::string& socket_path, const std::string& request, int timeout_ms);

}  // namespace linestation
