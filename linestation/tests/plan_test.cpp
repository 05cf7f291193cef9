/*
 * Feeds TOML plan texts, expectations and hex strings to the plan code and checks what comes back,
 * with no phone or socket involved. parse_plan takes the text, a file label used in error
 * messages, and the name of the wanted plan, then fills a Plan or returns -1 with an error. The
 * Expect part of a parsed step is what meets() later judges an answer by, so the tests cover both
 * ends of that path. Binary strings are built with an explicit length, since a zero byte would
 * otherwise end them.
 */
#include "plan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using linestation::Expect;
using linestation::Plan;

const char kStep[] = "[plans.p]\n[[plans.p.steps]]\nname = \"s\"\ncmd = 17\n";

TEST(Plan, ReadsEveryPartOfAStep) {
    Plan p;
    std::string error;
    // Two plans are in the text, so the name "board" has to pick one; with an empty name the same
    // situation is an error.
    ASSERT_EQ(linestation::parse_plan("[plans.board]\nstage = \"board\"\n"
                                      "[[plans.board.steps]]\nname = \"pmic\"\ncmd = 17\nsub = 3\npayload = \"0x5201\"\n"
                                      "result = 2\nbytes = \"00a0\"\nmask = \"fff0\"\ntext = \"x\"\n"
                                      "range = { offset = 1, size = 2, min = -5, max = 9, signed = true }\n"
                                      "timeout_ms = 250\non_fail = \"continue\"\nserial = true\n"
                                      "[plans.other]\n[[plans.other.steps]]\nname = \"v\"\ncmd = 0\n",
                                      "t.toml", "board", &p, &error),
              0)
        << error;
    EXPECT_EQ(p.name, "board");
    EXPECT_EQ(p.stage, "board");
    ASSERT_EQ(p.steps.size(), 1u);
    const auto& s = p.steps[0];
    // The step's line is that of its [[plans.board.steps]] header, after the plan header and the
    // stage.
    EXPECT_EQ(s.line, 3);
    EXPECT_EQ(s.cmd, 17);
    // sub travels as the first payload byte: sub = 3 and 0x5201 give 03 52 01.
    EXPECT_EQ(s.payload, std::string("\x03\x52\x01", 3));
    EXPECT_TRUE(s.expect.has_result);
    EXPECT_EQ(s.expect.bytes, std::string("\x00\xa0", 2));
    EXPECT_EQ(s.expect.mask, std::string("\xff\xf0", 2));
    EXPECT_TRUE(s.expect.has_range);
    EXPECT_EQ(s.expect.range_size, 2);
    EXPECT_TRUE(s.expect.range_signed);
    EXPECT_EQ(s.timeout_ms, 250);
    EXPECT_FALSE(s.stop_on_fail);
    EXPECT_TRUE(s.serial);
}

// Each malformed plan is refused with the line that is wrong.
TEST(Plan, MalformedPlansNameTheirLine) {
    // An empty name asks for the text's sole plan. error is just a fragment of the expected
    // message.
    struct Case {
        std::string text, name, error;
    } cases[] = {
        {"[plans.p]\n[[plans.p.steps]]\nname = \"s\"\ncmd = \n", "", "t.toml:4:"},  // TOML syntax
        {std::string(kStep) + "cmd2 = 1\n", "", "t.toml:5: unknown key \"cmd2\" in a step"},
        {"[plans.p]\n[[plans.p.steps]]\nname = \"s\"\ncmd = 256\n", "", "t.toml:4: cmd must be an integer in 0..255"},
        {"[plans.p]\n[[plans.p.steps]]\nname = \"s\"\n", "", "t.toml:2: step \"s\" needs cmd"},
        {std::string(kStep) + "payload = \"123\"\n", "", "t.toml:5: payload must be bytes in hex"},
        {std::string(kStep) + "bytes = \"00\"\nmask = \"ffff\"\n", "", "t.toml:6: mask must have as many bytes"},
        {std::string(kStep) + "range = { min = 3, max = 1 }\n", "", "t.toml:5: range needs min <= max"},
        {std::string(kStep) + "on_fail = \"maybe\"\n", "", "t.toml:5: on_fail is"},
        {std::string(kStep) + "payload = \"" + std::string(2042 * 2, '0') + "\"\n", "", "longer than hostprobe reads"},
        {"[plans.p]\nstage = \"x\"\n", "", "t.toml:1: plan \"p\" needs steps"},
        {std::string(kStep) + "[plans.q]\n[[plans.q.steps]]\nname = \"v\"\ncmd = 0\n", "", "several plans (p, q)"},
        {kStep, "board", "no plan named \"board\""},
        {"title = 1\n", "", "t.toml:1: unknown key \"title\""},
    };
    for (const Case& c : cases) {
        Plan p;
        std::string error;
        EXPECT_EQ(linestation::parse_plan(c.text, "t.toml", c.name, &p, &error), -1) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << "got: " << error << "\nwanted: " << c.error;
    }
}

