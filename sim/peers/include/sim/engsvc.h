// The phone's engineering service, as the simulated phone plays it: it listens
// on the abstract socket "eng_hprobe_sck", takes the test daemon that
// identifies itself with "ImHostprobe", and relays requests from the PC side.
//
// PC link (between a PC-side client and the service): a Unix stream socket at
// the device path "/sim/engsvc/pc", one request per connection. A request is
// a frame: a 32-bit little-endian length, then that many bytes (at most 2048,
// what the daemon reads at once), forwarded to the daemon in one write. The
// reply is one frame of the same kind holding the daemon's answer (a
// little-endian result word, then as many data bytes as a positive result
// says). An empty reply frame means no daemon is connected or it did not
// answer in time. A request cut short (the PC closes before all its bytes
// came) gets no reply.
//
// A longer request is refused without reaching the daemon: the reply's
// length word then has its top bit set (kEngErrorFlag) and the low bits give
// the length of a text saying why ("request of 4096 bytes refused: hostprobe
// reads at most 2048"). It is sent as soon as the length is read; the
// request's bytes are read and thrown away.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace sim {

inline constexpr char kEngServiceSocket[] = "eng_hprobe_sck";
inline constexpr char kEngHello[] = "ImHostprobe";
inline constexpr char kEngPcSocket[] = "/sim/engsvc/pc";
inline constexpr int kEngDaemonReadSize = 2048;
inline constexpr uint32_t kEngErrorFlag = 0x80000000u;
inline constexpr uint32_t kEngMaxReply = 4 + 2048;  // one answer

struct EngAnswer {
    int32_t result = 0;
    std::string data;
};

// The listening socket of the service, or -1.
int eng_listen();
// Accepts the daemon: a connection that sends "ImHostprobe" within
// `timeout_ms`. The connected descriptor, or -1 (time-out or a wrong greeting).
int eng_accept_daemon(int listen_fd, int timeout_ms);
// Sends one request to the daemon and reads its answers into `answers`
// (the raw bytes). A request longer than the daemon reads at once goes in
// parts of 2048 bytes, each answered before the next is written. The number
// of answers, or -1 on a time-out or hang-up.
int eng_transact(int daemon_fd, const std::string& request, std::string* answers, int timeout_ms);
// Splits raw answers; false if they are cut short.
bool eng_parse_answers(const std::string& raw, std::vector<EngAnswer>* out);
// An 8-byte request header (type '8') followed by `payload`.
std::string eng_request(uint8_t subcmd, const std::string& payload, uint32_t seq = 1);

// The service: serves the daemon and PC clients until killed; -1 if it
// cannot listen.
int eng_serve();
// PC side: a connection to the running service, or -1.
int eng_pc_connect();
// PC side: one request through the running service; the raw answer.
// 0; -1 (no service, or no answer); -2 when the service refused the request
// (its text in `error`).
int eng_pc_request(const std::string& request, std::string* answers, std::string* error = nullptr);

}  // namespace sim
