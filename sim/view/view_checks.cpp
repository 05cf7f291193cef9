/*
 * Holds request text against fixed lists and ranges, and turns what passes into ints or into a
 * devsim argument list. parse_int_in carries the keys, the points, the integer actions and an
 * access point's numbers, while scene segments go through parse_decimal because they allow
 * fractions. check_model_action finds the action by id, splits its command and the given value
 * into words, and checks those words as the action's kind asks. Callers must look at the Refusal
 * before using an output, since argv already holds the command's words when a value is refused.
 */
#include "view_checks.h"

#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace devsim::view {

namespace {

std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, hence the cast through unsigned
    // char.
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

Refusal bad(const std::string& text) { return Refusal{400, text}; }

// Letting only digits, dots and minus signs through keeps out forms strtod would otherwise take:
// exponents, hexadecimal, "inf", "nan" and leading blanks.
bool parse_decimal(const std::string& text, double lo, double hi) {
    if (text.empty() || text.size() > 12) return false;
    for (char c : text)
        if (!isdigit(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old value has to
    // be removed first.
    errno = 0;
    const double v = strtod(text.c_str(), &end);
    // The end test catches what the character test lets pass: "1.2.3" stops at the second dot, and
    // a lone "-" converts nothing.
    return errno == 0 && *end == '\0' && v >= lo && v <= hi;
}

// "up:2", "down:1.5", "30:4" (lying still, turned about X), "glide:70:6".
bool scene_segment(const std::string& s) {
    std::vector<std::string> parts;
    std::istringstream in(s);
    for (std::string p; std::getline(in, p, ':');) parts.push_back(p);
    // "glide:70:6" splits into three parts: an angle within 180 degrees either way, then a
    // duration of 0.02 to 3600.
    if (parts.size() == 3 && parts[0] == "glide") return parse_decimal(parts[1], -180, 180) && parse_decimal(parts[2], 0.02, 3600);
    if (parts.size() != 2 || !parse_decimal(parts[1], 0.02, 3600)) return false;
    // With two parts the second is the duration, already checked. The first is a direction word or
    // an angle, so "glide:6" fails here.
    return parts[0] == "up" || parts[0] == "down" || parse_decimal(parts[0], -180, 180);
}

// "00:11:22:33:44:55,2437,-45,zelkora-line".
bool access_point(const std::string& s) {
    std::vector<std::string> f;
    std::istringstream in(s);
    for (std::string p; std::getline(in, p, ',');) f.push_back(p);
    // 17 characters are six pairs of hex digits and the five colons between them. The length has
    // to be settled before the loop below indexes the text.
    if (f.size() != 4 || f[0].size() != 17) return false;
    for (size_t i = 0; i < 17; i++)
        if (i % 3 == 2 ? f[0][i] != ':' : !isxdigit(static_cast<unsigned char>(f[0][i]))) return false;
    // Only the ranges matter here; the parsed values are dropped, and the text itself is what
    // devsim gets.
    long v;
    if (!parse_int_in(f[1], 2400, 6000, &v) || !parse_int_in(f[2], -120, 0, &v)) return false;
    if (f[3].empty() || f[3].size() > 32) return false;
    for (char c : f[3])
        if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
    return true;
}

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    // The >> operator skips runs of blanks, so an empty or blank text gives no words at all.
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

}  // namespace

std::string new_token() {
    unsigned char bytes[16];
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked for or be interrupted, so it is repeated until
    // all 16 are there.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "";
        got += static_cast<size_t>(n);
    }
    std::string hex;
    char two[3];
    for (unsigned char b : bytes) {
        // Zero padding keeps each byte at two digits (10 becomes "0a"), which fixes the token's
        // length at 32.
        snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

bool token_ok(const std::string& given, const std::string& token) {
    // Equal lengths are required before the loop, which indexes both strings by the token's size.
    if (token.empty() || given.size() != token.size()) return false;
    unsigned char diff = 0;
    // Differences are collected instead of returning at the first one, so the time taken does not
    // tell how many leading characters were right.
    for (size_t i = 0; i < token.size(); i++) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
    return diff == 0;
}

bool host_ok(const std::string& host, int port) {
    const std::string suffix = ":" + std::to_string(port);
    // The <= asks for at least one character before the port, so ":8123" alone is refused before
    // the substr below.
    if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    const std::string name = lower(host.substr(0, host.size() - suffix.size()));
    return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

const std::vector<KeyInfo>& known_keys() {
    static const std::vector<KeyInfo> keys = {
        {115, "volume up", "ArrowUp"},
        {114, "volume down", "ArrowDown"},
        {116, "power", "p"},
        {226, "headset key", "h"},
    };
    return keys;
}

bool parse_int_in(const std::string& text, long lo, long hi, long* out) {
    if (text.empty() || text.size() > 11) return false;
    // A minus counts only as the first character and only with something after it.
    for (size_t i = 0; i < text.size(); i++)
        if (!isdigit(static_cast<unsigned char>(text[i])) && !(i == 0 && text[i] == '-' && text.size() > 1)) return false;
    errno = 0;
    // No end pointer is needed, since the loop has shown that the whole text belongs to the
    // number.
    const long v = strtol(text.c_str(), nullptr, 10);
    // errno catches numbers too large for a 32-bit long. On each refusal *out stays as it was,
    // which lets a caller preset a default.
    if (errno != 0 || v < lo || v > hi) return false;
    *out = v;
    return true;
}

Refusal check_key(const std::string& code, int* out) {
    long v;
    // A malformed number, one out of range and an unknown key all end in the same refusal, which
    // lists the valid keys.
    if (parse_int_in(code, 0, 767, &v))
        for (const KeyInfo& k : known_keys())
            if (k.code == v) return *out = k.code, Refusal{};
    std::string known;
    for (const KeyInfo& k : known_keys()) known += (known.empty() ? "" : ", ") + std::to_string(k.code) + " " + k.label;
    return bad("unknown key \"" + code + "\": the keys are " + known);
}

Refusal check_point(const std::string& x, const std::string& y, int w, int h, int* px, int* py) {
    long vx, vy;
    // Both coordinates are parsed before either output is written, so a refused point changes
    // neither.
    if (!parse_int_in(x, 0, w - 1, &vx) || !parse_int_in(y, 0, h - 1, &vy))
        return bad("point (" + x + ", " + y + ") is off the screen: x is 0.." + std::to_string(w - 1) + ", y 0.." +
                   std::to_string(h - 1));
    *px = static_cast<int>(vx);
    *py = static_cast<int>(vy);
    return {};
}

Refusal check_service(const std::string& name, const std::vector<std::string>& known) {
    for (const std::string& k : known)
        if (k == name) return {};
    return bad("no service \"" + name + "\" in the phone's /init.rc");
}

Refusal check_service_action(const std::string& action) {
    // The server appends the accepted word to "ctl.", so this list decides which control
    // properties a request can set.
    if (action == "start" || action == "stop") return {};
    return bad("a service action is start or stop, not \"" + action + "\"");
}

const std::vector<ModelAction>& model_actions() {
    using A = ModelAction;
    // The ids are what requests name, so they must be unique. The two numbers at the end of a row
    // count only for Integer; the other kinds leave them 0.
    static const std::vector<ModelAction> actions = {
        {"charger-usb", "charger", "USB", "charger usb", A::Fixed, 0, 0},
        {"charger-ac", "charger", "AC", "charger ac", A::Fixed, 0, 0},
        {"charger-none", "charger", "none", "charger none", A::Fixed, 0, 0},
        {"headset-mic", "headset", "plug (mic)", "headset plug mic", A::Fixed, 0, 0},
        {"headset-nomic", "headset", "plug (no mic)", "headset plug nomic", A::Fixed, 0, 0},
        {"headset-unplug", "headset", "unplug", "headset unplug", A::Fixed, 0, 0},
        {"sdcard-insert", "sdcard", "insert", "sdcard insert", A::Fixed, 0, 0},
        {"sdcard-remove", "sdcard", "remove", "sdcard remove", A::Fixed, 0, 0},
        {"thermal-cpu", "thermal", "CPU (m\u00b0C)", "thermal set cpu", A::Integer, -40000, 150000},
        {"thermal-battery", "thermal", "battery (m\u00b0C)", "thermal set battery", A::Integer, -40000, 150000},
        {"tq7710-scene", "tq7710", "scene (up:2 down:2 glide:70:6)", "tq7710 scene", A::Scene, 0, 0},
        {"wifi-aps", "wifi", "access points (BSSID,MHZ,DBM,SSID ... or none)", "wifi aps", A::AccessPoints, 0, 0},
    };
    return actions;
}

Refusal check_model_action(const std::string& id, const std::string& value, std::vector<std::string>* argv) {
    const ModelAction* a = nullptr;
    // The pointer stays valid after the loop because the table is a static that does not change.
    for (const ModelAction& m : model_actions())
        if (id == m.id) a = &m;
    if (a == nullptr) return bad("no device model action \"" + id + "\"");
    *argv = words(a->command);
    const std::vector<std::string> given = words(value);
    switch (a->kind) {
        case ModelAction::Fixed:
            if (!given.empty()) return bad(std::string(a->id) + " takes no value");
            return {};
        case ModelAction::Integer: {
            long v;
            // Exactly one word is wanted, so "62000 1" is refused as well as 999999, which is over
            // the limit of 150000.
            if (given.size() != 1 || !parse_int_in(given[0], a->lo, a->hi, &v))
                return bad(std::string(a->label) + " is an integer " + std::to_string(a->lo) + ".." + std::to_string(a->hi));
            argv->push_back(given[0]);
            return {};
        }
        case ModelAction::Scene:
            if (given.empty() || given.size() > 20) return bad("a scene is 1 to 20 segments");
            for (const std::string& s : given)
                if (!scene_segment(s)) return bad("not a scene segment: \"" + s + "\" (up:S, down:S, DEG:S, glide:DEG:S)");
            break;
        case ModelAction::AccessPoints:
            // "none" skips the per-item check and is appended below like the items of a list.
            if (given.size() == 1 && given[0] == "none") break;
            if (given.empty() || given.size() > 16) return bad("1 to 16 access points, or none");
            for (const std::string& s : given)
                if (!access_point(s)) return bad("not an access point: \"" + s + "\" (BSSID,MHZ,DBM,SSID)");
            break;
    }
    // Only scenes and access points get here. "up:2 glide:70:6" turns {tq7710, scene} into
    // {tq7710, scene, up:2, glide:70:6}, one argument per segment.
    argv->insert(argv->end(), given.begin(), given.end());
    return {};
}

}  // namespace devsim::view
