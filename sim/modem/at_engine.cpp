/*
 * Answers one AT command line from the modem's own command set, returning the reply bytes and
 * changing the channel's settings on the way. at_execute upper-cases the line, cuts it into
 * commands from left to right and hands each to extended or basic, which share a Run that gathers
 * information text. The first failure ends the line, and final_result then words the outcome by
 * the settings as they stand at that point. No state is kept here between calls; the caller holds
 * the settings and the facts.
 */
#include "at_engine.h"

#include <cctype>
#include <cstdio>

namespace simmodem {
namespace {

// A command's outcome: OK, ERROR, or a +CME error of the mobile equipment.
struct Outcome {
    enum Kind { Ok, Error, Cme } kind = Ok;
    int cme = 0;
};

constexpr Outcome kOk{};
constexpr Outcome kError{Outcome::Error, 0};
Outcome cme(int code) { return Outcome{Outcome::Cme, code}; }

const char* cme_text(int code) {
    switch (code) {
        case 3: return "operation not allowed";
        case 4: return "operation not supported";
        case 10: return "SIM not inserted";
        default: return "unknown";
    }
}

// One command line's information text and settings while it runs.
struct Run {
    AtSettings* s;
    const AtFacts& f;
    std::string info;
    // Framing follows the verbose setting at this moment, so in ATV0I the V0 already strips the
    // leading line break from the text of I.
    void text(const std::string& t) { info += s->verbose ? "\r\n" + t + "\r\n" : t + "\r\n"; }
};

// The digits at `*i` as a number (`fallback` when there are none).
int number_at(const std::string& cmd, size_t* i, int fallback) {
    if (*i >= cmd.size() || !isdigit(static_cast<unsigned char>(cmd[*i]))) return fallback;
    // Reading stops once v reaches 1000, which keeps it far from overflow: of 12345 it takes 1234
    // and leaves the 5, and basic refuses a number that large anyway.
    int v = 0;
    while (*i < cmd.size() && isdigit(static_cast<unsigned char>(cmd[*i])) && v < 1000) v = v * 10 + (cmd[(*i)++] - '0');
    return v;
}

Outcome sim_required(const AtFacts& f) { return f.sim == "absent" ? cme(10) : kOk; }

// An extended command: its name ("CSQ") and what follows it ("", "?", "=?", "=1").
Outcome extended(Run& r, const std::string& name, const std::string& rest) {
    const bool plain = rest.empty(), test = rest == "=?", read = rest == "?";
    if (name == "CGMI" || name == "GMI" || name == "CGMM" || name == "GMM" || name == "CGMR" || name == "GMR") {
        if (test) return kOk;
        if (!plain) return kError;
        // The last letter tells maker, model and revision apart for both the long and the short
        // names.
        const char c = name[name.size() - 1];
        r.text(c == 'I' ? kManufacturer : c == 'M' ? kModelName : kRevision);
        return kOk;
    }
    if (name == "CGSN" || name == "GSN") {
        if (test) return kOk;
        if (!plain && rest != "=0") return kError;
        r.text(r.f.imei);
        return kOk;
    }
    if (name == "CPIN") {
        if (test) return kOk;
        // An absent SIM outranks the refusal of a PIN entry. For a bare +CPIN, rest[0] is the
        // terminating null, so it ends in ERROR.
        if (!read) return rest[0] == '=' ? (r.f.sim == "absent" ? cme(10) : cme(3)) : kError;
        if (Outcome o = sim_required(r.f); o.kind != Outcome::Ok) return o;
        r.text(r.f.sim == "pin" ? "+CPIN: SIM PIN" : r.f.sim == "puk" ? "+CPIN: SIM PUK" : "+CPIN: READY");
        return kOk;
    }
    if (name == "CSQ") {
        if (test) {
            r.text("+CSQ: (0-31,99),(0-7,99)");
            return kOk;
        }
        if (!plain) return kError;
        r.text("+CSQ: " + r.f.csq);
        return kOk;
    }
    if (name == "CMEE") {
        if (test) {
            r.text("+CMEE: (0-2)");
            return kOk;
        }
        if (read) {
            r.text("+CMEE: " + std::to_string(r.s->cmee));
            return kOk;
        }
        if (rest == "=" || rest == "=0" || rest == "=1" || rest == "=2" || plain) {
            // Of the forms let in here, =0, =1 and =2 have two characters; a bare +CMEE or an
            // empty value sets 0.
            r.s->cmee = rest.size() == 2 ? rest[1] - '0' : 0;
            return kOk;
        }
        return kError;
    }
    if (name == "EUICC") {  // the SIM's status: 0 ready, 1 absent, 2 locked
        if (test) return kOk;
        if (!read) return kError;
        r.text(std::string("+EUICC: ") + (r.f.sim == "ready" ? "0" : r.f.sim == "absent" ? "1" : "2") + ",1,1");
        return kOk;
    }
    return kError;
}

// A basic command: its letter (with '&' in front for the ampersand set) and number.
Outcome basic(Run& r, const std::string& letter, int n) {
    if (letter == "E" || letter == "V" || letter == "Q") {
        // A missing number arrives as 0, so ATE means ATE0.
        if (n > 1) return kError;
        (letter == "E" ? r.s->echo : letter == "V" ? r.s->verbose : r.s->quiet) = n == 1;
        return kOk;
    }
    // The defaults go in before the final result is worded, so ATZ on a quiet channel answers OK.
    if (letter == "Z" || letter == "&F") {
        if (n != 0) return kError;
        *r.s = kChannelDefaults;
        return kOk;
    }
    if (letter == "I") {
        if (n != 0) return kError;
        // ATI shows just the first line of the revision, cut at its carriage return.
        const std::string revision = kRevision;
        r.text(std::string(kManufacturer) + "\r\n" + kModelName + "\r\nRevision: " + revision.substr(0, revision.find('\r')));
        return kOk;
    }
    // From here on, commands are accepted within their ranges but store nothing.
    if (letter == "X") return n <= 4 ? kOk : kError;
    if (letter == "H") return n == 0 ? kOk : kError;
    if (letter == "&C" || letter == "&D") return n <= (letter == "&C" ? 1 : 2) ? kOk : kError;
    return kError;
}

std::string final_result(const AtSettings& s, const Outcome& o) {
    if (s.quiet) return "";
    // With cmee 0 a CME outcome falls through to plain ERROR; 1 gives the number, as in +CME
    // ERROR: 10, and 2 its text.
    if (o.kind == Outcome::Cme && s.cmee != 0) {
        const std::string t = "+CME ERROR: " + (s.cmee == 1 ? std::to_string(o.cme) : std::string(cme_text(o.cme)));
        return s.verbose ? "\r\n" + t + "\r\n" : t + "\r\n";
    }
    if (o.kind == Outcome::Ok) return s.verbose ? "\r\nOK\r\n" : "0\r";
    return s.verbose ? "\r\nERROR\r\n" : "4\r";
}

bool name_char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '!' || c == '%' || c == '-' || c == '.' || c == '/' || c == ':' || c == '_'; }

}  // namespace

