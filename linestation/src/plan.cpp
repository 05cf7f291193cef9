/*
 * Reads a TOML test plan into checked steps, and judges a step's answer against what that step
 * expects. load_plan reads the file and hands its text to parse_plan, which picks one plan and
 * passes it down through read_plan, read_step and read_range. These readers share one convention:
 * false means `error` holds a message with its place in the source, and a missing optional key
 * leaves the default in the target. The first problem ends the reading, so a plan is usable only
 * after a 0 return. meets relies on the limits checked here, above all the size of a measured
 * value.
 */
#include "plan.h"

#include <toml++/toml.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

#include "common/file_util.h"

namespace linestation {
namespace {

std::string at_line(const std::string& source, const toml::node& n) {
    return source + ":" + std::to_string(n.source().begin.line);
}

// One value of a table, checked for its type; false with `error` set when it
// is there but of another kind.
bool get_int(const toml::table& t, const char* key, int64_t lo, int64_t hi, int64_t* out, bool* found,
             const std::string& source, std::string* error) {
    // A missing key is no error: `found` turns false and `out` keeps what it held, so callers can
    // load a default first and read the key over it.
    const toml::node* n = t.get(key);
    *found = n != nullptr;
    if (n == nullptr) return true;
    const auto v = n->value<int64_t>();
    // is_integer is needed beside the value, because toml++ also converts a float such as 3.0 to
    // an integer, and the plan should hold a real integer there. Both bounds are inclusive.
    if (!n->is_integer() || !v || *v < lo || *v > hi) {
        *error = at_line(source, *n) + ": " + key + " must be an integer in " + std::to_string(lo) + ".." +
                 std::to_string(hi);
        return false;
    }
    *out = *v;
    return true;
}

bool get_string(const toml::table& t, const char* key, std::string* out, const std::string& source,
                std::string* error) {
    const toml::node* n = t.get(key);
    // Missing and empty strings look the same to the caller unless it asks the table itself, as
    // get_hex does.
    if (n == nullptr) return true;
    if (!n->is_string()) {
        *error = at_line(source, *n) + ": " + key + " must be a string";
        return false;
    }
    *out = *n->value<std::string>();
    return true;
}

bool get_hex(const toml::table& t, const char* key, std::string* out, const std::string& source, std::string* error) {
    std::string text;
    if (!get_string(t, key, &text, source, error)) return false;
    // Must come before the parsing: parse_hex_bytes accepts the empty text and clears `out`, so a
    // missing key would otherwise wipe the caller's default.
    if (t.get(key) == nullptr) return true;
    if (!parse_hex_bytes(text, out)) {
        *error = at_line(source, *t.get(key)) + ": " + key + " must be bytes in hex (\"00\", \"0x5201\", \"52 01\")";
        return false;
    }
    return true;
}

bool get_bool(const toml::table& t, const char* key, bool* out, const std::string& source, std::string* error) {
    const toml::node* n = t.get(key);
    if (n == nullptr) return true;
    if (!n->is_boolean()) {
        *error = at_line(source, *n) + ": " + key + " must be true or false";
        return false;
    }
    *out = *n->value<bool>();
    return true;
}

// Refuses keys the format does not know: a misspelt expectation would
// otherwise pass every phone.
bool only_keys(const toml::table& t, const std::set<std::string>& known, const std::string& what,
               const std::string& source, std::string* error) {
    // Stops at the first unknown key and reports the line of its value.
    for (const auto& [k, v] : t) {
        if (known.count(std::string(k.str())) == 0) {
            *error = at_line(source, v) + ": unknown key \"" + std::string(k.str()) + "\" in " + what;
            return false;
        }
    }
    return true;
}

bool read_range(const toml::node& n, Expect* e, const std::string& source, std::string* error) {
    const toml::table* t = n.as_table();
    if (t == nullptr) {
        *error = at_line(source, n) + ": range must be a table {offset, size, min, max, signed}";
        return false;
    }
    if (!only_keys(*t, {"offset", "size", "min", "max", "signed"}, "range", source, error)) return false;
    int64_t v = 0;
    bool found = false;
    // Offset and size may be left out and then keep the defaults of Expect, 0 and 1. Eight bytes
    // is the most that meets can gather in its 64-bit integer, and an offset of 2047 plus a size
    // of 8 stays far inside an int.
    if (!get_int(*t, "offset", 0, 2047, &v, &found, source, error)) return false;
    if (found) e->range_offset = static_cast<int>(v);
    if (!get_int(*t, "size", 1, 8, &v, &found, source, error)) return false;
    if (found) e->range_size = static_cast<int>(v);
    bool has_min = false, has_max = false;
    if (!get_int(*t, "min", INT64_MIN, INT64_MAX, &e->range_min, &has_min, source, error)) return false;
    if (!get_int(*t, "max", INT64_MIN, INT64_MAX, &e->range_max, &has_max, source, error)) return false;
    if (!get_bool(*t, "signed", &e->range_signed, source, error)) return false;
    // Both ends are required here, unlike result_min and result_max, where one is enough. Equal
    // ends are allowed and ask for one exact value.
    if (!has_min || !has_max || e->range_min > e->range_max) {
        *error = at_line(source, n) + ": range needs min <= max";
        return false;
    }
    // Set last, so meets looks at the range fields only after all of them have been checked.
    e->has_range = true;
    return true;
}

bool read_step(const toml::table& t, Step* s, const std::string& source, std::string* error) {
    static const std::set<std::string> kKeys = {"name", "cmd", "sub", "payload", "result", "result_min",
                                                "result_max", "bytes", "mask", "text", "range",
                                                "timeout_ms", "on_fail", "serial"};
    // A missing key has no node and so no line of its own; errors about one point to the start of
    // the step through `where`.
    s->line = static_cast<int>(t.source().begin.line);
    const std::string where = source + ":" + std::to_string(s->line);
    if (!only_keys(t, kKeys, "a step", source, error)) return false;
    if (!get_string(t, "name", &s->name, source, error)) return false;
    if (s->name.empty()) {
        *error = where + ": a step needs a name";
        return false;
    }
    int64_t v = 0;
    bool found = false;
    if (!get_int(t, "cmd", 0, 255, &v, &found, source, error)) return false;
    if (!found) {
        *error = where + ": step \"" + s->name + "\" needs cmd (0..255)";
        return false;
    }
    s->cmd = static_cast<int>(v);
    if (!get_int(t, "sub", 0, 255, &v, &found, source, error)) return false;
    // The sub-command is the first payload byte, so it has to be stored before the payload is
    // appended: sub = 1 with payload "52 01" gives the bytes 01 52 01.
    if (found) s->payload.push_back(static_cast<char>(v));
    std::string payload;
    if (!get_hex(t, "payload", &payload, source, error)) return false;
    s->payload += payload;
    // Eight bytes of the 2048 are set aside, which leaves at most 2040 for the sub-command and the
    // payload together.
    if (s->payload.size() + 8 > 2048) {
        *error = where + ": step \"" + s->name + "\": the request is longer than hostprobe reads (2048 bytes)";
        return false;
    }
    Expect& e = s->expect;
    if (!get_int(t, "result", INT32_MIN, INT32_MAX, &v, &e.has_result, source, error)) return false;
    // Without the key, `v` still holds an earlier key's value; result therefore means something
    // only while has_result is true.
    e.result = static_cast<int32_t>(v);
    bool has_min = false, has_max = false;
    // The widest limits go in before the keys are read, so giving one end leaves the other open:
    // result_min = 0 alone accepts 0..2147483647.
    e.result_min = INT32_MIN;
    e.result_max = INT32_MAX;
    if (!get_int(t, "result_min", INT32_MIN, INT32_MAX, &e.result_min, &has_min, source, error)) return false;
    if (!get_int(t, "result_max", INT32_MIN, INT32_MAX, &e.result_max, &has_max, source, error)) return false;
    e.has_result_range = has_min || has_max;
    if (!get_hex(t, "bytes", &e.bytes, source, error) || !get_hex(t, "mask", &e.mask, source, error)) return false;
    // This also refuses a mask without bytes, as the sizes then differ. meets depends on it when
    // it indexes the mask with the positions of bytes.
    if (!e.mask.empty() && e.mask.size() != e.bytes.size()) {
        *error = at_line(source, *t.get("mask")) + ": mask must have as many bytes as bytes";
        return false;
    }
    if (!get_string(t, "text", &e.text, source, error)) return false;
    if (const toml::node* r = t.get("range"); r != nullptr && !read_range(*r, &e, source, error)) return false;
    if (!get_int(t, "timeout_ms", 1, 3600 * 1000, &v, &found, source, error)) return false;
    if (found) s->timeout_ms = static_cast<int>(v);
    std::string on_fail = "stop";
    if (!get_string(t, "on_fail", &on_fail, source, error)) return false;
    // Another value can only have come from the key, since the default is "stop"; that is why the
    // node can be dereferenced for its line.
    if (on_fail != "stop" && on_fail != "continue") {
        *error = at_line(source, *t.get("on_fail")) + ": on_fail is \"stop\" or \"continue\"";
        return false;
    }
    s->stop_on_fail = on_fail == "stop";
    return get_bool(t, "serial", &s->serial, source, error);
}

bool read_plan(const std::string& name, const toml::table& t, Plan* plan, const std::string& source,
               std::string* error) {
    plan->name = name;
    if (!only_keys(t, {"stage", "steps"}, "plan \"" + name + "\"", source, error)) return false;
    if (!get_string(t, "stage", &plan->stage, source, error)) return false;
    const toml::node* steps = t.get("steps");
    const toml::array* a = steps != nullptr ? steps->as_array() : nullptr;
    // Covers a missing key, a value that is not an array and an empty array; a plan without steps
    // would otherwise pass every phone.
    if (a == nullptr || a->empty()) {
        *error = source + ":" + std::to_string(t.source().begin.line) + ": plan \"" + name +
                 "\" needs steps ([[plans." + name + ".steps]])";
        return false;
    }
    // Steps keep the order of the file. On an error the plan keeps the steps read before it.
    for (const toml::node& n : *a) {
        const toml::table* st = n.as_table();
        if (st == nullptr) {
            *error = at_line(source, n) + ": a step is a table";
            return false;
        }
        Step s;
        if (!read_step(*st, &s, source, error)) return false;
        plan->steps.push_back(std::move(s));
    }
    return true;
}

}  // namespace

bool parse_hex_bytes(const std::string& text, std::string* out) {
    std::string digits;
    size_t i = 0;
    while (i < text.size()) {
        // Spaces and colons are dropped wherever they stand and do not end a byte: "5 2" is the
        // single byte 0x52.
        if (text[i] == ' ' || text[i] == ':') {
            i++;
        } else if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0) {
            i += 2;
        } else if (isxdigit(static_cast<unsigned char>(text[i]))) {
            digits += text[i++];
        } else {
            return false;
        }
    }
    // Whole bytes only: "0x5201" leaves the digits 5201 and gives 0x52, 0x01, while "520" is
    // refused. `out` is untouched on failure, and empty text succeeds with no bytes.
    if (digits.size() % 2 != 0) return false;
    out->clear();
    for (size_t k = 0; k < digits.size(); k += 2)
        out->push_back(static_cast<char>(strtol(digits.substr(k, 2).c_str(), nullptr, 16)));
    return true;
}

