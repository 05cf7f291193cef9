// The command table as the linker gathered it, and how usage prints a row.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rfbench.h"

namespace {

// Walks the pointers between commands_begin and commands_end and compares each command with a copy
// of the table written out here, then captures what print_row and usage_cmd send to standard
// output. Position matters as much as content, so a new command needs its row here at the same
// place. Handlers are checked only for being present, which separates real commands from the set
// and get rows at the end, whose id is 0.
struct Row {
    const char* name;
    const char* args;
    const char* help;
    uint32_t id;
    bool has_handler;
};

// The table in its order, as test scripts and usage see it.
const Row kTable[] = {
    {"speed_down", nullptr, "speed down", 32, true},
    {"speed_up", nullptr, "speed up", 31, true},
    {"lna_status", nullptr, "Get lna status.", 30, true},
    {"lna_off", nullptr, "lna off", 29, true},
    {"lna_on", nullptr, "lna no", 28, true},
    {"get_debug", "<value_name>", nullptr, 24, true},
    {"get_reg", "<mac/phy0/phy1/rf> <addr_offset> [count]",
     "<addr_offset>: should be hex type like(0x1234)\n[count]: if not set default is 1.", 21, true},
    {"get_mac", nullptr, "Get mac addr.", 4, true},
    {"get_tx_power", nullptr, "Get tx power.", 16, true},
    {"get_rate", nullptr, "Get tx rate.", 10, true},
    {"get_rssi", nullptr, "Get rssi.", 7, true},
    {"get_tx_mode", nullptr, "Get tx mode.", 40, true},
    {"get_rx_ok", nullptr, "Get rx right count.", 18, true},
    {"get_bandwidth", nullptr, "Get bandwidth.", 44, true},
    {"get_payload", nullptr, "Get payload.", 37, true},
    {"get_band", nullptr, "Get band.", 42, true},
    {"get_channel", nullptr, "Get channal num.", 6, true},
    {"get_pkt_length", nullptr, "Get packet length.", 50, true},
    {"get_sblock", "<send_len> [count]", "count 0 or no count means send forever.", 26, true},
    {"set_sblock", "<send_len> [count]", "count 0 or no count means send forever.", 25, true},
    {"set_debug", "<value_name> <value>", "value should be like 0x12345678 hex type.", 23, true},
    {"set_reg", "<mac/phy0/phy1/rf> <addr_offset> <value>", "<addr_offset> and <value> should be hex type like(0x1234).",
     22, true},
    {"set_mac", "<xx:xx:xx:xx:xx:xx>", "Set mac addr like 00:22:33:44:55:66.", 3, true},
    {"set_tx_count", "<NUM>", "Set tx count. (0:tx forever)", 17, true},
    {"set_tx_mode", "<NUM>", "Set tx mode.", 8, true},
    {"set_rx_count", "<NUM>", "Clear rx count.", 20, true},
    {"set_tx_power", "<NUM>", "Set tx power.", 15, true},
    {"set_channel", "<NUM>", "Set channal num.", 5, true},
    {"set_rate", "<NUM>", "Set rate.", 9, true},
    {"set_pkt_length", "<NUM>", "Set packet length.", 49, true},
    {"set_band", "<NUM>", "Set band.", 41, true},
    {"sin_wave", nullptr, "Sin wave.", 27, true},
    {"rx_stop", nullptr, "Stop rx.", 14, true},
    {"rx_start", nullptr, "Start rx.", 13, true},
    {"tx_stop", nullptr, "Stop tx.", 12, true},
    {"tx_start", nullptr, "Start tx.", 11, true},
    {"stop", nullptr, "Stop npi thread in CP2.", 2, true},
    {"start", nullptr, "Start npi thread in CP2.", 1, true},
    {"set", nullptr, nullptr, 0, false},
    {"get", nullptr, nullptr, 0, false},
};

// Makes a null text comparable and printable, since a std::string must not be built from a null
// pointer. A missing text and an empty one stay different.
std::string text(const char* s) { return s ? s : "(none)"; }

TEST(CommandTable, SectionHoldsTheFortyRowsInTableOrder) {
    const size_t n = static_cast<size_t>(commands_end() - commands_begin());
    // Has to be fatal: the loop indexes kTable by the section's count, and a longer section would
    // read past its end.
    ASSERT_EQ(n, std::size(kTable));
    for (size_t i = 0; i < n; i++) {
        const struct cmd& c = *commands_begin()[i];
        const Row& want = kTable[i];
        SCOPED_TRACE("row " + std::to_string(i + 1) + " " + want.name);
        EXPECT_STREQ(c.name, want.name);
        EXPECT_EQ(text(c.args), text(want.args));
        EXPECT_EQ(text(c.help), text(want.help));
        EXPECT_EQ(c.id, want.id);
        // Zero in every row, so Row has no column for it.
        EXPECT_EQ(c.nl_msg_flags, 0);
        EXPECT_EQ(c.handler != nullptr, want.has_handler);
    }
}

// Takes a plain function pointer, so only lambdas without captures fit; what they print must be
// reachable at namespace scope.
std::string printed(void (*print)()) {
    testing::internal::CaptureStdout();
    print();
    // Moves text still in the stdio buffer into the capture before it ends.
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Gives kMultiLine a non-null handler, as the real commands have.
int dummy_handler(struct nl_cb*, struct nl_msg*, int, char**) { return 0; }

// A row with several lines of arguments and of help, in the three forms.
const struct cmd kMultiLine = {"frob", "<a> <b>\n<c>\n<d> [e]", "first\nsecond", 99, 0, dummy_handler};

// Each line of arguments is a separate form of the command, so the name is repeated before it:
// three lines give three rows. Without help, the closing blank line goes too.
TEST(Usage, RowWithSeveralLinesOfArgumentsAndHelp) {
    EXPECT_EQ(printed([] { print_row(kMultiLine, "\t", true); }),
              "\tfrob <a> <b>\n\tfrob <c>\n\tfrob <d> [e]\n\t\tfirst\n\t\tsecond\n\n");
    EXPECT_EQ(printed([] { print_row(kMultiLine, "\t", false); }), "\tfrob <a> <b>\n\tfrob <c>\n\tfrob <d> [e]\n");
    // The empty prefix applies to the first form only; later ones still start with a tab. Help
    // then stands unindented between blank lines, the layout used for the usage of a single
    // command.
    EXPECT_EQ(printed([] { print_row(kMultiLine, "", true); }),
              "frob <a> <b>\n\tfrob <c>\n\tfrob <d> [e]\n\nfirst\nsecond\n\n");
}

TEST(Usage, CommandUsageOfARowWithoutHelp) {
    // Usage prints this global as the program's name, so it must be set before usage_cmd runs.
    rfbench_argv0 = "rfbench";
    // get_debug has no help text, so the options follow its row directly, without the blank lines
    // that would enclose help.
    EXPECT_EQ(printed([] { usage_cmd(*find_command("get_debug")); }),
              "Usage:\trfbench [options] get_debug <value_name>\nOptions:\n\t--debug\t\tenable netlink debugging\n");
}

}  // namespace
