// The modem's own command set: V.250 basics, the 27.007 queries and their
// result formats, each line on the settings the lines before it left.
#include <gtest/gtest.h>

#include "at_engine.h"
#include "modem_state.h"

namespace {

using simmodem::AtFacts;
using simmodem::AtSettings;
using simmodem::at_execute;

// The facts of SIM slot 1 with its card ready. This is not simmodem::kReady, which is the name of
// a state value.
const AtFacts kReady{"861234500000017", "ready", "22,99"};

struct Step {
    const char* line;
    const char* reply;
};

// One settings object serves the whole list, so a step can change the format of the replies after
// it; reordering steps changes what they must expect. Every call starts again from the channel
// defaults.
void play(const Step* steps, size_t n, const AtFacts& facts) {
    AtSettings s = simmodem::kChannelDefaults;
    for (size_t i = 0; i < n; i++) EXPECT_EQ(at_execute(steps[i].line, &s, facts), steps[i].reply) << steps[i].line;
}

TEST(AtEngine, BasicCommandsAndResultFormats) {
    const Step steps[] = {
        {"AT", "\r\nOK\r\n"},
        {"at", "\r\nOK\r\n"},
        {"aT+cgsn", "\r\n861234500000017\r\n\r\nOK\r\n"},
        {"ATI", "\r\nSIMMODEM\r\nSM6\r\nRevision: SIMMODEM 6.0.3 build 20260105\r\n\r\nOK\r\n"},
        {"AT+CGMR", "\r\nSIMMODEM 6.0.3 build 20260105\r\nHW 1.0\r\n\r\nOK\r\n"},
        {"AT+CGMI;+CGMM", "\r\nSIMMODEM\r\n\r\nSM6\r\n\r\nOK\r\n"},
        {"ATE1 V1", "\r\nOK\r\n"},
        {"ATE2", "\r\nERROR\r\n"},
        {"ATX9", "\r\nERROR\r\n"},
        {"AT+NOSUCH", "\r\nERROR\r\n"},
        {"AT#", "\r\nERROR\r\n"},
        {"ATV0", "0\r"},  // the result already in the new form
        {"AT+CSQ", "+CSQ: 22,99\r\n0\r"},
        {"AT+NOSUCH", "4\r"},
        {"ATQ1", ""},
        {"AT+CSQ", "+CSQ: 22,99\r\n"},  // information text still comes
        {"ATZ", "\r\nOK\r\n"},          // back to the channel's defaults
        {"AT&F", "\r\nOK\r\n"},
    };
    play(steps, std::size(steps), kReady);
    // A separate settings object, because the echo flag does not show in the replies checked
    // above.
    AtSettings s = simmodem::kChannelDefaults;
    EXPECT_FALSE(s.echo) << "a phone's AT channel starts without echo";
    at_execute("ATE1", &s, kReady);
    EXPECT_TRUE(s.echo);
    // ATZ has to undo the ATE1 before it, which shows that it restores the defaults and does not
    // merely answer OK.
    at_execute("ATZ", &s, kReady);
    EXPECT_FALSE(s.echo);
}

TEST(AtEngine, QueriesAnswerFromTheModemsState) {
    const Step ready[] = {
        {"AT+CPIN?", "\r\n+CPIN: READY\r\n\r\nOK\r\n"},
        {"AT+CPIN=?", "\r\nOK\r\n"},
        {"AT+CSQ=?", "\r\n+CSQ: (0-31,99),(0-7,99)\r\n\r\nOK\r\n"},
        {"AT+CGSN=?", "\r\nOK\r\n"},
        {"AT+CGSN=5", "\r\nERROR\r\n"},
        {"AT+EUICC?", "\r\n+EUICC: 0,1,1\r\n\r\nOK\r\n"},
        {"AT+CMEE?", "\r\n+CMEE: 0\r\n\r\nOK\r\n"},
        {"AT+CMEE=?", "\r\n+CMEE: (0-2)\r\n\r\nOK\r\n"},
        {"AT+CMEE=3", "\r\nERROR\r\n"},
    };
    play(ready, std::size(ready), kReady);

    // The same failing query under three error settings: a plain ERROR by default, the number 10
    // after AT+CMEE=1, and words after AT+CMEE=2. AT+CSQ still succeeds, as the signal does not
    // depend on the card.
    const Step absent[] = {
        {"AT+CPIN?", "\r\nERROR\r\n"},
        {"AT+CMEE=1", "\r\nOK\r\n"},
        {"AT+CPIN?", "\r\n+CME ERROR: 10\r\n"},
        {"AT+CMEE=2", "\r\nOK\r\n"},
        {"AT+CPIN?;+CSQ", "\r\n+CME ERROR: SIM not inserted\r\n"},  // the line ends at the error
        {"AT+EUICC?", "\r\n+EUICC: 1,1,1\r\n\r\nOK\r\n"},
        {"AT+CSQ", "\r\n+CSQ: 5,3\r\n\r\nOK\r\n"},
    };
    play(absent, std::size(absent), AtFacts{"861234500000025", "absent", "5,3"});

    // Here the facts change from call to call while the settings stay. The first number of +EUICC
    // follows the card: 0 when ready, 1 when absent, 2 when it waits for the PUK.
    AtSettings s = simmodem::kChannelDefaults;
    EXPECT_EQ(at_execute("AT+CPIN?", &s, AtFacts{"1", "pin", "0,0"}), "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n");
    EXPECT_EQ(at_execute("AT+EUICC?", &s, AtFacts{"1", "puk", "0,0"}), "\r\n+EUICC: 2,1,1\r\n\r\nOK\r\n");
    EXPECT_STRNE(simmodem::kDefaultImei[0], simmodem::kDefaultImei[1]) << "each SIM slot has its own IMEI";
}

TEST(AtEngine, CommandLinesAndCase) {
    // Lower case is accepted, but a line needs both letters of the prefix, so a lone "A" is
    // refused.
    EXPECT_TRUE(simmodem::is_command_line("at+csq"));
    EXPECT_TRUE(simmodem::is_command_line("AT"));
    EXPECT_FALSE(simmodem::is_command_line("A"));
    EXPECT_FALSE(simmodem::is_command_line("hello"));
    // Only text outside quotes is raised to upper case; a quoted argument keeps its case and its
    // spaces.
    EXPECT_EQ(simmodem::upper_commands("at+cops=1,0,\"ab c\""), "AT+COPS=1,0,\"ab c\"");
}

}  // namespace