std::string hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (char c : bytes) {
        // The cast keeps bytes from 0x80 up from turning into negative indexes where char is
        // signed.
        s += kDigits[static_cast<unsigned char>(c) >> 4];
        s += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return s;
}

int parse_plan(const std::string& text, const std::string& source, const std::string& name, Plan* plan,
               std::string* error) {
    *plan = Plan{};
    // The plan is reset first, so nothing of an earlier one survives, even when parsing fails.
    toml::table doc;
    try {
        doc = toml::parse(text, source);
    } catch (const toml::parse_error& e) {
        *error = source + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
        return -1;
    }
    if (!only_keys(doc, {"plans"}, "the file (plans go in [plans.NAME])", source, error)) return -1;
    const toml::table* plans = doc["plans"].as_table();
    if (plans == nullptr || plans->empty()) {
        *error = source + ": no plans ([plans.NAME] tables)";
        return -1;
    }
    const toml::table* chosen = nullptr;
    std::string chosen_name = name;
    if (name.empty()) {
        // An empty name is accepted only when there is no choice to make; otherwise the error
        // lists the names to pick from.
        if (plans->size() != 1) {
            std::string names;
            for (const auto& [k, v] : *plans) names += (names.empty() ? "" : ", ") + std::string(k.str());
            *error = source + ": it holds several plans (" + names + "): name one";
            return -1;
        }
        chosen_name = std::string(plans->begin()->first.str());
        chosen = plans->begin()->second.as_table();
    } else {
        chosen = (*plans)[name].as_table();
    }
    // Reached with null both when the name is absent and when its entry is something other than a
    // table.
    if (chosen == nullptr) {
        *error = source + ": no plan named \"" + chosen_name + "\"";
        return -1;
    }
    return read_plan(chosen_name, *chosen, plan, source, error) ? 0 : -1;
}

