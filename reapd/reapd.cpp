#include "reapd.h"

#include <android/log.h>
#include <cutils/sockets.h>
#include <errno.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "common/unique_fd.h"

#define LOG_TAG "reapd"
#define ALOGE(...) __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, __VA_ARGS__)
#define ALOGI(...) __android_log_print(ANDROID_LOG_INFO, LOG_TAG, __VA_ARGS__)

struct event_handler {
    int fd;
    void (*handle)(struct event_handler* self);
};

// Messages received with one call, and calls per wake-up before the other
// socket gets its turn.
#define REAPD_BATCH 64
#define REAPD_BATCHES_PER_WAKE 16
// The most one send takes from the client's queue: whole lines, and little
// enough for the kernel to take all of it or nothing, so that a reader never
// finds a line cut in two.
#define REAPD_SEND_CHUNK 2048

static unique_fd g_epoll;
static unique_fd g_client;  // not ok(): no client
static uint32_t g_drops_seen = 0;  // the socket's drop counter after the last overrun
static bool g_overrun_pending = false;  // an overrun whose queue has not been emptied yet
static struct reapd_tally g_tally;

static void handle_message(struct event_handler* self);
static void handle_accept(struct event_handler* self);
static void handle_client_output(struct event_handler* self);

static struct event_handler g_netlink = {-1, handle_message};
static struct event_handler g_control = {-1, handle_accept};
// The client, while lines wait for room in its socket (-1: not watched).
static struct event_handler g_client_out = {-1, handle_client_output};

// Lines the client's socket had no room for yet: g_queue[g_queue_head ..
// g_queue_head + g_queue_len), whole lines in order.
static char g_queue[REAPD_CLIENT_QUEUE_BYTES];
static size_t g_queue_head = 0;
static size_t g_queue_len = 0;
static long long g_stall_end_ms = 0;  // when a client that takes nothing is dropped; 0: nothing waits

static long long now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int reapd_check_message(const char* buf, ssize_t len, const struct ucred* cred, int payload[3]) {
    const ssize_t need = static_cast<ssize_t>(sizeof(struct nlmsghdr) + 3 * sizeof(int));
    if (len < need) return REAPD_DROP_SHORT;
    if (len > REAPD_RECV_SIZE) return REAPD_DROP_LENGTH;  // more than is read: cut short
    struct nlmsghdr nlh;
    memcpy(&nlh, buf, sizeof nlh);
    if (static_cast<ssize_t>(nlh.nlmsg_len) != len) return REAPD_DROP_LENGTH;
    // Only the kernel and root may ask for a kill: anyone can send to the group.
    if (cred == nullptr || cred->uid != 0) return REAPD_DROP_SENDER;
    memcpy(payload, buf + sizeof(struct nlmsghdr), 3 * sizeof(int));
    return 0;
}

static void log_drop(int reason, const char* buf, ssize_t len, const struct ucred* cred) {
    const ssize_t need = static_cast<ssize_t>(sizeof(struct nlmsghdr) + 3 * sizeof(int));
    if (reason == REAPD_DROP_SHORT) {
        ALOGE("dropped a netlink message of %zd bytes: a header and three integers need %zd", len, need);
    } else if (reason == REAPD_DROP_LENGTH && len > REAPD_RECV_SIZE) {
        ALOGE("dropped a netlink message of %zd bytes: more than the %d bytes read", len, REAPD_RECV_SIZE);
    } else if (reason == REAPD_DROP_LENGTH) {
        struct nlmsghdr nlh;
        memcpy(&nlh, buf, sizeof nlh);
        ALOGE("dropped a netlink message: its header says %u bytes, %zd were received", nlh.nlmsg_len, len);
    } else {
        ALOGE("dropped a netlink message from uid %d pid %d: only the kernel or root may send",
              cred ? static_cast<int>(cred->uid) : -1, cred ? static_cast<int>(cred->pid) : -1);
    }
}

