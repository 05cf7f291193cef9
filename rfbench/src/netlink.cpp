// The generic netlink connection, the request of one command and the
// reception loop.
#include <android/log.h>

#include <cerrno>
#include <cstdio>

#include "rfbench.h"

namespace {

const int kSocketBufferSize = 4096;  // both directions

// Receives an error message with a nonzero code. Storing that negative code through `arg`
// overwrites the waiting value in receive_reply, which ends its loop.
int error_handler(struct sockaddr_nl*, struct nlmsgerr* err, void* arg) {
    *static_cast<int*>(arg) = err->error;
    return NL_STOP;
}

int finish_handler(struct nl_msg*, void* arg) {
    *static_cast<int*>(arg) = 0;
    return NL_SKIP;
}

int ack_handler(struct nl_msg*, void* arg) {
    *static_cast<int*>(arg) = 0;
    return NL_STOP;
}

}  // namespace

int nl80211_init(nl80211_state* state) {
    state->nl_sock = nl_socket_alloc();
    if (!state->nl_sock) {
        fprintf(stderr, "Failed to allocate netlink socket.\n");
        return -ENOMEM;
    }
    if (genl_connect(state->nl_sock)) {
        fprintf(stderr, "Failed to connect to generic netlink.\n");
        // The pointer is cleared after the free so that no caller can reach a freed socket through
        // the state.
        nl_socket_free(state->nl_sock);
        state->nl_sock = nullptr;
        return -ENOLINK;
    }
    // Only a connected socket has a descriptor to size; a failure leaves
    // libnl's default buffers, with which the command still runs.
    const int rc = nl_socket_set_buffer_size(state->nl_sock, kSocketBufferSize, kSocketBufferSize);
    if (rc < 0)
        __android_log_print(ANDROID_LOG_ERROR, "RFBENCH", "set netlink socket buffers to %d bytes failed: %s (%d)",
                            kSocketBufferSize, nl_geterror(rc), rc);
    return 0;
}

void nl80211_cleanup(nl80211_state* state) {
    nl_socket_free(state->nl_sock);
    state->nl_sock = nullptr;
}

int build_request(const struct cmd& c, uint32_t ifindex, struct nl_msg* msg, struct nl_cb* cb, int argc,
                  char** argv) {
    // Port and sequence number are left to nl_send_auto_complete. The user header length is 0, so
    // attribute 1 directly follows the generic header and the handler's attributes come after it.
    if (!genlmsg_put(msg, NL_AUTO_PORT, NL_AUTO_SEQ, kRfFamily, 0, c.nl_msg_flags, static_cast<uint8_t>(c.id), 0) ||
        nla_put_u32(msg, kAttrIfindex, ifindex) < 0) {
        fprintf(stderr, "building message failed\n");
        return 2;
    }
    return c.handler(cb, msg, argc, argv);
}

int receive_reply(struct nl_sock* sock, struct nl_cb* cb) {
    // A positive value means still waiting; the callbacks replace it with 0 or a negative code.
    int err = 1;
    nl_cb_err(cb, NL_CB_CUSTOM, error_handler, &err);
    nl_cb_set(cb, NL_CB_FINISH, NL_CB_CUSTOM, finish_handler, &err);
    nl_cb_set(cb, NL_CB_ACK, NL_CB_CUSTOM, ack_handler, &err);
    while (err > 0) {
        // A failed receive that no callback answered (socket error, a reply out
        // of sequence) ends the wait instead of waiting again for nothing.
        int r = nl_recvmsgs(sock, cb);
        // A code stored by a callback wins over the return value: for an -EBUSY reply
        // error_handler has already set err, so the library's own negative code for that stop is
        // ignored.
        if (r < 0 && err > 0) err = r;
    }
    return err;
}

int run_command(nl80211_state* state, const struct cmd& c, uint32_t ifindex, int argc, char** argv) {
    struct nl_msg* msg = nlmsg_alloc();
    if (!msg) {
        fprintf(stderr, "failed to allocate netlink message\n");
        return 2;
    }
    const enum nl_cb_kind kind = rfbench_debug ? NL_CB_DEBUG : NL_CB_DEFAULT;
    struct nl_cb* cb = nl_cb_alloc(kind);
    // The socket gets its own callback set for sending, while receive_reply passes `cb`, with the
    // handler's decoder, explicitly.
    struct nl_cb* s_cb = nl_cb_alloc(kind);
    int err;
    if (!cb || !s_cb) {
        fprintf(stderr, "failed to allocate netlink callbacks\n");
        err = 2;
    } else if ((err = build_request(c, ifindex, msg, cb, argc, argv)) == 0) {
        nl_socket_set_cb(state->nl_sock, s_cb);
        // The send returns a byte count on success, which receive_reply's result replaces; a
        // negative code skips the wait, as no answer can come.
        err = nl_send_auto_complete(state->nl_sock, msg);
        if (err >= 0) err = receive_reply(state->nl_sock, cb);
    }
    // The socket holds its own reference to s_cb, so this gives up just the one taken here.
    nl_cb_put(cb);
    nl_cb_put(s_cb);
    nlmsg_free(msg);
    return err;
}
