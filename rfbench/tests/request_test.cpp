// The request of every command family, byte for byte: the headers, attribute
// 1 and the attributes the handler adds, or the result and message of a
// rejected argument.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rfbench.h"

namespace {

// Each byte takes three characters, two digits and a space, hence the step of 3. The last byte
// needs no space after it: "08 00" has five characters and is read at positions 0 and 3.
std::string hex(const std::string& spaced) {
    std::string out;
    for (size_t i = 0; i < spaced.size(); i += 3) out += static_cast<char>(std::stoi(spaced.substr(i, 2), nullptr, 16));
    return out;
}

// The initial -1 is none of the results a handler returns, so it marks a request that was not
// built.
struct Built {
    int result = -1;
    std::string attrs;  // after attribute 1
    std::string out, err;
};

// Builds the request of `name` with `args` for interface index 7.
Built build(const std::string& name, std::vector<std::string> args) {
    const struct cmd* c = find_command(name.c_str());
    EXPECT_NE(c, nullptr) << name;
    Built b;
    // EXPECT_NE reports an unknown name without stopping the function, so this return keeps the
    // null row from being used.
    if (!c) return b;
    struct nl_msg* msg = nlmsg_alloc();
    struct nl_cb* cb = nl_cb_alloc(NL_CB_DEFAULT);
    std::vector<char*> argv;
    // The pointers lead into `args`, which is this function's own copy, so the strings are
    // writable as argv requires and live until the return. No null pointer ends the list; argc
    // alone gives its length.
    for (std::string& a : args) argv.push_back(a.data());
    // Both streams are captured because rejections differ: a bad register goes to standard output,
    // a bad MAC address or debug name to standard error.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    b.result = build_request(*c, 7, msg, cb, static_cast<int>(argv.size()), argv.data());
    fflush(stdout);
    b.out = testing::internal::GetCapturedStdout();
    b.err = testing::internal::GetCapturedStderr();

    // These checks hold for rejected arguments too, since build_request puts the headers and
    // attribute 1 before it calls the handler.
    const struct nlmsghdr* nlh = nlmsg_hdr(msg);
    const auto* g = static_cast<const struct genlmsghdr*>(nlmsg_data(nlh));
    EXPECT_EQ(nlh->nlmsg_type, kRfFamily);
    // The request and acknowledgement flags are added when sending, which this test does not do.
    EXPECT_EQ(nlh->nlmsg_flags, 0);
    EXPECT_EQ(g->cmd, c->id);
    EXPECT_EQ(g->version, 0);
    const std::string all(reinterpret_cast<const char*>(genlmsg_attrdata(g, 0)), static_cast<size_t>(genlmsg_attrlen(g, 0)));
    // Length 8, type 1 and interface index 7, each in little-endian order.
    EXPECT_EQ(all.substr(0, 8), hex("08 00 01 00 07 00 00 00"));
    // substr throws when its start lies past the end, so a message that is too short leaves attrs
    // empty after the failed check above.
    if (all.size() >= 8) b.attrs = all.substr(8);
    nl_cb_put(cb);
    nlmsg_free(msg);
    return b;
}

// An omitted out or err means that nothing may be printed there, and this is checked as well.
struct Case {
    const char* name;
    std::vector<std::string> args;
    int result;
    std::string attrs;  // spaced hex
    std::string out = "";
    std::string err = "";
};

// 32 characters are the longest debug name accepted; one more gives the length message.
const std::string kName32 = "abcdefghijklmnopqrstuvwxyz012345";
const std::string kName33 = kName32 + "6";

// The reverse of hex(), so that a failed comparison shows readable bytes. The loop variable is
// unsigned because a negative char would be widened and 0xff printed as ffffffff. A space, two
// digits and the terminator fill the 4 bytes of `b`.
std::string spaced(const std::string& bytes) {
    std::string s;
    char b[4];
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, "%s%02x", s.empty() ? "" : " ", c);
        s += b;
    }
    return s;
}