void reapd_tally_drop(struct reapd_tally* t, int reason, const char* buf, ssize_t len, const struct ucred* cred,
                      long long now) {
    if (reason > -1 || reason < -REAPD_DROP_REASONS) return;
    reapd_tally_due(t, now);
    t->last_uid = cred ? static_cast<int>(cred->uid) : -1;
    t->last_pid = cred ? static_cast<int>(cred->pid) : -1;
    const unsigned kind = 1u << (-reason - 1);
    if (t->drop_end_ms == 0) t->drop_end_ms = now + REAPD_TALLY_INTERVAL_MS;
    if ((t->drops_logged & kind) == 0) {
        log_drop(reason, buf, len, cred);
        t->drops_logged |= kind;
        return;
    }
    t->drops[-reason - 1]++;
}

static void log_overrun(long long lost) {
    if (lost >= 0)
        ALOGE("reapd netlink receive buffer overran: %lld kill requests lost", lost);
    else
        ALOGE("reapd netlink receive buffer overran: at least one kill request lost");
}

void reapd_tally_overrun(struct reapd_tally* t, long long lost, long long now) {
    reapd_tally_due(t, now);
    if (t->overrun_end_ms == 0) {
        log_overrun(lost);
        t->overrun_end_ms = now + REAPD_TALLY_INTERVAL_MS;
        return;
    }
    t->overruns++;
    if (lost >= 0)
        t->lost += static_cast<unsigned long long>(lost);
    else
        t->lost_unknown = true;
}

int reapd_tally_due(struct reapd_tally* t, long long now) {
    const int secs = REAPD_TALLY_INTERVAL_MS / 1000;
    if (t->drop_end_ms != 0 && now >= t->drop_end_ms) {
        const unsigned* d = t->drops;
        if (d[0] + d[1] + d[2] == 0) {
            t->drop_end_ms = 0;
            t->drops_logged = 0;
        } else {
            ALOGE("dropped %u more netlink messages in %d s: %u too short, %u with a wrong length, "
                  "%u not from the kernel or root (the last from uid %d pid %d)",
                  d[0] + d[1] + d[2], secs, d[0], d[1], d[2], t->last_uid, t->last_pid);
            memset(t->drops, 0, sizeof t->drops);
            // Still flooded: the next interval only counts, until one is quiet.
            t->drops_logged = (1u << REAPD_DROP_REASONS) - 1;
            t->drop_end_ms = now + REAPD_TALLY_INTERVAL_MS;
        }
    }
    if (t->overrun_end_ms != 0 && now >= t->overrun_end_ms) {
        if (t->overruns == 0) {
            t->overrun_end_ms = 0;
        } else {
            ALOGE("reapd netlink receive buffer overran %u times in %d s: %s%llu kill requests lost", t->overruns, secs,
                  t->lost_unknown ? "at least " : "", t->lost);
            t->overruns = 0;
            t->lost = 0;
            t->lost_unknown = false;
            t->overrun_end_ms = now + REAPD_TALLY_INTERVAL_MS;
        }
    }
    const long long ends[2] = {t->drop_end_ms, t->overrun_end_ms};
    long long next = -1;
    for (int i = 0; i < 2; i++)
        if (ends[i] != 0 && (next < 0 || ends[i] - now < next)) next = ends[i] - now;
    return static_cast<int>(next);
}

int reapd_format_line(int value, char* line, size_t size) {
    char text[16];
    int len = snprintf(text, sizeof text, "%d\n", value);
    if (len < 0 || len - 1 > REAPD_LINE_DIGITS || static_cast<size_t>(len) >= size) return -1;
    memcpy(line, text, static_cast<size_t>(len) + 1);
    return len;
}

static int add_to_epoll(struct event_handler* h, uint32_t events) {
    struct epoll_event ev;
    memset(&ev, 0, sizeof ev);
    ev.events = events;
    ev.data.ptr = h;
    return epoll_ctl(g_epoll.get(), EPOLL_CTL_ADD, h->fd, &ev);
}

