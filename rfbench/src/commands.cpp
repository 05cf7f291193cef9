// The command table: one row per command, next to its handler. The rows are
// written in table order (usage lists them so): this file is built without
// top-level reordering, so the section keeps the order of the source.
#include "families.h"

namespace {

// Set integer: the command's attribute.
template <int Attr>
int set_int(struct nl_cb* cb, struct nl_msg* msg, int argc, char** argv) {
    // The attribute is a template parameter because a handler's signature has no room for it; each
    // set_int<N> is a separate function that fits in a row.
    return put_int_arg(cb, msg, argc, argv, Attr);
}

// Query: the attribute that carries the expected answer length, that length, the decoder.
template <int Attr, uint32_t Len, nl_recvmsg_msg_cb_t Decoder>
int query(struct nl_cb* cb, struct nl_msg* msg, int argc, char**) {
    // Works the same way for queries: attribute, length and decoder are fixed at compile time. The
    // three belong together, since the length sent must suit what the decoder reads.
    return put_query(cb, msg, argc, Attr, Len, Decoder);
}

// A null second field means the command takes no arguments, and rfbench_main then refuses extra
// words before the handler runs. A row whose handler reads arguments therefore needs a text there.
// The third field is the help and may be null; the last is the handler.
COMMAND(speed_down, nullptr, "speed down", 32, 0, put_plain);
COMMAND(speed_up, nullptr, "speed up", 31, 0, put_plain);
// The request carries attribute 34 holding the number 4, the expected answer length, and the reply
// goes to print_reply_int_data.
COMMAND(lna_status, nullptr, "Get lna status.", 30, 0, query<34, 4, print_reply_int_data>);
COMMAND(lna_off, nullptr, "lna off", 29, 0, put_plain);
COMMAND(lna_on, nullptr, "lna no", 28, 0, put_plain);
// Without help text, even the full usage prints just the row itself.
COMMAND(get_debug, "<value_name>", nullptr, 24, 0, put_get_debug);
// "get_reg mac 0x1234 2" asks for two registers, and put_get_reg announces 8 answer bytes for
// them. The newline in the help splits it into two lines, which print_lines indents separately.
COMMAND(get_reg, "<mac/phy0/phy1/rf> <addr_offset> [count]",
        "<addr_offset>: should be hex type like(0x1234)\n[count]: if not set default is 1.", 21, 0, put_get_reg);
// The one query here that expects 6 bytes, the size of a MAC address.
COMMAND(get_mac, nullptr, "Get mac addr.", 4, 0, query<23, 6, print_reply_mac>);
COMMAND(get_tx_power, nullptr, "Get tx power.", 16, 0, query<16, 4, print_reply_power>);
COMMAND(get_rate, nullptr, "Get tx rate.", 10, 0, query<21, 4, print_reply_int_data>);
COMMAND(get_rssi, nullptr, "Get rssi.", 7, 0, query<13, 4, print_reply_int_data>);
COMMAND(get_tx_mode, nullptr, "Get tx mode.", 40, 0, query<44, 4, print_reply_int_data>);
// Expects 12 bytes where the integer queries expect 4, hence a decoder of its own.
COMMAND(get_rx_ok, nullptr, "Get rx right count.", 18, 0, query<14, 12, print_reply_rx_counts>);
COMMAND(get_bandwidth, nullptr, "Get bandwidth.", 44, 0, query<48, 4, print_reply_int_data>);
COMMAND(get_payload, nullptr, "Get payload.", 37, 0, query<41, 4, print_reply_int_data>);
COMMAND(get_band, nullptr, "Get band.", 42, 0, query<46, 4, print_reply_int_data>);
COMMAND(get_channel, nullptr, "Get channal num.", 6, 0, query<18, 4, print_reply_int_data>);
COMMAND(get_pkt_length, nullptr, "Get packet length.", 50, 0, query<54, 4, print_reply_int_data>);
// Shares put_sblock with set_sblock, so both send the same payload under the same attribute and
// differ only in the command number.
COMMAND(get_sblock, "<send_len> [count]", "count 0 or no count means send forever.", 26, 0, put_sblock);
COMMAND(set_sblock, "<send_len> [count]", "count 0 or no count means send forever.", 25, 0, put_sblock);
COMMAND(set_debug, "<value_name> <value>", "value should be like 0x12345678 hex type.", 23, 0, put_set_debug);
COMMAND(set_reg, "<mac/phy0/phy1/rf> <addr_offset> <value>",
        "<addr_offset> and <value> should be hex type like(0x1234).", 22, 0, put_set_reg);
COMMAND(set_mac, "<xx:xx:xx:xx:xx:xx>", "Set mac addr like 00:22:33:44:55:66.", 3, 0, put_mac);
// "set_tx_count 100" puts the 32-bit number 100 under attribute 12. Values are decimal only:
// "0x10" and "-1" make the handler return 1, which brings up the usage.
COMMAND(set_tx_count, "<NUM>", "Set tx count. (0:tx forever)", 17, 0, set_int<12>);
COMMAND(set_tx_mode, "<NUM>", "Set tx mode.", 8, 0, set_int<11>);
COMMAND(set_rx_count, "<NUM>", "Clear rx count.", 20, 0, set_int<15>);
COMMAND(set_tx_power, "<NUM>", "Set tx power.", 15, 0, set_int<17>);
COMMAND(set_channel, "<NUM>", "Set channal num.", 5, 0, set_int<19>);
COMMAND(set_rate, "<NUM>", "Set rate.", 9, 0, set_int<20>);
COMMAND(set_pkt_length, "<NUM>", "Set packet length.", 49, 0, set_int<53>);
COMMAND(set_band, "<NUM>", "Set band.", 41, 0, set_int<45>);
COMMAND(sin_wave, nullptr, "Sin wave.", 27, 0, put_plain);
COMMAND(rx_stop, nullptr, "Stop rx.", 14, 0, put_plain);
COMMAND(rx_start, nullptr, "Start rx.", 13, 0, put_plain);
COMMAND(tx_stop, nullptr, "Stop tx.", 12, 0, put_plain);
COMMAND(tx_start, nullptr, "Start tx.", 11, 0, put_plain);
COMMAND(stop, nullptr, "Stop npi thread in CP2.", 2, 0, put_plain);
COMMAND(start, nullptr, "Start npi thread in CP2.", 1, 0, put_plain);

// Words of the command line that name no command of their own.
COMMAND(set, nullptr, nullptr, 0, 0, nullptr);
// With a null handler the word is found but not run: rfbench_main answers with the full usage, and
// usage() leaves the row out of the list.
COMMAND(get, nullptr, nullptr, 0, 0, nullptr);

}  // namespace
