// Reply decoders: the printed line, what the integer and counter decoders
// record in the reply buffer, and their log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "rfbench.h"
#include "testsupport/testsupport.h"

namespace {

using Decoder = int (*)(struct nl_msg*, void*);

// An absent value leaves the attribute out of the message, while an empty string adds one of
// length 0. The decoders treat the two differently: a register dump without data fails, one with
// empty data prints its heading.
struct Reply {
    std::optional<std::string> status;  // attribute 2 payload
    std::optional<std::string> data;    // attribute 3 payload
};

// Raw bytes in host order, as the decoders copy them out with memcpy. Joining several results
// gives a payload of several words.
std::string u32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

struct Decoded {
    int ret = 0;
    std::string out;
    std::string recorded;  // the reply buffer up to its first zero byte
    bool rest_zero = true;  // every byte after it
};

// Runs one decoder on a message built in memory, without a socket. The reply buffer is
// process-wide, so it is cleared first; a line left by an earlier call would otherwise look like
// one recorded by this decoder.
Decoded decode(Decoder d, const Reply& r) {
    memset(reply_buf, 0, sizeof reply_buf);
    struct nl_msg* msg = nlmsg_alloc();
    // The message is not sent, so port and sequence number can stay 0.
    genlmsg_put(msg, 0, 0, kRfFamily, 0, 0, 6, 0);
    if (r.status) nla_put(msg, kAttrStatus, static_cast<int>(r.status->size()), r.status->data());
    if (r.data) nla_put(msg, kAttrData, static_cast<int>(r.data->size()), r.data->data());
    Decoded out;
    testing::internal::CaptureStdout();
    out.ret = d(msg, nullptr);
    // Pushes buffered output into the capture before it is read back.
    fflush(stdout);
    out.out = testing::internal::GetCapturedStdout();
    nlmsg_free(msg);
    // strnlen stops at the end of the buffer even if a decoder left no zero byte in it.
    out.recorded = std::string(reply_buf, strnlen(reply_buf, sizeof reply_buf));
    // Starts at the terminator itself, so a byte written beyond the recorded line shows up.
    for (size_t i = out.recorded.size(); i < sizeof reply_buf; i++) out.rest_zero = out.rest_zero && reply_buf[i] == 0;
    return out;
}

// `recorded` is true for the integer and counter decoders except when the data is missing: that
// line is printed and logged but does not enter the reply buffer.
struct Case {
    const char* what;
    Decoder decoder;
    Reply reply;
    std::string out;
    bool recorded;  // the line is in the reply buffer
};

TEST(Reply, EveryDecoderPrintsItsLineForNormalMissingAndWrongLengthReplies) {
    // The explicit length is needed because the first byte is zero, which would end a plain C
    // string at once.
    const std::string mac("\x00\x22\x33\xab\xcd\xef", 6);
    // Some expected values follow from the decoders' arithmetic. Power 0xfffe0010 splits into the
    // low half 0x0010 = 16 and the high half 0xfffe = 65534. A dump of 7 bytes holds 7 / 4 = 1
    // whole word, and the 3 bytes left over are dropped. A dump of 1028 bytes is one word above
    // the limit of 1024.
    const Case cases[] = {
        {"status", print_status, {u32(0), std::nullopt}, "ret: status 0 :end\n", false},
        {"status negative", print_status, {u32(static_cast<uint32_t>(-5)), std::nullopt}, "ret: status -5 :end\n", false},
        {"status missing", print_status, {std::nullopt, u32(1)}, "ret: status Failed! :end\n", false},
        {"status short", print_status, {std::string("\1\0", 2), std::nullopt}, "ret: Invild len 2 :end\n", false},
        {"int", print_reply_int_data, {u32(0), u32(6)}, "ret: 6 :end\n", true},
        {"int negative", print_reply_int_data, {u32(0), u32(static_cast<uint32_t>(-52))}, "ret: -52 :end\n", true},
        {"int missing", print_reply_int_data, {u32(0), std::nullopt}, "ret: Failed to get result! :end\n", false},
        {"int long", print_reply_int_data, {u32(0), u32(1) + u32(2)}, "ret: Invild len 8 :end\n", true},
        {"int short", print_reply_int_data, {u32(0), std::string("\1", 1)}, "ret: Invild len 1 :end\n", true},
        {"hex", print_reply_hex_data, {u32(0), u32(0x12ab)}, "ret: 0x000012ab :end\n", false},
        {"hex missing", print_reply_hex_data, {u32(0), std::nullopt}, "ret: Failed to get result! :end\n", false},
        {"hex short", print_reply_hex_data, {u32(0), std::string(3, '\0')}, "ret: Invild len 3 :end\n", false},
        {"mac", print_reply_mac, {u32(0), mac}, "ret: mac: 00:22:33:ab:cd:ef :end\n", false},
        {"mac missing", print_reply_mac, {u32(0), std::nullopt}, "ret: Failed to get result! :end\n", false},
        {"mac short", print_reply_mac, {u32(0), mac.substr(0, 4)}, "ret: Invild len 4 :end\n", false},
        {"power", print_reply_power, {u32(0), u32(0xfffe0010)}, "ret: level_a:16,level_b:65534 :end\n", false},
        {"power missing", print_reply_power, {u32(0), std::nullopt}, "ret: Failed to get result! :end\n", false},
        {"power long", print_reply_power, {u32(0), u32(1) + u32(1)}, "ret: Invild len 8 :end\n", false},
        {"rx counts", print_reply_rx_counts, {u32(0), u32(100) + u32(2) + u32(1)},
         "ret: reg value: rx_end_count=100 rx_err_end_count=2 fcs_fail_count=1 :end\n", true},
        {"rx counts missing", print_reply_rx_counts, {u32(0), std::nullopt}, "ret: Failed to get result! :end\n", false},
        {"rx counts short", print_reply_rx_counts, {u32(0), u32(1) + u32(2)}, "ret: Invild len 8 :end\n", true},
        {"dump six words", print_reply_reg_dump, {u32(0), u32(1) + u32(2) + u32(3) + u32(4) + u32(0xdeadbeef) + u32(6)},
         "reg values is :\n0x00000001\t0x00000002\t0x00000003\t0x00000004\t\n0xdeadbeef\t0x00000006\t\n", false},
        {"dump not whole words", print_reply_reg_dump, {u32(0), u32(7) + std::string("\1\2\3", 3)},
         "reg values is :\n0x00000007\t\n", false},
        {"dump empty", print_reply_reg_dump, {u32(0), std::string()}, "reg values is :\n", false},
        {"dump too long", print_reply_reg_dump, {u32(0), std::string(1028, '\0')}, "ret: Invild len 1028 :end\n", false},
        {"dump missing", print_reply_reg_dump, {u32(0), std::nullopt}, "ret: Failed to get result! :end\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d = decode(c.decoder, c.reply);
        EXPECT_EQ(d.ret, NL_SKIP);
        EXPECT_EQ(d.out, c.out);
        // A recorded line must equal the whole printed output; for the other cases the buffer must
        // have stayed empty.
        EXPECT_EQ(d.recorded, c.recorded ? c.out : "");
        EXPECT_TRUE(d.rest_zero);
    }
}

TEST(Reply, FullRegisterDumpPrintsEveryWord) {
    std::string words;
    // 256 words are 1024 bytes, exactly the largest dump the decoder accepts.
    for (uint32_t i = 0; i < 256; i++) words += u32(i);
    Decoded d = decode(print_reply_reg_dump, {u32(0), words});
    // rfind with position 0 can match just at the start, so this checks the beginning of the
    // output.
    EXPECT_EQ(d.out.rfind("reg values is :\n0x00000000\t", 0), 0u);
    // The last row holds words 252 to 255, and the output ends after it.
    EXPECT_NE(d.out.find("\n0x000000fc\t0x000000fd\t0x000000fe\t0x000000ff\t\n"), std::string::npos);
    // Four words per row give 64 rows, each opened by a newline, and one more newline closes the
    // dump: 65.
    EXPECT_EQ(std::count(d.out.begin(), d.out.end(), '\n'), 65);
}

TEST(Reply, IntegerAndCounterDecodersLogTheirLine) {
    testsupport::TempDeviceRoot root;
    testsupport::LogCapture log;
    decode(print_reply_int_data, {u32(0), u32(6)});
    // The missing-data line reaches the log although it is not recorded.
    decode(print_reply_int_data, {u32(0), std::nullopt});
    decode(print_reply_rx_counts, {u32(0), u32(1) + u32(2) + u32(3)});
    // The MAC decoder prints without logging, so it adds nothing to the expected messages. The
    // integer decoder logs its own name first, which the counter decoder does not.
    decode(print_reply_mac, {u32(0), std::string(6, '\0')});
    EXPECT_EQ(log.messages("RFBENCH_CMD"),
              (std::vector<std::string>{"print_reply_int_data", "ret: 6 :end\n", "print_reply_int_data",
                                        "ret: Failed to get result! :end\n",
                                        "ret: reg value: rx_end_count=1 rx_err_end_count=2 fcs_fail_count=3 :end\n"}));
}

}  // namespace
