// The simulated modem's reply table: rules, matching and reply scripts.
#include <gtest/gtest.h>

#include "reply_table.h"

namespace {

using simmodem::answer;
using simmodem::Chunk;
using simmodem::parse_table;

// Drops the delays, so a comparison made with it covers the bytes sent and not their timing.
std::string joined(const std::vector<Chunk>& chunks) {
    std::string s;
    for (const Chunk& c : chunks) s += c.bytes;
    return s;
}

// Order decides between rules that both match: AT+CGSN on lte1 fits the first and the second rule,
// and the 111 of the first is expected.
TEST(ModemReplyTable, FirstMatchingRuleAnswersByChannelAndCommand) {
    auto rules = parse_table(
        "# comment\n"
        "\n"
        "lte1,w1  AT+CGSN   \\r\\n111\\r\\nOK\\r\\n\n"
        "lte*     AT+CGSN   \\r\\n222\\r\\nOK\\r\\n\n"
        "*        AT+SFUN=* \\r\\nOK\\r\\n\n"
        "*        AT        \\r\\nOK\\r\\n\n",
        nullptr);
    // The comment line and the blank line make no rule, so six lines of text give four rules.
    ASSERT_EQ(rules.size(), 4u);
    struct Case {
        const char* channel;
        const char* command;
        const char* reply;
    } cases[] = {
        {"lte1", "AT+CGSN", "\r\n111\r\nOK\r\n"},  {"w1", "AT+CGSN", "\r\n111\r\nOK\r\n"},
        {"lte4", "AT+CGSN", "\r\n222\r\nOK\r\n"},  {"w4", "AT+CGSN", "\r\nERROR\r\n"},
        {"w2", "AT+SFUN=4", "\r\nOK\r\n"},         {"w2", "AT+SFUN", "\r\nERROR\r\n"},
        {"lte0", "AT", "\r\nOK\r\n"},              {"lte0", "ATX", "\r\nERROR\r\n"},
    };
    // A command matching no rule is answered with ERROR. AT+SFUN misses "AT+SFUN=*" because the
    // "=" is part of the pattern, and ATX misses "AT" because a pattern without a star must match
    // the whole command.
    for (const Case& c : cases) EXPECT_EQ(joined(answer(rules, c.channel, c.command)), c.reply) << c.channel << " " << c.command;
}

TEST(ModemReplyTable, ScriptsEchoPauseAndSilence) {
    auto rules = parse_table(
        "* ECHO {echo}\\r\\nOK\\r\\n\n"
        "* SPLIT \\r\\n+X: 1{sleep 30},2\\r\\n{sleep 5}OK\\r\\n\n"
        "* QUIET {silent}\n"
        "* NOTHING\n"
        "* BYTES \\x41\\t\\\\\\{x}\n",
        nullptr);
    // "* NOTHING" has no reply column and still counts as a rule.
    ASSERT_EQ(rules.size(), 5u);
    EXPECT_EQ(joined(answer(rules, "lte1", "ECHO")), "ECHO\r\n\r\nOK\r\n");
    // Each {sleep N} ends a chunk, and N becomes the delay before the next one: "\r\n+X: 1" goes
    // at once, ",2\r\n" after 30 ms and the OK after 5 ms more.
    auto split = answer(rules, "lte1", "SPLIT");
    ASSERT_EQ(split.size(), 3u);
    EXPECT_EQ(split[0].delay_ms, 0);
    EXPECT_EQ(split[0].bytes, "\r\n+X: 1");
    EXPECT_EQ(split[1].delay_ms, 30);
    EXPECT_EQ(split[1].bytes, ",2\r\n");
    EXPECT_EQ(split[2].delay_ms, 5);
    // A rule that matches but says nothing gives no chunks at all, which differs from the ERROR
    // given when no rule matches.
    EXPECT_TRUE(answer(rules, "lte1", "QUIET").empty());
    EXPECT_TRUE(answer(rules, "lte1", "NOTHING").empty());
    // After C++ unescaping the script reads \x41\t\\\{x}: a hex byte, a tab, an escaped backslash
    // and an escaped brace. The closing brace needs no escape.
    EXPECT_EQ(joined(answer(rules, "lte1", "BYTES")), "A\t\\{x}");
}

TEST(ModemReplyTable, MalformedLinesAreSkippedWithTheirReason) {
    std::vector<std::string> errors;
    auto rules = parse_table(
        "* AT \\r\\nOK\\r\\n\n"
        "lte1\n"
        "* BAD1 \\q\n"
        "* BAD2 {sleep x}\n"
        "* BAD3 {what}\n"
        "* BAD4 \\x4\n"
        "* BAD5 {echo\n"
        "* AT+CGMR \\r\\nV\\r\\nOK\\r\\n\n",
        &errors);
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[1].command, "AT+CGMR");
    ASSERT_EQ(errors.size(), 6u);
    EXPECT_EQ(errors[0], "line 2: no command");
    EXPECT_EQ(errors[1].rfind("line 3: ", 0), 0u);
    EXPECT_EQ(errors[5].rfind("line 7: ", 0), 0u);
}

