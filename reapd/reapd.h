// reapd: relays memory-pressure kill requests, which arrive as netlink
// multicast messages of group 21, to the client of its control socket as one
// decimal line each.
#pragma once

#include <stddef.h>
#include <sys/socket.h>
#include <sys/types.h>

#define REAPD_NETLINK_GROUP 21
#define REAPD_RECV_SIZE 200
#define REAPD_RCVBUF_BYTES (1 << 20)  // asked for; the kernel doubles it for its own bookkeeping
#define REAPD_LINE_DIGITS 8  // a line holds at most 8 characters before its "\n"

// Checks one received message (`len` bytes, sender credentials `cred`, or
// nullptr when none came): 0 and the three integers, or -1 with a log line
// saying why it is dropped.
int reapd_check_message(const char* buf, ssize_t len, const struct ucred* cred, int payload[3]);

// "<value>\n" into `line` (at least REAPD_LINE_DIGITS + 2 bytes): its length,
// or -1 when the value needs more than 8 characters.
int reapd_format_line(int value, char* line, size_t size);

// Sets up and runs the daemon; returns only when set-up failed (0).
int reapd_run(void);