// An expected string reads as attribute length, type, payload and zero padding up to a multiple of
// 4; the length leaves the padding out. For set_mac, "0a 00 16 00" is length 4 + 6 = 10 and type
// 22, followed by six address bytes and two of padding.
const std::vector<Case>& cases() {
    // Packed payloads have no gaps: a register write is 1 + 4 + 4 = 9 bytes, length 0x0d, and a
    // 32-character debug name gives 4 + 2 + 32 + 4 = 42, or 0x2a. A register read announces four
    // bytes per register, so count 255 expects 1020, or 0x3fc. Addresses and values are
    // hexadecimal even without "0x", the count is decimal. An unknown region gives 2 for a write
    // but 1 for a read, and address 0x1002 is refused for mac yet accepted for phy0.
    static const std::vector<Case> all = {
        // plain
        {"start", {}, 0, ""},
        {"speed_down", {}, 0, ""},
        {"tx_start", {"x"}, 1, ""},
        // set integer, base 10, unsigned 32-bit
        {"set_channel", {"6"}, 0, "08 00 13 00 06 00 00 00"},
        {"set_channel", {"4294967295"}, 0, "08 00 13 00 ff ff ff ff"},
        {"set_channel", {}, 1, ""},
        {"set_channel", {"1", "2"}, 1, ""},
        {"set_tx_count", {"0"}, 0, "08 00 0c 00 00 00 00 00"},
        {"set_tx_mode", {"2"}, 0, "08 00 0b 00 02 00 00 00"},
        {"set_rx_count", {"0"}, 0, "08 00 0f 00 00 00 00 00"},
        {"set_tx_power", {"12"}, 0, "08 00 11 00 0c 00 00 00"},
        {"set_rate", {"54"}, 0, "08 00 14 00 36 00 00 00"},
        {"set_pkt_length", {"1500"}, 0, "08 00 35 00 dc 05 00 00"},
        {"set_band", {"1"}, 0, "08 00 2d 00 01 00 00 00"},
        // query: the expected answer length
        {"lna_status", {}, 0, "08 00 22 00 04 00 00 00"},
        {"get_mac", {}, 0, "08 00 17 00 06 00 00 00"},
        {"get_tx_power", {}, 0, "08 00 10 00 04 00 00 00"},
        {"get_rate", {}, 0, "08 00 15 00 04 00 00 00"},
        {"get_rssi", {}, 0, "08 00 0d 00 04 00 00 00"},
        {"get_tx_mode", {}, 0, "08 00 2c 00 04 00 00 00"},
        {"get_rx_ok", {}, 0, "08 00 0e 00 0c 00 00 00"},
        {"get_bandwidth", {}, 0, "08 00 30 00 04 00 00 00"},
        {"get_payload", {}, 0, "08 00 29 00 04 00 00 00"},
        {"get_band", {}, 0, "08 00 2e 00 04 00 00 00"},
        {"get_channel", {}, 0, "08 00 12 00 04 00 00 00"},
        {"get_pkt_length", {}, 0, "08 00 36 00 04 00 00 00"},
        // send block: length and count (0 when omitted)
        {"get_sblock", {"1500"}, 0, "0c 00 1e 00 dc 05 00 00 00 00 00 00"},
        {"set_sblock", {"100", "3"}, 0, "0c 00 1e 00 64 00 00 00 03 00 00 00"},
        {"get_sblock", {}, 1, ""},
        {"set_sblock", {"1", "2", "3"}, 1, ""},
        // MAC write
        {"set_mac", {"00:22:33:44:55:66:77"}, 0, "0a 00 16 00 00 22 33 44 55 66 00 00"},
        {"set_mac", {"0a:0B:c:d:e:f0"}, 0, "0a 00 16 00 0a 0b 0c 0d 0e f0 00 00"},
        {"set_mac", {"00:22:33:44:55"}, 2, "", "", "ret: invalid mac address :end\n"},
        {"set_mac", {"00:22:33:44:55:1ff"}, 2, "", "", "ret: invalid mac address :end\n"},
        {"set_mac", {"00:22::44:55:66"}, 2, "", "", "ret: invalid mac address :end\n"},
        {"set_mac", {}, 1, ""},
        // register write: region, address, value (9 bytes packed)
        {"set_reg", {"mac", "0x1002", "1"}, 2, "", "ret: Invild addr 0x1002, should 4 bytes align :end\n"},
        {"set_reg", {"phy0", "0x1002", "1"}, 0, "0d 00 18 00 01 02 10 00 00 01 00 00 00 00 00 00"},
        {"set_reg", {"macx", "1000", "0x80000000"}, 0, "0d 00 18 00 00 00 10 00 00 00 00 00 80 00 00 00"},
        {"set_reg", {"rf", "0x4", "ffffffff"}, 0, "0d 00 18 00 03 04 00 00 00 ff ff ff ff 00 00 00"},
        {"set_reg", {"phy1", "0x8", "0x12"}, 0, "0d 00 18 00 02 08 00 00 00 12 00 00 00 00 00 00"},
        {"set_reg", {"foo", "0x10", "1"}, 2, "", "ret: Invild reg name foo :end\n"},
        {"set_reg", {"rf", "0x10"}, 1, ""},
        // register read: expected length, then region, address, count (6 bytes packed)
        {"get_reg", {"phy1", "0x20", "6"}, 0, "08 00 19 00 18 00 00 00 0a 00 1a 00 02 20 00 00 00 06 00 00"},
        {"get_reg", {"rf", "0x10"}, 0, "08 00 19 00 04 00 00 00 0a 00 1a 00 03 10 00 00 00 01 00 00"},
        {"get_reg", {"rf", "0x10", "255"}, 0, "08 00 19 00 fc 03 00 00 0a 00 1a 00 03 10 00 00 00 ff 00 00"},
        {"get_reg", {"rf", "0x10", "256"}, 2, "", "ret: Invild count 256, too large :end\n"},
        {"get_reg", {"rf", "0x10", "-1"}, 2, "", "ret: Invild count -1, too large :end\n"},
        {"get_reg", {"foo", "0x10"}, 1, "", "ret: Invild reg name foo :end\n"},
        {"get_reg", {"mac", "0x1002"}, 2, "", "ret: Invild addr 0x1002, should 4 bytes align :end\n"},
        {"get_reg", {"rf"}, 1, ""},
        // debug write: name length, name, value (packed)
        {"set_debug", {kName32, "0x12345678"}, 0,
         "2a 00 1b 00 20 00 " + spaced(kName32) + " 78 56 34 12 00 00"},
        {"set_debug", {"g", "ff"}, 0, "0b 00 1b 00 01 00 67 ff 00 00 00 00"},
        {"set_debug", {kName33, "1"}, 2, "", "", "Invild debug name length(33)\n"},
        {"set_debug", {"g"}, 1, ""},
        // debug read: expected length and the name
        {"get_debug", {"txgain"}, 0, "08 00 1c 00 04 00 00 00 0a 00 1d 00 74 78 67 61 69 6e 00 00"},
        {"get_debug", {kName33}, 2, "", "", "Invild debug name length(33)\n"},
        {"set_reg", {"phy0", "0X10", "0x0000000012"}, 0, "0d 00 18 00 01 10 00 00 00 12 00 00 00 00 00 00"},
        {"get_reg", {"rf", "0x10", "00255"}, 0, "08 00 19 00 fc 03 00 00 0a 00 1a 00 03 10 00 00 00 ff 00 00"},
        {"get_reg", {"rf", "0x10", "99999999999"}, 1, ""},
        {"set_mac", {"0x0a:22:33:44:55:66:zz"}, 0, "0a 00 16 00 0a 22 33 44 55 66 00 00"},
        {"set_mac", {"00:22:33:44:55:6g"}, 2, "", "", "ret: invalid mac address :end\n"},
        {"set_mac", {"00:22:33:44:-5:66"}, 2, "", "", "ret: invalid mac address :end\n"},
        {"set_mac", {"00:22:33:44:55:100000000000000000ff"}, 2, "", "", "ret: invalid mac address :end\n"},
    };
    return all;
}

