// The simulated modem's reply table: which bytes answer an AT command on a
// channel, with echo and pauses.
//
// One rule per line, "CHANNELS COMMAND REPLY":
//   CHANNELS  "*", or a comma-separated list of channel names ("lte1,w1"); a
//             name ending in '*' is a prefix ("lte*")
//   COMMAND   the command line as received (without its "\r"), or a prefix
//             ending in '*' ("AT+SFUN=*")
//   REPLY     the rest of the line: the bytes written back, with the escapes
//             \r \n \t \\ \xHH, and the directives {echo} (the command line
//             itself), {sleep MS} (a pause before what follows: the reply
//             reaches the reader in separate reads) and {silent} (nothing; an
//             empty REPLY answers nothing as well)
// Empty lines and lines starting with '#' are comments. The first rule that
// matches answers; the modem answers a command no rule matches itself
// (at_engine.h).
#pragma once

#include <string>
#include <vector>

namespace simmodem {

// One write of a reply, after a pause.
struct Chunk {
    int delay_ms = 0;
    std::string bytes;
};

struct Rule {
    std::string channels;
    std::string command;
    std::string reply;  // as written in the table
};

// Parses a table; malformed lines are skipped and described in `errors`
// ("line N: why"), one entry each.
std::vector<Rule> parse_table(const std::string& text, std::vector<std::string>* errors);

// The chunks of the first rule for `command` on `channel` ("lte1"); false
// when no rule matches.
bool find_answer(const std::vector<Rule>& rules, const std::string& channel, const std::string& command,
                 std::vector<Chunk>* chunks);
// The chunks answering `command` on `channel` under `rules` ("\r\nERROR\r\n"
// when no rule matches).
std::vector<Chunk> answer(const std::vector<Rule>& rules, const std::string& channel, const std::string& command);

// Expands one REPLY text for `command`; false (with `why`) when it is malformed.
bool expand_reply(const std::string& reply, const std::string& command, std::vector<Chunk>* out, std::string* why);

// The table a fresh phone's modem answers with.
extern const char kDefaultTable[];

// Editing a table from outside (devsim modem). A rule's CHANNELS and COMMAND
// are its key: `table` with `rule` ahead of every other rule, its earlier rules
// of the same key gone; false (with `why`) when the rule cannot be a line of
// the table (an empty or spaced key, a line break, a malformed REPLY).
bool table_with_rule(const std::string& table, const Rule& rule, std::string* out, std::string* why);
// `table` without the rules of that key; how many there were.
int table_without_rule(const std::string& table, const std::string& channels, const std::string& command,
                       std::string* out);

}  // namespace simmodem
