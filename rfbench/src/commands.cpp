// The command table: one row per command, next to its handler. The rows are
// written in table order (usage lists them so): this file is built without
// top-level reordering, so the section keeps the order of the source.
#include "families.h"

namespace {

COMMAND(speed_down, nullptr, "speed down", 32, 0, put_plain);

COMMAND(speed_up, nullptr, "speed up", 31, 0, put_plain);

int lna_status(struct nl_cb* cb, struct nl_msg* msg, int argc, char**) {
    return put_query(cb, msg, argc, 34, 4, print_reply_int_data);
}
COMMAND(lna_status, nullptr, "Get lna status.", 30, 0, lna_status);

COMMAND(lna_off, nullptr, "lna off", 29, 0, put_plain);

COMMAND(lna_on, nullptr, "lna no", 28, 0, put_plain);

COMMAND(get_debug, "<value_name>", nullptr, 24, 0, put_get_debug);

COMMAND(get_reg, "<mac/phy0/phy1/rf> <addr_offset> [count]",
        "<addr_offset>: should be hex type like(0x1234)\n[count]: if not set default is 1.", 21, 0, put_get_reg);

int get_mac(struct nl_cb* cb, struct nl_msg* msg, int argc, char**) {
    return put_query(cb, msg, argc, 23, 6, print_reply_mac);
}
COMMAND(get_mac, nullptr, "Get mac addr.", 4, 0, get_mac);

int get_tx_power(struct nl_cb* cb, struct nl_msg* msg, int argc, char**) {
    return put_query(cb, msg, argc, 16, 4, print_reply_power);
}
COMMAND(get_tx_power, nullptr, "Get tx power.", 16, 0, get_tx_power);

int get_rate(struct nl_cb* cb, struct nl_msg* msg, int argc, char**) {
    return put_query(cb, msg, argc, 21, 4, print_reply_int_data);
}
COMMAND(get_rate, nullptr, "Get tx rate.", 10, 0, get_rate);

int get_rssi(struct nl_cb* cb, struct nl_msg* msg, int argc, char**) {
    return put_query(cb, msg, argc, 13, 4, print_reply_int_data);
}
COMMAND(get_rssi, nullptr, "Get rssi.", 7, 0, get_rssi);

int get_tx_mode(struct nl_cb* cb, struct nl_msg* msg, int argc, char**) {
    return put_query(cb, msg, argc, 44, 4, print_reply_int_data);
}
COMMAND(get_tx_mode, nullptr, "Get tx mode.", 40, 0, get_tx_mode);

int get_rx_ok(struct nl_cb* cb, struct nl_msg* msg, int argc, char**) {
    return put_query(cb, msg, argc, 14, 12, print_reply_rx_counts);
}
COMMAND(get_rx_ok, nullptr, "Get rx right count.", 18, 0, get_rx_ok);

int get_bandwidth(struct nl_cb* cb, struct nl_msg* msg, int argc, char**) {
    return put_query(cb, msg, argc, 48, 4, print_reply_int_data);
}
COMMAND(get_bandwidth, nullptr, "Get bandwidth.", 44, 0, get_bandwidth);

int get_payload(struct nl_cb* cb, struct nl_msg* msg, int argc, char**) {
    return put_query(cb, msg, argc, 41, 4, print_reply_int_data);
}
COMMAND(get_payload, nullptr, "Get payload.", 37, 0, get_payload);

int get_band(struct nl_cb* cb, struct nl_msg* msg, int argc, char**) {
    return put_query(cb, msg, argc, 46, 4, print_reply_int_data);
}
COMMAND(get_band, nullptr, "Get band.", 42, 0, get_band);

int get_channel(struct nl_cb* cb, struct nl_msg* msg, int argc, char**) {
    return put_query(cb, msg, argc, 18, 4, print_reply_int_data);
}
COMMAND(get_channel, nullptr, "Get channal num.", 6, 0, get_channel);

int get_pkt_length(struct nl_cb* cb, struct nl_msg* msg, int argc, char**) {
    return put_query(cb, msg, argc, 54, 4, print_reply_int_data);
}
COMMAND(get_pkt_length, nullptr, "Get packet length.", 50, 0, get_pkt_length);

COMMAND(get_sblock, "<send_len> [count]", "count 0 or no count means send forever.", 26, 0, put_sblock);
COMMAND(set_sblock, "<send_len> [count]", "count 0 or no count means send forever.", 25, 0, put_sblock);

COMMAND(set_debug, "<value_name> <value>", "value should be like 0x12345678 hex type.", 23, 0, put_set_debug);

COMMAND(set_reg, "<mac/phy0/phy1/rf> <addr_offset> <value>",
        "<addr_offset> and <value> should be hex type like(0x1234).", 22, 0, put_set_reg);

COMMAND(set_mac, "<xx:xx:xx:xx:xx:xx>", "Set mac addr like 00:22:33:44:55:66.", 3, 0, put_mac);

int set_tx_count(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv) {
    return put_int_arg(cb, msg, argc, argv, 12);
}
COMMAND(set_tx_count, "<NUM>", "Set tx count. (0:tx forever)", 17, 0, set_tx_count);

int set_tx_mode(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv) {
    return put_int_arg(cb, msg, argc, argv, 11);
}
COMMAND(set_tx_mode, "<NUM>", "Set tx mode.", 8, 0, set_tx_mode);

int set_rx_count(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv) {
    return put_int_arg(cb, msg, argc, argv, 15);
}
COMMAND(set_rx_count, "<NUM>", "Clear rx count.", 20, 0, set_rx_count);

int set_tx_power(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv) {
    return put_int_arg(cb, msg, argc, argv, 17);
}
COMMAND(set_tx_power, "<NUM>", "Set tx power.", 15, 0, set_tx_power);

int set_channel(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv) {
    return put_int_arg(cb, msg, argc, argv, 19);
}
COMMAND(set_channel, "<NUM>", "Set channal num.", 5, 0, set_channel);

int set_rate(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv) {
    return put_int_arg(cb, msg, argc, argv, 20);
}
COMMAND(set_rate, "<NUM>", "Set rate.", 9, 0, set_rate);

int set_pkt_length(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv) {
    return put_int_arg(cb, msg, argc, argv, 53);
}
COMMAND(set_pkt_length, "<NUM>", "Set packet length.", 49, 0, set_pkt_length);

int set_band(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv) {
    return put_int_arg(cb, msg, argc, argv, 45);
}
COMMAND(set_band, "<NUM>", "Set band.", 41, 0, set_band);

COMMAND(sin_wave, nullptr, "Sin wave.", 27, 0, put_plain);

COMMAND(rx_stop, nullptr, "Stop rx.", 14, 0, put_plain);

COMMAND(rx_start, nullptr, "Start rx.", 13, 0, put_plain);

COMMAND(tx_stop, nullptr, "Stop tx.", 12, 0, put_plain);

COMMAND(tx_start, nullptr, "Start tx.", 11, 0, put_plain);

COMMAND(stop, nullptr, "Stop npi thread in CP2.", 2, 0, put_plain);

COMMAND(start, nullptr, "Start npi thread in CP2.", 1, 0, put_plain);

// Words of the command line that name no command of their own.
COMMAND(set, nullptr, nullptr, 0, 0, nullptr);
COMMAND(get, nullptr, nullptr, 0, 0, nullptr);

}  // namespace
