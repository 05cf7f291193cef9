// Inside of the modem AT channel, shared with its tests.
#pragma once

#include <sys/select.h>

#include <atomic>

#define AT_LINE_BUFFER_SIZE 2048

// The next reply line from the one line buffer that every command on every
// channel shares (lines fd left in it come first; another channel's leftovers
// are dropped), reading fd when no complete line is buffered. Each wait for data lasts at
// most timeout seconds. The line is NUL-terminated without its line end, and
// stays valid until the next call; null when the read ended, failed or timed
// out. Its lines are logged under `caller`, the exchange that reads.
char* at_read_line(int fd, int timeout, const char* caller = "at_read_line");

// The modem AT channels opened by the start-up sequence (-1 while closed) and
// how many the modem has; set by the start-up thread, read by the SIM
// pre-test and worker without a lock.
extern std::atomic<int> modem_channels[2];
extern std::atomic<int> modem_channel_count;

// The readiness wait of the exchange; select unless a test puts a fake clock
// in its place.
extern int (*at_select)(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, struct timeval* timeout);

// Forgets the channels (closing them), the strings of the start-up sequence,
// its completion flag and any buffered reply bytes: the state of a fresh start.
void modem_reset();
