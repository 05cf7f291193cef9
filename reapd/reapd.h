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

// While the client's socket is full its lines wait in a queue of the daemon,
// so the netlink side never waits for the client. A client that leaves more
// unread than the queue holds, or takes nothing of it for the stall time, is
// dropped (the next one is accepted as ever). A client that reads takes its
// lines within milliseconds; these bounds are far beyond that: the queue holds
// over 7,000 of the longest lines, more than the netlink receive buffer brings
// in one burst, and a kill request older than the stall time has missed its
// moment anyway.
#define REAPD_CLIENT_QUEUE_BYTES (64 * 1024)
#define REAPD_CLIENT_STALL_MS 2000

// Why a message is dropped: the negative results of reapd_check_message.
#define REAPD_DROP_SHORT (-1)   // shorter than a header and three integers
#define REAPD_DROP_LENGTH (-2)  // its header's length is not what was received, or it is longer than is read
#define REAPD_DROP_SENDER (-3)  // not from the kernel or root
#define REAPD_DROP_REASONS 3

// Anyone may send to the group, so dropped messages and overruns can come in
// floods: the first of a kind after a quiet spell is logged at once, the rest
// are counted and summed up in one line at the end of each interval; an
// interval that counted nothing ends the spell.
#define REAPD_TALLY_INTERVAL_MS 5000

// Checks one received message (`len` bytes, of which at most REAPD_RECV_SIZE
// are in `buf`; sender credentials `cred`, or nullptr when none came): 0 and
// the three integers, or a REAPD_DROP_* code.
// Logs nothing: the caller counts drops (reapd_tally_drop).
int reapd_check_message(const char* buf, ssize_t len, const struct ucred* cred, int payload[3]);

// Dropped messages and overruns of one interval.
struct reapd_tally {
    long long drop_end_ms;     // end of the drops' interval; 0: none open
    unsigned drops_logged;     // a bit per reason logged in this interval
    unsigned drops[REAPD_DROP_REASONS];  // the others, counted
    int last_uid, last_pid;    // the last dropped message's sender (-1: no credentials)
    long long overrun_end_ms;  // end of the overruns' interval; 0: none open
    unsigned overruns;
    unsigned long long lost;   // requests lost in those overruns, as far as counted
    bool lost_unknown;         // some overrun could not say how many it lost
};

// A message dropped for `reason` at `now_ms`: logged with its reason when it
// is the first of that reason since a quiet spell, else counted.
void reapd_tally_drop(struct reapd_tally* t, int reason, const char* buf, ssize_t len, const struct ucred* cred,
                      long long now_ms);
// An overrun that lost `lost` requests (-1: not known) at `now_ms`: logged
// when it is the first since a quiet spell, else counted.
void reapd_tally_overrun(struct reapd_tally* t, long long lost, long long now_ms);
// Ends what is over at `now_ms`: an interval that counted something logs one
// summary line and the next interval begins; one that counted nothing ends.
// The milliseconds until the next end, or -1 when no interval is open.
int reapd_tally_due(struct reapd_tally* t, long long now_ms);

// "<value>\n" into `line` (at least REAPD_LINE_DIGITS + 2 bytes): its length,
// or -1 when the value needs more than 8 characters.
int reapd_format_line(int value, char* line, size_t size);

// Sets up and runs the daemon; returns only when set-up failed (0).
int reapd_run(void);