TEST(Plan, AnswersMeetTheirExpectation) {
    Expect exact;
    exact.has_result = true;
    exact.result = 2;
    exact.bytes = std::string("\x00\xa5", 2);
    // Mask 00f0 ignores the first byte and the low half of the second: 37af and 00a5 both reduce
    // to 00a0 and match, while 00b5 reduces to 00b0 and fails.
    Expect masked = exact;
    masked.mask = std::string("\x00\xf0", 2);
    // The value is read low byte first: c4 ff is 0xffc4, or -60. Offset 1 plus size 2 means an
    // answer needs at least 3 bytes.
    Expect range;  // a signed 16-bit reading at offset 1: -90..-30 (RSSI)
    range.has_range = true;
    range.range_offset = 1;
    range.range_size = 2;
    range.range_signed = true;
    range.range_min = -90;
    range.range_max = -30;
    // Both conditions must hold: the result lies in 1..100 and the text occurs somewhere in the
    // data.
    Expect span;
    span.has_result_range = true;
    span.result_min = 1;
    span.result_max = 100;
    span.text = "Version";
    struct Case {
        const Expect* e;
        int32_t result;
        std::string data;
        bool ok;
        const char* why;
    } cases[] = {
        {&exact, 2, std::string("\x00\xa5", 2), true, ""},
        {&exact, -1, "", false, "result -1, expected 2"},
        {&exact, 2, std::string("\x00\xa6", 2), false, "answer 00a6, expected 00a5"},
        {&exact, 1, std::string("\x00", 1), false, "result 1"},
        {&masked, 2, std::string("\x37\xaf", 2), true, ""},
        {&masked, 2, std::string("\x00\xb5", 2), false, "under mask 00f0"},
        {&masked, 1, std::string("\x00", 1), false, "result 1"},
        {&range, 3, std::string("\x00\xc4\xff", 3), true, ""},   // -60
        {&range, 3, std::string("\x00\x9c\xff", 3), false, "measured -100, expected -90..-30"},
        {&range, 3, std::string("\x00\x10\x00", 3), false, "measured 16"},
        {&range, 2, std::string("\x00\xc4", 2), false, "answer of 2 bytes, the measured value needs 3"},
        {&span, 7, "V Version", true, ""},
        {&span, 0, "", false, "result 0, expected 1..100"},
        {&span, 5, "other", false, "answer without \"Version\""},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(linestation::meets(*c.e, c.result, c.data, &why), c.ok) << linestation::hex(c.data);
        // An empty fragment is found at position 0, so rows that pass do not check the reason.
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

TEST(Plan, HexBytes) {
    std::string out;
    // Spaces, colons and a 0x prefix are accepted between or before bytes.
    EXPECT_TRUE(linestation::parse_hex_bytes("0x52 01:03", &out));
    EXPECT_EQ(out, std::string("\x52\x01\x03", 3));
    // Empty input is valid and clears the bytes left in out by the previous call.
    EXPECT_TRUE(linestation::parse_hex_bytes("", &out));
    EXPECT_EQ(out, "");
    // Refused are an odd digit count, with or without 0x, letters outside hex, and a dash as
    // separator.
    for (const char* bad : {"5", "zz", "52-01", "0x5"}) EXPECT_FALSE(linestation::parse_hex_bytes(bad, &out)) << bad;
}

}  // namespace
