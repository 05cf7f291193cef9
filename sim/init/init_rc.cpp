/*
 * Turns the text of two line-based formats into plain values; reading the files and acting on the
 * result is left to the callers. Both parsers split a line into words, pass over blank lines and
 * those starting with #, and gather at most one complaint per line in `why`, which is logged at
 * the end of the pass. parse_init_rc also carries a pointer to the service being defined, so that
 * option lines know where they belong.
 */
#include "init_rc.h"

#include <android/log.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace siminit {
namespace {

const char kTag[] = "init";

struct Account {
    const char* name;
    unsigned id;
};
// The only names accepted for USER and GROUP; a plain number is not looked up as an id.
const Account kAccounts[] = {
    {"root", 0},     {"system", 1000}, {"radio", 1001}, {"bluetooth", 1002}, {"graphics", 1003},
    {"input", 1004}, {"audio", 1005},  {"camera", 1006}, {"log", 1007},     {"wifi", 1010},
    {"media", 1013}, {"gps", 1021},    {"shell", 2000},
};

// Shared by services and sockets. It admits no '/', so a socket name stays a single component when
// init appends it to the socket directory.
bool legal_service_name(const std::string& n) {
    if (n.empty() || n.size() > 16) return false;
    for (char c : n)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
    return true;
}

// `w` still includes the word "socket", hence 4 to 6 words. On false, `*s` may be half filled and
// is to be dropped.
bool parse_socket(const std::vector<std::string>& w, SocketSpec* s, std::string* why) {
    if (w.size() < 4 || w.size() > 6) {
        *why = "socket needs NAME TYPE MODE [USER [GROUP]]";
        return false;
    }
    s->name = w[1];
    if (!legal_service_name(s->name)) {
        *why = "bad socket name '" + s->name + "'";
        return false;
    }
    if (w[2] == "stream")
        s->type = SOCK_STREAM;
    else if (w[2] == "dgram")
        s->type = SOCK_DGRAM;
    else if (w[2] == "seqpacket")
        s->type = SOCK_SEQPACKET;
    else {
        *why = "unknown socket type '" + w[2] + "'";
        return false;
    }
    char* end = nullptr;
    // "660" gives 432, the octal value. In "689" the parse stops at the 8, so `end` is not at the
    // terminator and the mode is refused.
    long mode = strtol(w[3].c_str(), &end, 8);
    if (*end != '\0' || w[3].empty() || mode < 0 || mode > 07777) {
        *why = "bad socket mode '" + w[3] + "'";
        return false;
    }
    s->mode = static_cast<mode_t>(mode);
    unsigned id = 0;
    // Without USER or GROUP the ids keep their default of 0, which is root.
    if (w.size() > 4) {
        if (!account_id(w[4], &id)) {
            *why = "unknown user '" + w[4] + "'";
            return false;
        }
        s->uid = id;
    }
    if (w.size() > 5) {
        if (!account_id(w[5], &id)) {
            *why = "unknown group '" + w[5] + "'";
            return false;
        }
        s->gid = id;
    }
    return true;
}

bool legal_env_name(const std::string& n) {
    if (n.empty() || isdigit(static_cast<unsigned char>(n[0]))) return false;
    for (char c : n)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

// The blank-separated words of a line.
std::vector<std::string> words_of(const std::string& line) {
    // Quotes have no meaning here, so neither an argument nor a value can contain a blank.
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    return w;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_environ_rc(const std::string& text, const char* file_name) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(text);
    std::string line;
    for (int line_no = 1; std::getline(in, line); line_no++) {
        const std::vector<std::string> w = words_of(line);
        // A word is never empty, so looking at its first character is within bounds; the same
        // holds for w[2][0] in parse_init_rc.
        if (w.empty() || w[0][0] == '#') continue;
        std::string why;
        if (w[0] != "export")
            why = "unknown command '" + w[0] + "'";
        else if (w.size() != 3)
            why = "export needs NAME VALUE";
        else if (!legal_env_name(w[1]))
            why = "bad variable name '" + w[1] + "'";
        else
            out.emplace_back(w[1], w[2]);
        if (!why.empty()) __android_log_print(ANDROID_LOG_ERROR, kTag, "%s:%d: %s: line skipped", file_name, line_no, why.c_str());
    }
    return out;
}

// `*id` is written only when the name is found.
bool account_id(const std::string& name, unsigned* id) {
    for (const Account& a : kAccounts) {
        if (name == a.name) {
            *id = a.id;
            return true;
        }
    }
    return false;
}

std::vector<ServiceSpec> parse_init_rc(const std::string& text, const char* file_name) {
    std::vector<ServiceSpec> services;
    // The service that option lines apply to; null before the first service and after a refused
    // one.
    ServiceSpec* current = nullptr;
    std::istringstream in(text);
    std::string line;
    for (int line_no = 1; std::getline(in, line); line_no++) {
        const std::vector<std::string> w = words_of(line);
        if (w.empty() || w[0][0] == '#') continue;

        std::string why;
        if (w[0] == "service") {
            // Cleared first, so that the options below a refused service line are reported as
            // outside a service and do not land on the service before it.
            current = nullptr;
            if (w.size() < 3) {
                why = "service needs NAME PATH";
            } else if (!legal_service_name(w[1])) {
                why = "bad service name '" + w[1] + "'";
            } else if (w[2][0] != '/') {
                why = "the program of service '" + w[1] + "' must be an absolute path";
            } else {
                bool dup = false;
                for (const ServiceSpec& s : services) dup = dup || s.name == w[1];
                if (dup) {
                    why = "service '" + w[1] + "' is defined twice";
                } else {
                    // "service logd /system/bin/logd -v" gives argv {"/system/bin/logd", "-v"}.
                    services.push_back(ServiceSpec{w[1], {w.begin() + 2, w.end()}, false, false, {}});
                    // push_back may move the elements, so the pointer is taken anew after each
                    // one.
                    current = &services.back();
                }
            }
        } else if (current == nullptr) {
            why = "'" + w[0] + "' outside a service";
        } else if (w[0] == "oneshot" && w.size() == 1) {
            current->oneshot = true;
        } else if (w[0] == "disabled" && w.size() == 1) {
            current->disabled = true;
        } else if (w[0] == "socket") {
            SocketSpec s;
            // A bad socket line costs only that socket; `current` stays, so later options still
            // reach the service.
            if (parse_socket(w, &s, &why)) current->sockets.push_back(s);
        } else {
            why = "unknown option '" + w[0] + "'";
        }
        if (!why.empty()) __android_log_print(ANDROID_LOG_ERROR, kTag, "%s:%d: %s: line skipped", file_name, line_no, why.c_str());
    }
    return services;
}

}  // namespace siminit
