/*
 * Answers a radio's ioctl requests from values kept in the model's state, so power, tuning and the
 * station list carry over from one call to the next. fm_ioctl looks the request up in a table,
 * copies the record in, lets either a configured failure or answer() decide the result, and logs
 * both in the state value "requests". Inside, a failure is a negative errno value; fm_ioctl turns
 * it into -1 with errno at the end. The station list is parsed from text at each use, so a changed
 * list counts from the next lookup.
 */
#include "sim/fm_model.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "sim/model.h"

namespace sim {
namespace {

// A fresh phone hears three stations; the first above the band's start is
// strong enough for the factory test.
const char kDefaultStations[] = "914 -75\n980 -58\n1017 -66\n";

struct Request {
    unsigned long code;
    const char* name;
    size_t in, out;  // record bytes read from and written back to the caller
};

// fm_ioctl copies by these sizes through a 12-byte buffer, so a row with a larger size needs a
// larger buffer there. A row without a case in answer() ends in ENOTTY.
const Request kRequests[] = {
    {kFmPowerUp, "power_up", 6, 0},  {kFmPowerDown, "power_down", 4, 0}, {kFmTune, "tune", 6, 0},
    {kFmSeek, "seek", 8, 8},         {kFmGetRssi, "rssi", 0, 4},         {kFmGetStatus, "status", 0, 12},
};

// The errno a request is set to fail with, 0 when it does not fail.
int failure(const char* name) {
    // White space separates the items: "seek:110" fails a seek with errno 110, while a bare "seek"
    // or a number outside 1 to 4095 gives EIO. The first matching item decides.
    std::string list;
    if (!state_get(kFmModel, "fail", &list)) return 0;
    std::istringstream in(list);
    for (std::string item; in >> item;) {
        const size_t colon = item.find(':');
        if (item.substr(0, colon) != name) continue;
        int err = EIO;
        if (colon != std::string::npos && !parse_int(item.substr(colon + 1), 1, 4095, &err)) err = EIO;
        return err;
    }
    return 0;
}

int append_line(std::string* value, void* ctx) {
    if (!value->empty() && value->back() != '\n') *value += '\n';
    *value += *static_cast<const std::string*>(ctx) + "\n";
    return 0;
}

// The frequency must equal a listed one; anything else is noise, which the status request reports
// as b[0] = 1.
int station_dbm(int freq) {
    for (const FmStation& s : fm_stations())
        if (s.freq == freq) return s.dbm;
    return kFmNoiseDbm;
}

bool in_band(int f) { return f >= kFmLowest && f <= kFmHighest; }

int get16(const unsigned char* p) { return p[0] | p[1] << 8; }
void put16(unsigned char* p, int v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, int v) { memcpy(p, &v, 4); }

// Answers one request on the caller's record; the result (0, a frequency or
// an RSSI) or a negative errno. `fields` gets what the record said.
int answer(const Request& r, unsigned char* b, std::string* fields) {
    const bool powered = state_get_long(kFmModel, "power", 0) == 1;
    const int tuned = static_cast<int>(state_get_long(kFmModel, "freq", kFmLowest));
    switch (r.code) {
    case kFmPowerUp:
    case kFmTune: {
        const int f = get16(b + 4);
        *fields = "freq=" + std::to_string(f);
        if (!in_band(f)) return -EINVAL;
        // Powering up shares this path but needs no power beforehand. Both checks precede the
        // state changes, so a refused request leaves power and frequency as they were.
        if (r.code == kFmTune && !powered) return -EPERM;
        state_set(kFmModel, "power", "1");
        state_set(kFmModel, "freq", std::to_string(f));
        return 0;
    }
    case kFmPowerDown:
        state_set(kFmModel, "power", "0");
        return 0;
    case kFmSeek: {
        const bool up = b[4] != 0;
        const int from = get16(b + 6);
        *fields = std::string(up ? "up" : "down") + " threshold=" + std::to_string(b[5]) + " from=" + std::to_string(from);
        if (!powered) return -EPERM;
        if (!in_band(from)) return -EINVAL;
        int found = -1;
        // Takes the station nearest to `from` in the chosen direction, `from` itself included,
        // without wrapping round the band. With the default list, up from 915 finds 980 and down
        // from 915 finds 914. The threshold byte is logged but filters nothing.
        for (const FmStation& s : fm_stations())
            if ((up ? s.freq >= from : s.freq <= from) && (found < 0 || (up ? s.freq < found : s.freq > found))) found = s.freq;
        if (found < 0) {
            b[0] = 1;
            return -ETIMEDOUT;
        }
        b[0] = 0;
        put16(b + 6, found);
        state_set(kFmModel, "freq", std::to_string(found));
        return found;
    }
    case kFmGetRssi: {
        if (!powered) return -EPERM;
        // The sign is dropped and the unit is a tenth of a dBm: -58 becomes 580.
        const int rssi = -station_dbm(tuned) * 10;
        put32(b, rssi);
        return rssi;
    }
    case kFmGetStatus: {
        if (!powered) return -EPERM;
        const int dbm = station_dbm(tuned);
        memset(b, 0, 12);
        b[0] = dbm == kFmNoiseDbm ? 1 : 0;
        put32(b + 4, -dbm);
        put32(b + 8, tuned);
        return 0;
    }
    }
    return -ENOTTY;
}

}  // namespace

bool fm_parse_stations(const std::vector<std::string>& items, std::vector<FmStation>* out, std::string* bad) {
    out->clear();
    for (const std::string& item : items) {
        // The first colon or space splits the item, so "914:-75" and "914 -75" both parse.
        const size_t sep = item.find_first_of(": ");
        FmStation s{};
        if (sep == std::string::npos || !parse_int(item.substr(0, sep), kFmLowest, kFmHighest, &s.freq) ||
            !parse_int(item.substr(sep + 1), -150, 20, &s.dbm)) {
            *bad = item;
            return false;
        }
        out->push_back(s);
    }
    return true;
}

std::string fm_format_stations(const std::vector<FmStation>& stations) {
    std::string s;
    for (const FmStation& st : stations) s += std::to_string(st.freq) + " " + std::to_string(st.dbm) + "\n";
    return s;
}

std::vector<FmStation> fm_stations() {
    std::string text;
    if (!state_get(kFmModel, "stations", &text)) text = kDefaultStations;
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    std::vector<FmStation> out;
    std::string bad;
    fm_parse_stations(lines, &out, &bad);  // a bad line ends the list there
    return out;
}

int fm_ioctl(const Call&, unsigned long request, void* arg) {
    const Request* r = nullptr;
    for (const Request& x : kRequests)
        if (x.code == request) r = &x;
    if (r == nullptr) {
        char line[48];
        snprintf(line, sizeof line, "request %08lx -> %d", request, -ENOTTY);
        std::string text = line;
        state_update(kFmModel, "requests", append_line, &text);
        errno = ENOTTY;
        return -1;
    }
    if (arg == nullptr) {
        errno = EFAULT;
        return -1;
    }
    unsigned char b[12] = {};
    memcpy(b, arg, r->in);
    // Taken before answer() runs, because a seek overwrites the record in place.
    const std::string in_hex = hex_bytes(b, r->in);
    std::string fields;
    int result;
    if (const int err = failure(r->name)) {
        result = -err;
    } else {
        result = answer(*r, b, &fields);
        // A seek that answer() refuses is still copied back, so the caller sees b[0] = 1 after a
        // timeout. Other failures leave the caller's record untouched.
        if (r->out > 0 && (result >= 0 || r->code == kFmSeek)) memcpy(arg, b, r->out);
    }
    std::string line = std::string(r->name) + (in_hex.empty() ? "" : " " + in_hex);
    if (!fields.empty()) line += " " + fields;
    line += " -> " + std::to_string(result);
    state_update(kFmModel, "requests", append_line, &line);
    if (result < 0) {
        errno = -result;
        return -1;
    }
    return 0;
}

}  // namespace sim