// Asks to hear when the client's socket has room (while lines wait), or stops.
static void watch_client_output(bool on) {
    if (on == (g_client_out.fd >= 0)) return;
    if (!on) {
        epoll_ctl(g_epoll.get(), EPOLL_CTL_DEL, g_client_out.fd, nullptr);
        g_client_out.fd = -1;
        return;
    }
    g_client_out.fd = g_client.get();
    if (add_to_epoll(&g_client_out, EPOLLOUT) < 0) {
        // Then the stall time-out ends the client.
        ALOGE("can't add reapd client to epoll,err=%d", errno);
        g_client_out.fd = -1;
    }
}

// Closes the client; what it has not taken is lost with it.
static void drop_client(void) {
    watch_client_output(false);
    g_client.reset();
    g_queue_head = 0;
    g_queue_len = 0;
    g_stall_end_ms = 0;
}

static void client_gone(int err) {
    ALOGE("client %d is gone (err=%d): dropped", g_client.get(), err);
    drop_client();
}

// Sends from the queue as much as the client's socket takes.
static void flush_client(void) {
    bool moved = false;
    while (g_queue_len > 0) {
        const char* data = g_queue + g_queue_head;
        size_t chunk = g_queue_len;
        if (chunk > REAPD_SEND_CHUNK) {
            chunk = REAPD_SEND_CHUNK;
            while (chunk > 1 && data[chunk - 1] != '\n') chunk--;  // lines are short: a few steps
        }
        const ssize_t n = send(g_client.get(), data, chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        if (n < 0) {
            client_gone(errno);
            return;
        }
        g_queue_head += static_cast<size_t>(n);
        g_queue_len -= static_cast<size_t>(n);
        moved = moved || n > 0;
        if (static_cast<size_t>(n) < chunk) break;  // the socket is full
    }
    if (g_queue_len == 0) {
        g_queue_head = 0;
        g_stall_end_ms = 0;
        watch_client_output(false);
        return;
    }
    // The client has until the stall time from its last progress.
    if (moved || g_stall_end_ms == 0) g_stall_end_ms = now_ms() + REAPD_CLIENT_STALL_MS;
    watch_client_output(true);
}

static void handle_client_output(struct event_handler*) {
    if (g_client.ok()) flush_client();
}

// Appends to the queue; a client that leaves more unread than it holds is dropped.
static void queue_line(const char* line, size_t n) {
    if (g_queue_len + n > sizeof g_queue) {
        ALOGE("client %d left %zu bytes unread, more than reapd keeps for it: dropped", g_client.get(), g_queue_len);
        drop_client();
        return;
    }
    if (g_queue_head + g_queue_len + n > sizeof g_queue) {
        memmove(g_queue, g_queue + g_queue_head, g_queue_len);
        g_queue_head = 0;
    }
    memcpy(g_queue + g_queue_head + g_queue_len, line, n);
    g_queue_len += n;
}

// One line to the client: sent at once when nothing waits before it and the
// socket has room, else queued behind the others. Never waits; a client that
// has gone is dropped (and no SIGPIPE takes the daemon with it).
static void send_line(const char* line, size_t n) {
    if (g_queue_len > 0) {
        queue_line(line, n);
        return;
    }
    const ssize_t sent = send(g_client.get(), line, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent == static_cast<ssize_t>(n)) return;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        client_gone(errno);
        return;
    }
    const size_t done = sent > 0 ? static_cast<size_t>(sent) : 0;
    queue_line(line + done, n - done);
    if (g_client.ok()) flush_client();
}

// Drops a client that took nothing for the stall time: the milliseconds until
// that is due, or -1 when no line waits.
static int client_due(long long now) {
    if (g_stall_end_ms == 0) return -1;
    if (now < g_stall_end_ms) return static_cast<int>(g_stall_end_ms - now);
    ALOGE("client %d took nothing for %d ms: dropped, %zu bytes not sent", g_client.get(), REAPD_CLIENT_STALL_MS,
          g_queue_len);
    drop_client();
    return -1;
}

static void relay(const int payload[3]) {
    ALOGI("received payload:%d,%d,%d\n", payload[0], payload[1], payload[2]);
    if (g_client.ok()) {
        char line[REAPD_LINE_DIGITS + 2];
        int n = reapd_format_line(payload[1], line, sizeof line);
        if (n < 0) {
            ALOGE("value %d does not fit a line of %d characters: not sent", payload[1], REAPD_LINE_DIGITS);
        } else {
            send_line(line, static_cast<size_t>(n));
        }
    }
    ALOGI("handle killing done");
}