// A numeric argument that is not a whole number of its field's range is a
// wrong argument: the command's usage follows and nothing is sent.
TEST(Request, NumericArgumentsMustBeWholeNumbersInRange) {
    // 4294967296 is 2^32, the first value that does not fit the field; the longest number
    // overflows 64 bits as well. "0x10" is here because these fields take decimal digits alone.
    const std::vector<std::string> bad_dec = {"abc", "12abc", "", " 6", "+6", "-1", "6 ", "1.5", "0x10",
                                              "4294967296", "99999999999999999999999"};
    // Here 100000000 is read as hexadecimal, which is again 2^32. "0x" has a prefix but no digit.
    const std::vector<std::string> bad_hex = {"xyz", "12g", "", " 10", "-1", "0x", "0x-1", "100000000",
                                              "0xffffffffffffffffffff"};
    std::vector<std::pair<std::string, std::vector<std::string>>> calls;
    for (const std::string& b : bad_dec) {
        for (const char* name : {"set_tx_count", "set_tx_mode", "set_rx_count", "set_tx_power", "set_channel",
                                 "set_rate", "set_pkt_length", "set_band"})
            calls.push_back({name, {b}});
        // Each call has one bad value among otherwise valid arguments, so the rejection can come
        // from that value alone. For the send block, length and count are tried separately.
        calls.push_back({"get_sblock", {b}});
        calls.push_back({"set_sblock", {"100", b}});
        if (b != "-1") calls.push_back({"get_reg", {"rf", "0x10", b}});  // a negative count has its own message
    }
    for (const std::string& b : bad_hex) {
        // Covers the hexadecimal positions: the address and value of a write, the address of a
        // read, and a debug value.
        calls.push_back({"set_reg", {"phy0", b, "1"}});
        calls.push_back({"set_reg", {"phy0", "0x10", b}});
        calls.push_back({"get_reg", {"phy0", b}});
        calls.push_back({"set_debug", {"txgain", b}});
    }
    for (const auto& [name, args] : calls) {
        std::string label = name;
        // The quotes make an empty value or a leading or trailing space visible in the failure
        // message.
        for (const std::string& a : args) label += " '" + a + "'";
        SCOPED_TRACE(label);
        Built b = build(name, args);
        // Result 1 comes without a message from the builder, unlike result 2, whose message
        // explains the rejected argument.
        EXPECT_EQ(b.result, 1);
        EXPECT_EQ(b.out, "");
        EXPECT_EQ(b.err, "");
    }
}

TEST(Request, EveryFamilyBuildsItsAttributesOrRejectsItsArguments) {
    for (const Case& c : cases()) {
        std::string label = c.name;
        for (const std::string& a : c.args) label += " " + a;
        SCOPED_TRACE(label);
        Built b = build(c.name, c.args);
        EXPECT_EQ(b.result, c.result);
        // Attributes are compared for accepted requests alone; run_command does not send a message
        // whose handler returned nonzero, so its content is irrelevant.
        if (c.result == 0) {
            EXPECT_EQ(spaced(b.attrs), c.attrs);
        }
        // Checked for accepted rows too: a request that can be sent must be built silently.
        EXPECT_EQ(b.out, c.out);
        EXPECT_EQ(b.err, c.err);
    }
}

}  // namespace