int load_plan(const std::string& path, const std::string& name, Plan* plan, std::string* error) {
    std::string text;
    if (!read_file(path.c_str(), &text)) {
        *error = path + ": cannot read: " + strerror(errno);
        return -1;
    }
    return parse_plan(text, path, name, plan, error);
}

// The checks run from the result word to the measured value, and the first that fails fills `why`
// and ends the test. `why` is not touched on success, and an Expect with nothing set accepts every
// answer.
bool meets(const Expect& e, int32_t result, const std::string& data, std::string* why) {
    char buf[160];
    if (e.has_result && result != e.result) {
        snprintf(buf, sizeof buf, "result %d, expected %d", result, e.result);
        *why = buf;
        return false;
    }
    if (e.has_result_range && (result < e.result_min || result > e.result_max)) {
        snprintf(buf, sizeof buf, "result %d, expected %lld..%lld", result, static_cast<long long>(e.result_min),
                 static_cast<long long>(e.result_max));
        *why = buf;
        return false;
    }
    if (!e.bytes.empty()) {
        // The answer may be longer than `bytes` but not shorter; `ok` also guards the loop from
        // reading past a short answer.
        bool ok = data.size() >= e.bytes.size();
        for (size_t i = 0; ok && i < e.bytes.size(); i++) {
            const unsigned m = e.mask.empty() ? 0xffu : static_cast<unsigned char>(e.mask[i]);
            // XOR leaves the differing bits and the mask keeps those that count: with bytes 50 and
            // mask f0, an answer of 5a differs by 0a, which the mask clears, so it matches.
            ok = ((static_cast<unsigned char>(data[i]) ^ static_cast<unsigned char>(e.bytes[i])) & m) == 0;
        }
        if (!ok) {
            *why = "answer " + hex(data) + ", expected " + hex(e.bytes) + (e.mask.empty() ? "" : " under mask " + hex(e.mask));
            return false;
        }
    }
    if (!e.text.empty() && data.find(e.text) == std::string::npos) {
        *why = "answer without \"" + e.text + "\"";
        return false;
    }
    if (e.has_range) {
        const size_t end = static_cast<size_t>(e.range_offset + e.range_size);
        if (data.size() < end) {
            snprintf(buf, sizeof buf, "answer of %zu bytes, the measured value needs %zu", data.size(), end);
            *why = buf;
            return false;
        }
        // Starting from the last byte puts the first one lowest: 34 12 becomes 0x1234.
        uint64_t u = 0;
        for (int i = e.range_size - 1; i >= 0; i--)
            u = u << 8 | static_cast<unsigned char>(data[static_cast<size_t>(e.range_offset + i)]);
        int64_t v = static_cast<int64_t>(u);
        // Extends the sign of a shorter value: fe ff in two bytes is 0xfffe, its bit 15 is set,
        // and filling the bits above gives -2. Size 8 is left out because shifting by 64 is
        // undefined, and the cast above already gives its sign.
        if (e.range_signed && e.range_size < 8 && (u >> (8 * e.range_size - 1)) != 0)
            v = static_cast<int64_t>(u | ~((uint64_t{1} << (8 * e.range_size)) - 1));
        // An unsigned value above INT64_MAX would look negative after the cast and fall under the
        // minimum, so it is held at INT64_MAX.
        if (!e.range_signed && e.range_size == 8 && v < 0) v = INT64_MAX;  // beyond any max given
        if (v < e.range_min || v > e.range_max) {
            snprintf(buf, sizeof buf, "measured %lld, expected %lld..%lld", static_cast<long long>(v),
                     static_cast<long long>(e.range_min), static_cast<long long>(e.range_max));
            *why = buf;
            return false;
        }
    }
    return true;
}

}  // namespace linestation