struct rx_slot {
    char buf[REAPD_RECV_SIZE];
    char control[CMSG_SPACE(sizeof(struct ucred))];
    struct sockaddr_nl src;
    struct iovec iov;
};
static struct rx_slot g_rx[REAPD_BATCH];
static struct mmsghdr g_msgs[REAPD_BATCH];

static void handle_received(struct rx_slot* slot, const struct mmsghdr* m) {
    struct ucred sender;
    const struct ucred* cred = nullptr;
    struct msghdr* msg = const_cast<struct msghdr*>(&m->msg_hdr);
    for (struct cmsghdr* c = CMSG_FIRSTHDR(msg); c != nullptr; c = CMSG_NXTHDR(msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof sender)) {
            memcpy(&sender, CMSG_DATA(c), sizeof sender);
            cred = &sender;
        }
    }
    const ssize_t len = static_cast<ssize_t>(m->msg_len);  // the whole length, also of a message cut short
    int payload[3];
    int r = reapd_check_message(slot->buf, len, cred, payload);
    if (r != 0) {
        reapd_tally_drop(&g_tally, r, slot->buf, len, cred, now_ms());
        return;
    }
    relay(payload);
}

// Receives what is queued, up to one batch, without waiting, and handles it:
// the number received, or -1 with errno.
static int receive_batch(int fd) {
    for (int i = 0; i < REAPD_BATCH; i++) {
        struct rx_slot* s = &g_rx[i];
        struct msghdr* msg = &g_msgs[i].msg_hdr;
        s->iov.iov_base = s->buf;
        s->iov.iov_len = sizeof s->buf;
        memset(msg, 0, sizeof *msg);
        msg->msg_name = &s->src;
        msg->msg_namelen = sizeof s->src;
        msg->msg_iov = &s->iov;
        msg->msg_iovlen = 1;
        msg->msg_control = s->control;
        msg->msg_controllen = sizeof s->control;
    }
    int n = recvmmsg(fd, g_msgs, REAPD_BATCH, MSG_DONTWAIT | MSG_TRUNC, nullptr);
    if (n < 0) return -1;
    for (int i = 0; i < n; i++) handle_received(&g_rx[i], &g_msgs[i]);
    return n;
}

// The kernel reported a full receive buffer: it drops every multicast message
// until the queue has been emptied once. Once it is, the loss is counted from
// the socket's drop counter where the kernel offers it.
static void overrun_done(int fd) {
    g_overrun_pending = false;
    long long lost = -1;
    uint32_t mem[SK_MEMINFO_VARS];
    socklen_t len = sizeof mem;
    if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, mem, &len) == 0 && len > SK_MEMINFO_DROPS * sizeof mem[0]) {
        const uint32_t drops = mem[SK_MEMINFO_DROPS];
        lost = drops - g_drops_seen;
        g_drops_seen = drops;
    }
    reapd_tally_overrun(&g_tally, lost, now_ms());
}

// Whether an overrun now opens an interval of the tally (and so is logged).
static bool overruns_quiet(void) {
    reapd_tally_due(&g_tally, now_ms());
    return !g_overrun_pending && g_tally.overrun_end_ms == 0;
}

// Reads as fast as the socket allows: batches until it is empty, or until
// the other socket is due its turn (the loop wakes again at once).
static void handle_message(struct event_handler* self) {
    for (int i = 0; i < REAPD_BATCHES_PER_WAKE; i++) {
        int n = receive_batch(self->fd);
        if (n >= REAPD_BATCH) continue;
        if (n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            if (g_overrun_pending) overrun_done(self->fd);  // emptied: the kernel delivers again
            return;
        }
        const int err = errno;
        if (err == EINTR) return;
        if (err != ENOBUFS) {
            ALOGE("reapd netlink recv error,err=%d", err);
            return;
        }
        // The first overrun of an interval is logged; later ones are summed up.
        if (overruns_quiet()) ALOGE("reapd netlink recv error,err=%d", err);
        g_overrun_pending = true;
    }
}

