// The request builders shared by the commands of one family. Each takes the
// handler's arguments and the attributes of its command, and returns what a
// handler returns. A numeric argument must be a whole number of its field's
// range (decimal digits, or hexadecimal ones with an optional "0x"); anything
// else is a wrong argument (1), so nothing is sent.
#pragma once

#include "rfbench.h"

// No attribute of its own; the status decoder.
int put_plain(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv);
// One base-10 argument as an unsigned 32-bit attribute; the status decoder.
int put_int_arg(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv, int attr);
// No argument; the expected answer length as attribute `attr`; `decoder`.
int put_query(struct nl_cb* cb, struct nl_msg* msg, int argc, int attr, uint32_t len, nl_recvmsg_msg_cb_t decoder);
// Send length and count (default 0).
int put_sblock(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv);
int put_mac(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv);
int put_set_reg(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv);
int put_get_reg(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv);
int put_set_debug(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv);
int put_get_debug(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv);

// Region number of a register region name (matched by prefix), or -1.
int reg_region(const char* name);
// Parses "xx:xx:xx:xx:xx:xx"; false for fewer than six parts or a part that is
// not a whole hexadecimal number up to 0xff. What follows the sixth part's ":"
// is ignored.
bool parse_mac(const char* text, uint8_t mac[6]);
