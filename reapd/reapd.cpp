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
#include <unistd.h>

#define LOG_TAG "reapd"
#define ALOGE(...) __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, __VA_ARGS__)
#define ALOGI(...) __android_log_print(ANDROID_LOG_INFO, LOG_TAG, __VA_ARGS__)

struct event_handler {
    int fd;
    void (*handle)(struct event_handler* self);
};

static int g_epoll_fd = -1;
static int g_client_fd = 0;  // 0: no client
static uint32_t g_drops_logged = 0;  // the socket's drop counter when an overrun was last logged

static void handle_message(struct event_handler* self);
static void handle_accept(struct event_handler* self);

static struct event_handler g_netlink = {-1, handle_message};
static struct event_handler g_control = {-1, handle_accept};

int reapd_check_message(const char* buf, ssize_t len, const struct ucred* cred, int payload[3]) {
    const ssize_t need = static_cast<ssize_t>(sizeof(struct nlmsghdr) + 3 * sizeof(int));
    if (len < need) {
        ALOGE("dropped a netlink message of %zd bytes: a header and three integers need %zd", len, need);
        return -1;
    }
    struct nlmsghdr nlh;
    memcpy(&nlh, buf, sizeof nlh);
    if (static_cast<ssize_t>(nlh.nlmsg_len) != len) {
        ALOGE("dropped a netlink message: its header says %u bytes, %zd were received", nlh.nlmsg_len, len);
        return -1;
    }
    // Only the kernel and root may ask for a kill: anyone can send to the group.
    if (cred == nullptr || cred->uid != 0) {
        ALOGE("dropped a netlink message from uid %d pid %d: only the kernel or root may send",
              cred ? static_cast<int>(cred->uid) : -1, cred ? static_cast<int>(cred->pid) : -1);
        return -1;
    }
    memcpy(payload, buf + sizeof(struct nlmsghdr), 3 * sizeof(int));
    return 0;
}

int reapd_format_line(int value, char* line, size_t size) {
    char text[16];
    int len = snprintf(text, sizeof text, "%d\n", value);
    if (len < 0 || len - 1 > REAPD_LINE_DIGITS || static_cast<size_t>(len) >= size) return -1;
    memcpy(line, text, static_cast<size_t>(len) + 1);
    return len;
}

// Receives and relays one message; 0, or -1 with errno when nothing was
// received (the caller decides what to log).
static int receive_one(int fd, int flags) {
    char buf[REAPD_RECV_SIZE];
    char control[CMSG_SPACE(sizeof(struct ucred))];
    struct sockaddr_nl src;
    struct iovec iov = {buf, sizeof buf};
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_name = &src;
    msg.msg_namelen = sizeof src;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;

    ssize_t len = recvmsg(fd, &msg, flags);
    if (len < 0) return -1;
    struct ucred sender;
    const struct ucred* cred = nullptr;
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof sender)) {
            memcpy(&sender, CMSG_DATA(c), sizeof sender);
            cred = &sender;
        }
    }
    int payload[3];
    if (reapd_check_message(buf, (msg.msg_flags & MSG_TRUNC) ? len + 1 : len, cred, payload) != 0) return 0;

    ALOGI("received payload:%d,%d,%d\n", payload[0], payload[1], payload[2]);
    if (g_client_fd > 0) {
        char line[REAPD_LINE_DIGITS + 2];
        int n = reapd_format_line(payload[1], line, sizeof line);
        if (n < 0) {
            ALOGE("value %d does not fit a line of %d characters: not sent", payload[1], REAPD_LINE_DIGITS);
        } else {
            // A client that has gone must not take the daemon with it (no SIGPIPE).
            ssize_t ignored = send(g_client_fd, line, static_cast<size_t>(n), MSG_NOSIGNAL);
            (void)ignored;
        }
    }
    ALOGI("handle killing done");
    return 0;
}

