/*
 * Turns the text of a reply table into rules, picks the rule for a command on a channel, and
 * expands its reply into timed chunks of bytes. Parsing runs each reply through the same expansion
 * that answering uses, so a malformed reply is dropped with a message before it can be chosen.
 * Answering expands again, since an echo depends on the command actually received. The editing
 * functions work on the table's lines instead of on parsed rules, which keeps comments and
 * malformed lines in place. No state is kept between calls.
 */
#include "reply_table.h"

#include <cctype>
#include <cstdlib>

namespace simmodem {

// The vendor's commands the phone's programs send; the standard ones (AT, ATI,
// +CGMR, +CGSN, +CPIN?, +CSQ, ATH, ...) and the SIM status are the modem's own
// (at_engine.h), answered from its state. The GSM calibration bits end with the
// factory's own "MMI Test" flag; the WCDMA and LTE bits have none.
const char kDefaultTable[] =
    "# Replies of the simulated modem, read for every command (see `sim_modem --help`).\n"
    "# Commands no rule matches get the modem's own answers (AT, ATE1, ATI, AT+CGSN, AT+CPIN?, ...).\n"
    "# CHANNELS   COMMAND            REPLY\n"
    "*            AT+SMMSWAP=0       \\r\\nOK\\r\\n\n"
    "*            AT+SGMR=1,0,3,0    \\r\\nBIT0:GSM850 calibrated Pass BIT1:GSM900 calibrated Pass "
    "BIT2:DCS1800 calibrated Pass BIT3:PCS1900 Not calibrated BIT4:MMI Test Pass \\r\\n\\r\\nOK\\r\\n\n"
    "*            AT+SGMR=1,0,3,1    \\r\\nBIT0:BAND1 Pass BIT1:BAND2 Pass BIT2:BAND5 Pass BIT3:BAND8 Pass "
    "\\r\\n\\r\\nOK\\r\\n\n"
    "*            AT+SGMR=1,0,3,3    \\r\\nBIT0:BAND1 Pass BIT1:BAND3 Pass BIT2:BAND7 Pass BIT3:BAND38 Pass "
    "BIT4:BAND40 Not calibrated \\r\\n\\r\\nOK\\r\\n\n"
    "*            AT+SFUN=*          \\r\\nOK\\r\\n\n"
    "*            AT+SPVLOOP=*       \\r\\nOK\\r\\n\n"
    "*            AT+SSAM=*          \\r\\nOK\\r\\n\n"
    "*            ATD*               \\r\\nOK\\r\\n\n";

namespace {

// A pattern's prefix may be followed by nothing: "AT+SFUN=*" matches "AT+SFUN=4" and also
// "AT+SFUN=". A text shorter than the prefix compares unequal, and "*" alone has an empty prefix,
// which fits any text. Case counts.
bool matches(const std::string& pattern, const std::string& text) {
    if (!pattern.empty() && pattern.back() == '*') return text.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return pattern == text;
}

// Tries the comma-separated names one by one, each an exact name or a prefix: for "w3", the list
// "lte1,w*" fails on "lte1" and succeeds on "w*". Spaces cannot occur in the list, as the table's
// columns are split at them.
bool channel_matches(const std::string& list, const std::string& channel) {
    if (list == "*") return true;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        if (matches(list.substr(start, comma - start), channel)) return true;
        start = comma + 1;
    }
    return false;
}

// Leaves *pos just behind the token, so that calls in a row walk through the columns. At the end
// of the line it returns an empty string, which callers take as a missing column.
std::string next_token(const std::string& line, size_t* pos) {
    while (*pos < line.size() && isspace(static_cast<unsigned char>(line[*pos]))) (*pos)++;
    size_t start = *pos;
    while (*pos < line.size() && !isspace(static_cast<unsigned char>(line[*pos]))) (*pos)++;
    return line.substr(start, *pos - start);
}

// Returns -1 for a character that is no hex digit, including the -1 callers pass on for a reply
// that ends too early.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

// Collects bytes in `cur` and closes it at each pause, so a chunk's delay comes before its own
// bytes: "A{sleep 150}B" gives {0, "A"} and {150, "B"}. On failure `out` may hold the chunks
// finished so far, so use it only after true. `why` must not be null.
bool expand_reply(const std::string& reply, const std::string& command, std::vector<Chunk>* out, std::string* why) {
    out->clear();
    Chunk cur;
    for (size_t i = 0; i < reply.size(); i++) {
        char c = reply[i];
        if (c == '\\') {
            if (++i >= reply.size()) return *why = "a \\ at the end", false;
            switch (reply[i]) {
            case 'r': cur.bytes += '\r'; break;
            case 'n': cur.bytes += '\n'; break;
            case 't': cur.bytes += '\t'; break;
            case '\\': cur.bytes += '\\'; break;
            case '{': cur.bytes += '{'; break;
            case 'x': {
                int hi = i + 1 < reply.size() ? hex_digit(reply[i + 1]) : -1;
                int lo = i + 2 < reply.size() ? hex_digit(reply[i + 2]) : -1;
                if (hi < 0 || lo < 0) return *why = "\\x needs two hex digits", false;
                // \x41 gives 4 * 16 + 1 = 65, the letter A. Exactly two digits are taken, so a
                // third one is ordinary text.
                cur.bytes += static_cast<char>(hi * 16 + lo);
                i += 2;
                break;
            }
            default: return *why = std::string("unknown escape \\") + reply[i], false;
            }
        } else if (c == '{') {
            // The first closing brace ends the directive, without regard to escapes. A closing
            // brace outside a directive is an ordinary character.
            size_t close = reply.find('}', i);
            if (close == std::string::npos) return *why = "a { without }", false;
            std::string directive = reply.substr(i + 1, close - i - 1);
            i = close;
            if (directive == "echo") {
                cur.bytes += command + "\r\n";
            } else if (directive == "silent") {
            } else if (directive.rfind("sleep ", 0) == 0) {
                char* end = nullptr;
                long ms = strtol(directive.c_str() + 6, &end, 10);
                // Refuses a missing number, text after it and values out of range. A number too
                // big for long is clamped by strtol and so fails the upper limit too.
                if (end == directive.c_str() + 6 || *end != '\0' || ms < 0 || ms > 600000)
                    return *why = "{sleep MS} needs 0 to 600000 ms", false;
                // A pending pause is pushed even without bytes, so pauses in a row add up: "{sleep
                // 100}{sleep 50}x" gives {100, ""} and {50, "x"}.
                if (!cur.bytes.empty() || cur.delay_ms > 0) out->push_back(cur);
                cur = Chunk{static_cast<int>(ms), ""};
            } else {
                return *why = "unknown directive {" + directive + "}", false;
            }
        } else {
            cur.bytes += c;
        }
    }
    if (!cur.bytes.empty()) out->push_back(cur);
    return true;
}

// Keeps the rules in table order, which decides between overlapping ones. Comments and empty lines
// count towards the line number, so messages fit what an editor shows. `errors` may be null.
std::vector<Rule> parse_table(const std::string& text, std::vector<std::string>* errors) {
    std::vector<Rule> rules;
    size_t start = 0;
    int number = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(start, nl - start);
        start = nl + 1;
        number++;
        size_t pos = 0;
        Rule r;
        r.channels = next_token(line, &pos);
        if (r.channels.empty() || r.channels[0] == '#') continue;
        r.command = next_token(line, &pos);
        while (pos < line.size() && isspace(static_cast<unsigned char>(line[pos]))) pos++;
        size_t end = line.size();
        while (end > pos && isspace(static_cast<unsigned char>(line[end - 1]))) end--;
        // Spaces around the reply are cut, also a carriage return before the line break; spaces
        // inside it stay. A reply that must end in a space can write it as \x20.
        r.reply = line.substr(pos, end - pos);
        std::vector<Chunk> chunks;
        std::string why;
        if (r.command.empty()) {
            why = "no command";
        } else if (expand_reply(r.reply, r.command, &chunks, &why)) {
            rules.push_back(r);
            continue;
        }
        if (errors) errors->push_back("line " + std::to_string(number) + ": " + why);
    }
    return rules;
}