static void handle_accept(struct event_handler* self) {
    if (g_queue_len > 0) ALOGI("client %d replaced: %zu bytes not sent", g_client.get(), g_queue_len);
    drop_client();
    // Non-blocking: a client that does not read must not hold up the daemon.
    int fd = accept4(self->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        ALOGE("reapd control socket can't accept,err=%d", errno);
        return;
    }
    g_client.reset(fd);
    ALOGI("unix socket is connected:%d", fd);
}

static unique_fd open_netlink(void) {
    unique_fd owner(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK));
    const int fd = owner.get();
    if (fd < 0) {
        ALOGE("can't create reapd netlink socket,err=%d", errno);
        return unique_fd();
    }
    // Requests come in bursts under memory pressure: room for a burst, beyond
    // the system's limit when we may (root). A smaller buffer only costs more
    // overruns, which are counted and logged.
    int size = REAPD_RCVBUF_BYTES;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) < 0 &&
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) < 0)
        ALOGE("can't size reapd netlink receive buffer to %d bytes,err=%d", size, errno);
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) < 0) {
        ALOGE("can't ask for sender credentials on reapd netlink socket,err=%d", errno);
        return unique_fd();
    }
    struct sockaddr_nl addr;
    memset(&addr, 0, sizeof addr);
    addr.nl_family = AF_NETLINK;
    addr.nl_pid = static_cast<unsigned>(getpid());
    addr.nl_groups = 0;
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) < 0) {
        ALOGE("can't bind reapd netlink socket,err=%d", errno);
        return unique_fd();
    }
    int group = REAPD_NETLINK_GROUP;
    if (setsockopt(fd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) < 0) {
        ALOGE("can't add reapd netlink socket to group,err=%d", errno);
        return unique_fd();
    }
    return owner;
}

int reapd_run(void) {
    mlockall(MCL_FUTURE);
    bool failed = false;

    g_epoll.reset(epoll_create(2));
    if (!g_epoll.ok()) {
        ALOGE("epoll create failed (errno=%d)\n", errno);
        failed = true;
    }

    unique_fd netlink = open_netlink();
    g_netlink.fd = netlink.get();
    if (!netlink.ok()) {
        failed = true;
    } else if (g_epoll.ok() && add_to_epoll(&g_netlink, EPOLLIN) < 0) {
        ALOGE("can't add reapd netlink socket to epoll,err=%d", errno);
        failed = true;
    }

    g_control.fd = android_get_control_socket("reapd");
    if (g_control.fd < 0) {
        ALOGE("can't get reapd socket");
        failed = true;
    } else if (listen(g_control.fd, 1) < 0) {
        ALOGE("reapd can't listen,err=%d", errno);
        failed = true;
    } else if (g_epoll.ok() && add_to_epoll(&g_control, EPOLLIN) < 0) {
        ALOGE("can't add reapd to epoll,err=%d", errno);
        failed = true;
    }

    if (failed || !g_epoll.ok()) {
        ALOGE("quit");
        g_epoll.reset();
        return 0;  // the netlink socket goes with `netlink`
    }

    for (;;) {
        struct epoll_event events[2];
        // Without time-out, unless a tally of drops or overruns or a stalled client is due.
        const long long now = now_ms();
        const int tally = reapd_tally_due(&g_tally, now), client = client_due(now);
        const int timeout = tally < 0 ? client : client < 0 ? tally : (tally < client ? tally : client);
        int n = epoll_wait(g_epoll.get(), events, 2, timeout);
        if (n < 0) continue;
        for (int i = 0; i < n; i++) {
            struct event_handler* h = static_cast<struct event_handler*>(events[i].data.ptr);
            // On the netlink socket the error is an overrun: tallied with them.
            if ((events[i].events & EPOLLERR) && (h != &g_netlink || overruns_quiet()))
                ALOGE("epoll error on event #%d", i);
            h->handle(h);
        }
    }
}