// The kernel reported a full receive buffer: it drops every multicast message
// until the queue has been emptied once. Relays what is queued, then logs how
// many were lost, from the socket's drop counter where the kernel offers it.
static void handle_overrun(int fd) {
    for (;;) {
        if (receive_one(fd, MSG_DONTWAIT) == 0) continue;
        if (errno != ENOBUFS) break;  // a new overrun while emptying: its drops are counted below too
    }
    uint32_t mem[SK_MEMINFO_VARS];
    socklen_t len = sizeof mem;
    if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, mem, &len) == 0 && len > SK_MEMINFO_DROPS * sizeof mem[0]) {
        const uint32_t drops = mem[SK_MEMINFO_DROPS];
        ALOGE("reapd netlink receive buffer overran: %u kill requests lost", drops - g_drops_logged);
        g_drops_logged = drops;
    } else {
        ALOGE("reapd netlink receive buffer overran: at least one kill request lost");
    }
}

static void handle_message(struct event_handler* self) {
    if (receive_one(self->fd, 0) == 0) return;
    const int err = errno;
    ALOGE("reapd netlink recv error,err=%d", err);
    if (err == ENOBUFS) handle_overrun(self->fd);
}

static void handle_accept(struct event_handler* self) {
    if (g_client_fd > 0) {
        close(g_client_fd);
        g_client_fd = 0;
    }
    int fd = accept4(self->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        ALOGE("reapd control socket can't accept,err=%d", errno);
        return;
    }
    g_client_fd = fd;
    ALOGI("unix socket is connected:%d", fd);
}

static int add_to_epoll(struct event_handler* h) {
    struct epoll_event ev;
    memset(&ev, 0, sizeof ev);
    ev.events = EPOLLIN;
    ev.data.ptr = h;
    return epoll_ctl(g_epoll_fd, EPOLL_CTL_ADD, h->fd, &ev);
}

static int open_netlink(void) {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK);
    if (fd < 0) {
        ALOGE("can't create reapd netlink socket,err=%d", errno);
        return -1;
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
        close(fd);
        return -1;
    }
    struct sockaddr_nl addr;
    memset(&addr, 0, sizeof addr);
    addr.nl_family = AF_NETLINK;
    addr.nl_pid = static_cast<unsigned>(getpid());
    addr.nl_groups = 0;
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) < 0) {
        ALOGE("can't bind reapd netlink socket,err=%d", errno);
        close(fd);
        return -1;
    }
    int group = REAPD_NETLINK_GROUP;
    if (setsockopt(fd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) < 0) {
        ALOGE("can't add reapd netlink socket to group,err=%d", errno);
        close(fd);
        return -1;
    }
    return fd;
}

int reapd_run(void) {
    mlockall(MCL_FUTURE);
    bool failed = false;

    g_epoll_fd = epoll_create(2);
    if (g_epoll_fd < 0) {
        ALOGE("epoll create failed (errno=%d)\n", errno);
        failed = true;
    }

    g_netlink.fd = open_netlink();
    if (g_netlink.fd < 0) {
        failed = true;
    } else if (g_epoll_fd >= 0 && add_to_epoll(&g_netlink) < 0) {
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
    } else if (g_epoll_fd >= 0 && add_to_epoll(&g_control) < 0) {
        ALOGE("can't add reapd to epoll,err=%d", errno);
        failed = true;
    }

    if (failed || g_epoll_fd < 0) {
        ALOGE("quit");
        if (g_netlink.fd >= 0) close(g_netlink.fd);
        if (g_epoll_fd >= 0) close(g_epoll_fd);
        return 0;
    }

    for (;;) {
        struct epoll_event events[2];
        int n = epoll_wait(g_epoll_fd, events, 2, -1);
        if (n < 0) continue;
        for (int i = 0; i < n; i++) {
            if (events[i].events & EPOLLERR) ALOGE("epoll error on event #%d", i);
            struct event_handler* h = static_cast<struct event_handler*>(events[i].data.ptr);
            h->handle(h);
        }
    }
}
