// The modem's AT command channels: the command exchange, the start-up
// sequence that collects version, calibration information and IMEIs, and the
// SIM pre-test of the automatic runs.
#pragma once

#include <pthread.h>

// Sends cmd and collects its reply lines into reply (may be null; not
// NUL-terminated). fd < 0 selects modem channel 0. timeout in seconds, below
// 1 means 5. The reply length on "OK", -1 on "ERROR", time-out, write failure
// or overflow of reply_size.
int modem_send_at(int fd, const char* cmd, char* reply, int reply_size, int timeout);
// The same without the channel-0 fallback.
int tel_send_at(int fd, const char* cmd, char* reply, int reply_size, int timeout);

// Thread body of the start-up sequence.
void* modem_init_func(void* unused);

// Filled by the start-up sequence.
const char* get_modem_version();
const char* get_cali_info();
const char* get_cali_info1();
const char* get_cali_info2();
const char* get_imei1();
const char* get_imei2();
int get_modem_init_done();

// Held by the start-up sequence and the telephony test's radio switch-on.
extern pthread_mutex_t modem_lock;

// The SIM item of the automatic runs: 1 all SIMs ready, else 2; recorded
// under case id 15.
int test_sim_pretest();

// The modem AT channels open so far (0 to 2), and the SIM state channel n
// reports to "AT+EUICC?" (0 ready), -1 when the exchange fails or its reply
// holds no "EUICC"; the reply line and the state are logged under `caller`.
int get_modem_channel_count();
int modem_sim_state(const char* caller, int n);

// Reply field readers over a text cursor: behind the first ':' (-1 when there
// is none); the next field as a decimal integer (-1 when it has no digits,
// 0 is stored then).
int at_skip_prefix(char** cursor);
int at_next_int(char** cursor, int* value);
