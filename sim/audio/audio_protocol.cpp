/*
 * Turns the bytes of one pipe read into commands and applies them to a State. split_commands finds
 * the tokens between separators, token_fields cuts each token into fields, and the table of key
 * orders decides which neighbouring fields make one command. apply chooses by the first key what
 * to do; values are looked up by key and checked before the state is written, so a refusal leaves
 * it as it was. No file is touched here: the returned Effect tells the caller to empty or extend
 * the capture file, and tone_bytes makes the bytes for it. Commands build on the state left by
 * earlier ones, so they must be applied in arrival order.
 */
#include "audio_protocol.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace simaudio {
namespace {

// The keys of each command in their order; a command may stop after any of
// them ("out_devices_test=0", the tone form without "filepath", ...).
const char* const kShapes[][6] = {
    {"out_devices_test", "test_stream_route", "samplerate", "channels", "filepath"},
    {"audio_loop_test", "test_in_stream_route", "test_stream_route", "samplerate", "channels"},
    {"test_stream_route", "test_in_stream_route", "skd_test"},
    {"skd_test"},
    {"hostprobe_audiotracktest", "hostprobe_outdevices", "hostprobe_channels", "hostprobe_datasize", "hostprobe_data"},
    {"hostprobe_audiorecordtest", "hostprobe_indevices"},
    {"hostprobe_audiorecordtest", "hostprobe_datasize"},
    {"handleFm"},
    {"connect", "FM_Volume"},
};

// Leading keys whose value 0 is a stop that takes no more keys.
const char* const kStops[] = {"out_devices_test", "audio_loop_test", "skd_test", "hostprobe_audiotracktest",
                              "hostprobe_audiorecordtest"};

bool separator(char c) { return c == ';' || c == '\0' || c == '\n' || c == '\r'; }

bool known_key(const std::string& k) {
    // Rows with fewer than six keys are filled up with null pointers, which must not be compared
    // with a string.
    for (const auto& shape : kShapes)
        for (const char* key : shape)
            if (key != nullptr && k == key) return true;
    return false;
}

struct Span {
    Field field;
    size_t begin, end;  // the field's bytes
    bool bare;          // no "=": a word of its own
};

// The fields of one token [b, e): more than one when a value runs into a key.
void token_fields(const std::string& bytes, size_t b, size_t e, std::vector<Span>* out) {
    while (b < e) {
        const size_t eq = bytes.find('=', b);
        if (eq == std::string::npos || eq >= e) {
            out->push_back({{bytes.substr(b, e - b), ""}, b, e, true});
            return;
        }
        // Without a known key before a second "=", the value runs to the token's end: "x=a=b"
        // gives x the value "a=b".
        size_t end = e;
        const size_t eq2 = bytes.find('=', eq + 1);
        if (eq2 != std::string::npos && eq2 < e) {
            // The longest known key that ends right before the second "=".
            const std::string middle = bytes.substr(eq + 1, eq2 - eq - 1);
            // Cutting from the left tries the longest ending first, so "2hostprobe_channels"
            // yields "hostprobe_channels" and not the known key "channels" at its end. For
            // "skd_test=0hostprobe_audiorecordtest=1" the cut at 1 fits: the value is "0" and the
            // next field starts at "hostprobe_audiorecordtest".
            for (size_t cut = 0; cut < middle.size(); cut++) {
                if (known_key(middle.substr(cut))) {
                    end = eq + 1 + cut;
                    break;
                }
            }
        }
        out->push_back({{bytes.substr(b, eq - b), bytes.substr(eq + 1, end - eq - 1)}, b, end, false});
        // end lies past the "=" just used, so b grows in each round and the loop ends.
        b = end;
    }
}

// True if some row starts with exactly these keys in this order. Values play no part. Two rows
// begin with "hostprobe_audiorecordtest", so a mismatch in one row must not end the search.
bool is_shape_prefix(const std::vector<Field>& fields) {
    for (const auto& shape : kShapes) {
        size_t i = 0;
        while (i < fields.size() && i < 6 && shape[i] != nullptr && fields[i].key == shape[i]) i++;
        if (i == fields.size()) return true;
    }
    return false;
}

// Needs at least one field, since it reads fields[0]; the caller tests for that first.
bool stopped(const std::vector<Field>& fields) {
    for (const char* stop : kStops)
        if (fields[0].key == stop && fields[0].value == "0") return true;
    return false;
}

// The pointer goes into c and lasts only as long as its fields stay unchanged. Null means the key
// is absent, which differs from a key with an empty value.
const std::string* get(const Parsed& c, const char* key) {
    for (const Field& f : c.fields)
        if (f.key == key) return &f.value;
    return nullptr;
}

// A decimal value, or hexadecimal after "0x".
bool number(const std::string* v, long long* out) {
    if (v == nullptr || v->empty()) return false;
    const bool hex = v->size() > 2 && (*v)[0] == '0' && ((*v)[1] == 'x' || (*v)[1] == 'X');
    char* end = nullptr;
    errno = 0;
    const long long n = strtoll(v->c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    // The whole text must be used up, so "12x" fails, and errno catches a number too large for
    // long long. A sign is accepted: "-1" is a number. On failure *out keeps its old value.
    if (errno != 0 || *end != '\0' || end == v->c_str() + (hex ? 2 : 0)) return false;
    *out = n;
    return true;
}

Effect refuse(const std::string& why) {
    Effect e;
    e.ok = false;
    e.why = why;
    return e;
}

// The values of `keys` as numbers, or the first that is missing or no number.
bool numbers(const Parsed& c, std::initializer_list<const char*> keys, long long* out, std::string* bad) {
    // out needs room for as many values as there are keys and is filled in their order. After a
    // failure the values before the bad key are already written, so callers keep them in local
    // arrays until all have passed.
    for (const char* k : keys) {
        if (!number(get(c, k), out++)) {
            *bad = std::string(get(c, k) ? "no number in " : "no ") + k;
            return false;
        }
    }
    return true;
}

// The mask keeps the low 32 bits, so the value fits unsigned long even where that has 32 bits: -1
// becomes "0xffffffff".
std::string hex_route(long long v) {
    char b[24];
    snprintf(b, sizeof b, "0x%lx", static_cast<unsigned long>(v & 0xffffffffLL));
    return b;
}

// Two digits make a byte, so an odd count is refused; an empty text passes as zero bytes. The cast
// matters because isxdigit is undefined for negative char values.
bool hex_text(const std::string& s) {
    for (char ch : s)
        if (!isxdigit(static_cast<unsigned char>(ch))) return false;
    return s.size() % 2 == 0;
}

Effect out_devices(State* s, const Parsed& c, long long on) {
    if (on == 0) {
        s->playback = "off";
        return {};
    }
    long long v[3];
    std::string bad;
    // With on other than 0 or 1, numbers is not called and bad stays empty, which is why the
    // reason is chosen by on again.
    if (on != 1 || !numbers(c, {"test_stream_route", "samplerate", "channels"}, v, &bad))
        return refuse(on != 1 ? "out_devices_test is 0 or 1" : bad);
    // The key's presence alone makes this the file form; without it the same command is the tone
    // form.
    const std::string* path = get(c, "filepath");
    s->playback = std::string(path ? "file" : "tone") + " route=" + std::to_string(v[0]) +
                  " samplerate=" + std::to_string(v[1]) + " channels=" + std::to_string(v[2]) +
                  (path ? " path=" + *path : "");
    return {};
}

Effect audio_loop(State* s, const Parsed& c, long long on) {
    if (on == 0) {
        s->loop = "off";
        return {};
    }
    long long v[4];
    std::string bad;
    if (on != 1 || !numbers(c, {"test_in_stream_route", "test_stream_route", "samplerate", "channels"}, v, &bad))
        return refuse(on != 1 ? "audio_loop_test is 0 or 1" : bad);
    // The input route is shown in hexadecimal and the output route in decimal, whichever way they
    // were sent.
    s->loop = "audio in=" + hex_route(v[0]) + " out=" + std::to_string(v[1]) + " samplerate=" + std::to_string(v[2]) +
              " channels=" + std::to_string(v[3]);
    return {};
}

Effect stream_route(State* s, const Parsed& c) {
    long long v[3];
    std::string bad;
    // One key serves two commands. Alone it sets the FM route; with more fields it starts an skd
    // loop and leaves the FM state untouched. A form that ends before "skd_test" is refused by
    // numbers.
    if (c.fields.size() == 1) {
        if (!numbers(c, {"test_stream_route"}, v, &bad)) return refuse(bad);
        s->fm.route = v[0];
        return {};
    }
    if (!numbers(c, {"test_stream_route", "test_in_stream_route", "skd_test"}, v, &bad)) return refuse(bad);
    if (v[2] != 3) return refuse("skd_test is 3 to start");
    s->loop = "skd in=" + hex_route(v[1]) + " out=" + std::to_string(v[0]);
    return {};
}

Effect host_track(State* s, const Parsed& c, long long on) {
    if (on == 0) {
        s->playback = "off";
        s->host_bytes = 0;
        return {};
    }
    long long v[3];
    std::string bad;
    if (on != 1 || !numbers(c, {"hostprobe_outdevices", "hostprobe_channels"}, v, &bad))
        return refuse(on != 1 ? "hostprobe_audiotracktest is 0 or 1" : bad);
    // Size and data are optional, but only together: either one alone is refused.
    if (get(c, "hostprobe_datasize") != nullptr || get(c, "hostprobe_data") != nullptr) {
        const std::string* data = get(c, "hostprobe_data");
        if (!numbers(c, {"hostprobe_datasize"}, v + 2, &bad)) return refuse(bad);
        // hex_text comes before the division, so an odd digit count cannot be rounded away. "00ff"
        // has 4 digits, thus 2 bytes, and needs hostprobe_datasize=2.
        if (data == nullptr || !hex_text(*data) || static_cast<long long>(data->size() / 2) != v[2])
            return refuse("hostprobe_data is not hostprobe_datasize bytes in hex");
        // The sum grows over repeated commands with 1 until a command with 0 clears it.
        s->host_bytes += v[2];
    }
    s->playback = "host outdevices=" + std::to_string(v[0]) + " channels=" + std::to_string(v[1]) +
                  " bytes=" + std::to_string(s->host_bytes);
    return {};
}

Effect host_record(State* s, const Parsed& c, long long step) {
    long long v;
    std::string bad;
    Effect e;
    // 0 stops, 1 starts and 2 asks for bytes. A negative record_in stands for no recording, so a
    // delivery before a start or after a stop is refused. The count of delivered bytes is raised
    // in apply, not here.
    switch (step) {
    case 0:
        s->record_in = -1;
        return e;
    case 1:
        if (!numbers(c, {"hostprobe_indevices"}, &v, &bad)) return refuse(bad);
        s->record_in = v;
        s->delivered = 0;
        e.capture_restart = true;
        return e;
    case 2:
        if (!numbers(c, {"hostprobe_datasize"}, &v, &bad)) return refuse(bad);
        if (s->record_in < 0) return refuse("no recording to deliver from");
        if (v < 0 || v > kMaxDelivery) return refuse("hostprobe_datasize is 0.." + std::to_string(kMaxDelivery));
        e.capture_bytes = v;
        return e;
    default:
        return refuse("hostprobe_audiorecordtest is 0, 1 or 2");
    }
}

}  // namespace

std::vector<Parsed> split_commands(const std::string& bytes) {
    std::vector<Span> spans;
    for (size_t i = 0; i < bytes.size();) {
        if (separator(bytes[i])) {
            i++;
            continue;
        }
        size_t e = i;
        while (e < bytes.size() && !separator(bytes[e])) e++;
        token_fields(bytes, i, e, &spans);
        i = e;
    }
    std::vector<Parsed> out;
    size_t begin = 0, end = 0;
    // Closes the command collected so far. begin and end must still be those of that command, so
    // the loop flushes before it moves either of them. The ";" is added only if it really follows,
    // so a value cut at a key or followed by padding gets none.
    auto flush = [&](Parsed* p) {
        if (p->fields.empty()) return;
        p->text = bytes.substr(begin, end - begin) + (end < bytes.size() && bytes[end] == ';' ? ";" : "");
        out.push_back(std::move(*p));
        *p = Parsed{};
    };
    Parsed cur;
    bool cur_bare = false;
    for (const Span& s : spans) {
        // A bare word stays alone: the word "connect" must not take a following "FM_Volume=11",
        // though the keys alone would fit. stopped is needed because "out_devices_test=0" and
        // "test_stream_route=4" also fit a row by their keys.
        bool joins = !cur.fields.empty() && !cur_bare && !s.bare && !stopped(cur.fields);
        if (joins) {
            // The field is added on trial, since the check looks at the whole key list, and taken
            // back if no row goes on that way.
            cur.fields.push_back(s.field);
            joins = is_shape_prefix(cur.fields);
            if (!joins) cur.fields.pop_back();
        }
        if (!joins) {
            flush(&cur);
            begin = s.begin;
            cur_bare = s.bare;
            cur.fields.push_back(s.field);
        }
        end = s.end;
    }
    flush(&cur);
    return out;
}

std::string format_fm(const FmState& fm) {
    return std::string("path=") + (fm.path ? "on" : "off") + " route=" + std::to_string(fm.route) +
           " connect=" + std::to_string(fm.connect) + " volume=" + std::to_string(fm.volume);
}

std::string format_record(const State& s) {
    // delivered keeps its count after a stop, but is not shown.
    if (s.record_in < 0) return "off";
    return "in=" + std::to_string(s.record_in) + " delivered=" + std::to_string(s.delivered);
}

Effect apply(State* s, const Parsed& c) {
    if (c.fields.empty()) return refuse("no command");
    const Field& lead = c.fields[0];
    long long v = 0;
    // v stays 0 if the value is no number, and 0 means stop to the handlers, so numeric has to be
    // tested before v is passed on.
    const bool numeric = number(&lead.value, &v);
    auto need_number = [&]() { return refuse("no number in " + lead.key); };
    if (lead.key == "out_devices_test") return numeric ? out_devices(s, c, v) : need_number();
    if (lead.key == "audio_loop_test") return numeric ? audio_loop(s, c, v) : need_number();
    if (lead.key == "test_stream_route") return stream_route(s, c);
    if (lead.key == "skd_test") {
        if (!numeric || v != 0) return refuse("skd_test alone is 0, the stop");
        s->loop = "off";
        return {};
    }
    if (lead.key == "hostprobe_audiotracktest") return numeric ? host_track(s, c, v) : need_number();
    if (lead.key == "hostprobe_audiorecordtest") {
        if (!numeric) return need_number();
        Effect e = host_record(s, c, v);
        // Only a delivery has capture_bytes above 0, so a start or stop adds nothing.
        if (e.ok) s->delivered += e.capture_bytes;
        return e;
    }
    if (lead.key == "handleFm") {
        if (!numeric || (v != 0 && v != 1)) return refuse("handleFm is 0 or 1");
        s->fm.path = v == 1;
        return {};
    }
    if (lead.key == "connect") {
        long long fv[2];
        std::string bad;
        // Both values are read before either is stored, so a bad FM_Volume leaves the old connect
        // value in place.
        if (!numbers(c, {"connect", "FM_Volume"}, fv, &bad)) return refuse(bad);
        s->fm.connect = fv[0];
        s->fm.volume = fv[1];
        return {};
    }
    return refuse("unknown command " + lead.key);
}

// Each byte is worked out from its own offset, so pieces fit together wherever they are cut, even
// inside a sample. at and n must not be negative.
std::string tone_bytes(long long at, long long n) {
    std::string out;
    out.reserve(static_cast<size_t>(n));
    for (long long p = at; p < at + n; p++) {
        // A frame is two channels of two bytes, and both channels carry the same sample. Offset 48
        // is frame 12, a quarter of the 48-frame period: the sample is 8000, or 0x1f40, sent as
        // 0x40 and then 0x1f.
        const long long frame = p / 4;
        const double t = 2 * M_PI * 1000.0 * static_cast<double>(frame % 48) / 48000.0;
        const auto sample = static_cast<int16_t>(std::lround(8000 * std::sin(t)));
        // Going through the unsigned type keeps the bit pattern, so the shift gives the high byte
        // of negative samples too.
        const auto u = static_cast<uint16_t>(sample);
        out.push_back(static_cast<char>(p % 2 == 0 ? u & 0xff : u >> 8));
    }
    return out;
}

}  // namespace simaudio