// True with no chunks is a rule that answers nothing, which differs from false, where no rule
// applied and `chunks` is left as it was.
bool find_answer(const std::vector<Rule>& rules, const std::string& channel, const std::string& command,
                 std::vector<Chunk>* chunks) {
    std::string why;
    for (const Rule& r : rules) {
        if (channel_matches(r.channels, channel) && matches(r.command, command)) {
            expand_reply(r.reply, command, chunks, &why);  // checked when parsed
            return true;
        }
    }
    return false;
}

namespace {

// The table's lines without those that hold a rule of the key; how many were dropped.
int drop_rules(const std::string& table, const std::string& channels, const std::string& command,
               std::vector<std::string>* kept) {
    int dropped = 0;
    size_t start = 0;
    while (start < table.size()) {
        size_t nl = table.find('\n', start);
        if (nl == std::string::npos) nl = table.size();
        const std::string line = table.substr(start, nl - start);
        start = nl + 1;
        size_t pos = 0;
        const std::string first = next_token(line, &pos);
        // Keys are compared as text, not as patterns: dropping "lte1" leaves a rule for "lte*"
        // alone. The reply is not looked at, so a malformed line with this key goes too.
        if (first == channels && next_token(line, &pos) == command) {
            dropped++;
            continue;
        }
        kept->push_back(line);
    }
    return dropped;
}

// A space would shift the columns when the line is read back, and a leading '#' in the first
// column would turn the rule into a comment.
bool is_key(const std::string& s) {
    if (s.empty() || s[0] == '#') return false;
    for (char c : s)
        if (isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string joined_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

}  // namespace

// `out` is written only after every check has passed and the table has been read, so it may point
// to the table itself.
bool table_with_rule(const std::string& table, const Rule& rule, std::string* out, std::string* why) {
    if (!is_key(rule.channels) || !is_key(rule.command)) return *why = "CHANNELS and COMMAND are words without spaces", false;
    if (rule.reply.find_first_of("\r\n") != std::string::npos) return *why = "a REPLY is one line (write \\r \\n)", false;
    std::vector<Chunk> chunks;
    if (!expand_reply(rule.reply, rule.command, &chunks, why)) return false;
    std::vector<std::string> lines;
    drop_rules(table, rule.channels, rule.command, &lines);
    // Ahead of the first rule, behind the comments that head the table.
    size_t at = 0;
    while (at < lines.size()) {
        size_t pos = 0;
        const std::string first = next_token(lines[at], &pos);
        if (!first.empty() && first[0] != '#') break;
        at++;
    }
    const std::string line = rule.channels + " " + rule.command + (rule.reply.empty() ? "" : " " + rule.reply);
    // The new rule must come first to win over broader ones: with "lte1 AT x" placed ahead of "*
    // AT y", lte1 gets x and the other channels still get y. In a table without rules it goes to
    // the end.
    lines.insert(lines.begin() + static_cast<long>(at), line);
    *out = joined_lines(lines);
    return true;
}

int table_without_rule(const std::string& table, const std::string& channels, const std::string& command,
                       std::string* out) {
    std::vector<std::string> lines;
    const int dropped = drop_rules(table, channels, command, &lines);
    *out = joined_lines(lines);
    return dropped;
}

// A silent rule returns an empty list here, not the error reply.
std::vector<Chunk> answer(const std::vector<Rule>& rules, const std::string& channel, const std::string& command) {
    std::vector<Chunk> chunks;
    if (find_answer(rules, channel, command, &chunks)) return chunks;
    return {Chunk{0, "\r\nERROR\r\n"}};
}

}  // namespace simmodem