TEST(ModemReplyTable, DefaultTableParsesWhole) {
    std::vector<std::string> errors;
    auto rules = parse_table(simmodem::kDefaultTable, &errors);
    // The streamed errors[0] is evaluated only when the check fails, that is, when there is an
    // error to index.
    EXPECT_TRUE(errors.empty()) << errors[0];
    // The IMEIs and the SIM status come from the modem's state (at_engine_test).
    std::vector<Chunk> chunks;
    EXPECT_FALSE(simmodem::find_answer(rules, "lte1", "AT+CGSN", &chunks));
    EXPECT_FALSE(simmodem::find_answer(rules, "w1", "AT+EUICC?", &chunks));
    EXPECT_TRUE(simmodem::find_answer(rules, "w1", "AT+SGMR=1,0,3,0", &chunks));
}

TEST(ModemReplyTable, RulesSetFromOutsideComeFirstAndReplaceTheirKey) {
    const std::string table =
        "# head\n"
        "lte4 AT+EUICC? \\r\\nold\\r\\n\n"
        "*    AT+EUICC? \\r\\n+EUICC: 0\\r\\nOK\\r\\n\n";
    std::string out, why;
    ASSERT_TRUE(simmodem::table_with_rule(table, {"lte4", "AT+EUICC?", ""}, &out, &why)) << why;
    // The new rule takes the place of the line with the same channels and command; the comment and
    // the wildcard line keep their text and order. An empty reply leaves no trailing space.
    EXPECT_EQ(out, "# head\nlte4 AT+EUICC?\n*    AT+EUICC? \\r\\n+EUICC: 0\\r\\nOK\\r\\n\n");
    auto rules = parse_table(out, nullptr);
    EXPECT_TRUE(answer(rules, "lte4", "AT+EUICC?").empty()) << "no reply on that channel";
    EXPECT_EQ(joined(answer(rules, "lte1", "AT+EUICC?")), "\r\n+EUICC: 0\r\nOK\r\n") << "the others as before";

    std::string back;
    // The result is the number of rules removed. With the lte4 line gone the wildcard rule answers
    // lte4 again, and a second removal finds nothing and returns 0.
    EXPECT_EQ(simmodem::table_without_rule(out, "lte4", "AT+EUICC?", &back), 1);
    EXPECT_EQ(joined(answer(parse_table(back, nullptr), "lte4", "AT+EUICC?")), "\r\n+EUICC: 0\r\nOK\r\n");
    EXPECT_EQ(simmodem::table_without_rule(back, "lte4", "AT+EUICC?", &out), 0);

    // Each of these would not survive being written as one table line: an empty or split column, a
    // "#" that reads back as a comment, a raw newline, or a script that does not parse.
    const simmodem::Rule refused[] = {
        {"", "AT", "OK"}, {"lte 4", "AT", "OK"}, {"*", "AT X", "OK"}, {"#", "AT", "OK"}, {"*", "AT", "a\nb"}, {"*", "AT", "{what}"}};
    for (const auto& r : refused) {
        // Cleared on each round so that a message left by the previous refusal cannot satisfy the
        // check below.
        why.clear();
        EXPECT_FALSE(simmodem::table_with_rule(table, r, &out, &why)) << r.channels << " " << r.command << " " << r.reply;
        EXPECT_FALSE(why.empty());
    }
}

}  // namespace
