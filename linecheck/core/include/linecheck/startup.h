// Start-up of the factory test program: log capture, the boot command line,
// the wait for the modem and the telephony feedback channels.
#pragma once

// Rotates the capture files in "/data/local/linecheck_log" and starts logcat
// into "linecheck.log": 1 when logcat was started, 0 on any failure.
int test_printlog_thread();
// 1 when the kernel command line says "modem=shutdown", else 0.
int factrory_parse_cmdline();
// Blocks until the modem control socket "control_modem" delivers "Modem Alive".
void detect_modem_control();
// Thread body: reads and discards what arrives on the channel whose descriptor
// *fd_slot holds, for ever. A channel of test_tel_init that did not open is
// opened once it exists; any other slot without a channel ends the drain.
void* test_channel_init(void* fd_slot);
// Starts body(arg) on a thread that is never joined; a failure is logged
// under `caller`, the function that starts it, with `what`, and ignored.
void start_background(const char* caller, void* (*body)(void*), void* arg, const char* what);
// Opens the two feedback channels of the modem kind in use into ports and
// starts one drain thread per channel.
void test_tel_init(int ports[2]);
