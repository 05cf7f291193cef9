// rfbench: one WLAN RF test command per run, sent to the WLAN driver over
// generic netlink; the answer comes back as a "ret: ... :end" line.
#pragma once

#include <netlink/genl/genl.h>
#include <netlink/handlers.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>

#include <cstdint>

// One row of the command table. Rows are declared next to their handlers with
// COMMAND() and gathered by the linker into the section "__cmd"; the table is
// that section from its start to its end symbol, in link order.
struct cmd {
    const char* name;
    const char* args;  // synopsis for usage, lines separated by '\n'; nullptr: takes no arguments
    const char* help;  // lines separated by '\n', or nullptr
    uint32_t id;       // generic netlink command sent to the driver
    int32_t nl_msg_flags;
    // Adds the command's attributes to `msg` and installs its reply decoder on
    // `cb`. 0 to send, 1 for wrong arguments, 2 for a rejected argument (its
    // message printed), -105 when an attribute does not fit.
    int (*handler)(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv);
};

// A pointer per row in "__cmd". Within a file the rows keep their source
// order (the file is built without top-level reordering); across files the
// order is the link order.
// The handler comes last, so that it may be a template with several arguments.
#define COMMAND(name_, args_, help_, id_, flags_, ...)                                          \
    static const struct cmd cmd_row_##name_ = {#name_, args_, help_, id_, flags_, __VA_ARGS__}; \
    __attribute__((used, section("__cmd"), aligned(sizeof(void*)))) static const struct cmd* const \
        cmd_ptr_##name_ = &cmd_row_##name_

// The command table.
const struct cmd* const* commands_begin();
const struct cmd* const* commands_end();
// The first row named `name`, or nullptr.
const struct cmd* find_command(const char* name);

// The family of the WLAN driver: a fixed number, never resolved by name.
inline constexpr int kRfFamily = 1022;
// Attributes shared by every request and reply.
inline constexpr int kAttrIfindex = 1;
inline constexpr int kAttrStatus = 2;
inline constexpr int kAttrData = 3;
inline constexpr int kAttrMax = 54;

// Process-wide state: the program name for usage lines, the debug flag, and
// the reply buffer that some decoders record their line in (written to the
// result log after every run).
inline constexpr int kReplyBufSize = 129;
extern const char* rfbench_argv0;
extern int rfbench_debug;
extern char reply_buf[kReplyBufSize];

// Usage (cli.cpp). `only`: restrict to the row of that name.
void usage(bool full, const char* only);
void usage_cmd(const struct cmd& c);
void print_row(const struct cmd& c, const char* indent, bool full);
int rfbench_main(int argc, char** argv);

// Netlink (netlink.cpp).
struct nl80211_state {
    struct nl_sock* nl_sock = nullptr;
};
int nl80211_init(nl80211_state* state);
void nl80211_cleanup(nl80211_state* state);
// Puts the headers and attribute 1, then lets the row's handler add the rest.
int build_request(const struct cmd& c, uint32_t ifindex, struct nl_msg* msg, struct nl_cb* cb, int argc,
                  char** argv);
// Builds, sends and waits for the answer: the run's result code.
int run_command(nl80211_state* state, const struct cmd& c, uint32_t ifindex, int argc, char** argv);
// The reception loop: 0 on acknowledgement or finish, the error code of an
// error reply, or the netlink layer's negative code.
int receive_reply(struct nl_sock* sock, struct nl_cb* cb);

// Reply decoders (replies.cpp); each returns NL_SKIP so reception goes on to the
// acknowledgement.
int print_status(struct nl_msg* msg, void* arg);
int print_reply_int_data(struct nl_msg* msg, void* arg);
int print_reply_hex_data(struct nl_msg* msg, void* arg);
int print_reply_mac(struct nl_msg* msg, void* arg);
int print_reply_power(struct nl_msg* msg, void* arg);
int print_reply_rx_counts(struct nl_msg* msg, void* arg);
int print_reply_reg_dump(struct nl_msg* msg, void* arg);