bool is_command_line(const std::string& line) {
    return line.size() >= 2 && toupper(static_cast<unsigned char>(line[0])) == 'A' &&
           toupper(static_cast<unsigned char>(line[1])) == 'T';
}

// A quote left open keeps the rest of the line as typed.
std::string upper_commands(const std::string& line) {
    std::string out = line;
    bool quoted = false;
    for (char& c : out) {
        if (c == '"') quoted = !quoted;
        else if (!quoted) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string at_execute(const std::string& line, AtSettings* settings, const AtFacts& facts) {
    const std::string cmd = upper_commands(line);
    Run r{settings, facts, ""};
    Outcome o = kOk;
    // Skips the AT without looking, so the caller must have checked is_command_line first; a bare
    // AT runs nothing and gives OK.
    size_t i = 2;
    // Settings changed before a failure stay changed: ATE1V5 answers with an error but leaves echo
    // on.
    while (i < cmd.size() && o.kind == Outcome::Ok) {
        const char c = cmd[i];
        if (c == ' ' || c == ';') {
            i++;
        } else if (c == '+') {
            size_t end = ++i;
            while (end < cmd.size() && name_char(cmd[end])) end++;
            // The name stops at = or ?, so +CMEE=1 splits into CMEE and =1.
            const std::string name = cmd.substr(i, end - i);
            // Its parameters run to the next ';' outside a quoted string.
            size_t stop = end;
            for (bool quoted = false; stop < cmd.size() && (quoted || cmd[stop] != ';'); stop++)
                if (cmd[stop] == '"') quoted = !quoted;
            o = name.empty() ? kError : extended(r, name, cmd.substr(end, stop - end));
            i = stop;
        } else if (c == '&' || isalpha(static_cast<unsigned char>(c))) {
            std::string letter(1, c);
            i++;
            if (c == '&') {
                if (i >= cmd.size()) {
                    o = kError;
                    break;
                }
                letter += cmd[i++];
            }
            o = basic(r, letter, number_at(cmd, &i, 0));
        } else {
            o = kError;
        }
    }
    // Information text comes only with success, as the phone's modem gives it.
    return (o.kind == Outcome::Ok ? r.info : "") + final_result(*settings, o);
}

}  // namespace simmodem
