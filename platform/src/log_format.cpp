// Log record lines of the store and the output formats of logcat.
#include <android/log.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform_host/host.h"

namespace platform_host {

// Converts log records to store lines and back, and lays them out for display. For the store,
// format_log_record_line and parse_log_record rely on the two escape functions to keep raw tabs
// and newlines out of tag and message, so a raw tab can divide the two and a raw newline can end
// the record. For display, format_log_record builds one prefix and repeats it on each line of the
// message, in a layout that parse_log_format finds by name.
std::string escape_field(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out;
}

// Undoes escape_field and rejects whatever that could not have written. `out` is cleared first, so
// it must not be the same string as `s`; after a failure it holds the part decoded so far.
bool unescape_field(const std::string& s, std::string* out) {
    out->clear();
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\n' || s[i] == '\t') return false;  // these only travel escaped
        if (s[i] != '\\') {
            *out += s[i];
            continue;
        }
        // Steps on to the character after the backslash; a backslash at the very end has none.
        if (++i == s.size()) return false;
        switch (s[i]) {
            case '\\': *out += '\\'; break;
            case 'n': *out += '\n'; break;
            case 't': *out += '\t'; break;
            default: return false;
        }
    }
    return true;
}

// "<sec>.<nsec> <pid> <tid> <prio> <tag>\t<message>"
std::string format_log_record_line(const LogRecord& rec) {
    char head[96];
    // Nanoseconds are padded to nine digits so they read as a decimal fraction: 5000000 becomes
    // "005000000".
    snprintf(head, sizeof head, "%lld.%09ld %d %d %d ", rec.sec, rec.nsec, rec.pid, rec.tid, rec.prio);
    return head + escape_field(rec.tag) + "\t" + escape_field(rec.msg) + "\n";
}

namespace {

// Reads one number and moves `p` past its stop character: "12.345 " with stop '.' gives 12 and
// leaves `p` at "345 ". On failure `p` stays where it was.
bool parse_long_long(const char*& p, char stop, long long* v) {
    // strtoll would also skip leading blanks and take a plus sign; this check demands a digit, or
    // a minus followed by one.
    if (*p < '0' || *p > '9') {
        if (*p != '-' || p[1] < '0' || p[1] > '9') return false;
    }
    char* end = nullptr;
    // strtoll reports overflow through errno but does not reset it on success, so an old error
    // would look like a new one.
    errno = 0;
    *v = strtoll(p, &end, 10);
    if (errno != 0 || *end != stop) return false;
    p = end + 1;
    return true;
}

}  // namespace

bool parse_log_record(const std::string& line_in, LogRecord* rec) {
    std::string line = line_in;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    // The C string functions below would stop at a NUL and silently lose the rest of the line.
    if (line.find('\0') != std::string::npos) return false;
    const char* p = line.c_str();
    long long sec, nsec, pid, tid, prio;
    if (!parse_long_long(p, '.', &sec) || sec < 0) return false;
    if (!parse_long_long(p, ' ', &nsec) || nsec < 0 || nsec > 999999999) return false;
    if (!parse_long_long(p, ' ', &pid) || !parse_long_long(p, ' ', &tid) || !parse_long_long(p, ' ', &prio))
        return false;
    // Checked while still long long, before the casts to int could change the values.
    if (pid < 0 || pid > INT32_MAX || tid < 0 || tid > INT32_MAX || prio < 0 || prio > ANDROID_LOG_SILENT)
        return false;
    // A tag may hold spaces, so the tab ends it. A second raw tab would land in the message, where
    // unescape_field rejects it.
    const char* tab = strchr(p, '\t');
    if (tab == nullptr) return false;
    // Filled on the side, so `*rec` is unchanged when the tag or message turns out malformed.
    LogRecord r;
    if (!unescape_field(std::string(p, tab), &r.tag) || !unescape_field(std::string(tab + 1), &r.msg)) return false;
    r.sec = sec;
    r.nsec = static_cast<long>(nsec);
    r.pid = static_cast<int>(pid);
    r.tid = static_cast<int>(tid);
    r.prio = static_cast<int>(prio);
    *rec = std::move(r);
    return true;
}

char priority_letter(int prio) {
    // Indexed by the priority's number: ANDROID_LOG_ERROR is 6 and gives 'E'.
    static const char letters[] = "??VDIWEFS";
    return (prio >= 0 && prio <= ANDROID_LOG_SILENT) ? letters[prio] : '?';
}

namespace {

struct FormatName {
    const char* name;
    LogFormat fmt;
};
const FormatName kFormats[] = {
    {"brief", LogFormat::Brief}, {"process", LogFormat::Process}, {"tag", LogFormat::Tag},
    {"raw", LogFormat::Raw},     {"time", LogFormat::Time},       {"threadtime", LogFormat::ThreadTime},
};

void format_prefix(const LogRecord& rec, LogFormat fmt, char* buf, size_t len) {
    char when[32] = "";
    if (fmt == LogFormat::Time || fmt == LogFormat::ThreadTime) {
        time_t t = static_cast<time_t>(rec.sec);
        struct tm tm{};
        // localtime_r fails when the year does not fit; the zeroed time still gives strftime
        // something defined to print.
        if (localtime_r(&t, &tm) == nullptr) tm = {};
        strftime(when, sizeof when, "%m-%d %H:%M:%S", &tm);
    }
    const char letter = priority_letter(rec.prio);
    const char* tag = rec.tag.c_str();
    // Cut, not rounded, so 999999999 ns gives 999 and the field keeps its three digits.
    const long ms = rec.nsec / 1000000;
    switch (fmt) {
        // Tags shorter than eight characters are padded to line up; longer ones are not shortened
        // to eight.
        case LogFormat::Brief: snprintf(buf, len, "%c/%-8s(%5d): ", letter, tag, rec.pid); break;
        case LogFormat::Process: snprintf(buf, len, "%c(%5d) ", letter, rec.pid); break;
        case LogFormat::Tag: snprintf(buf, len, "%c/%-8s: ", letter, tag); break;
        case LogFormat::Raw: buf[0] = '\0'; break;
        case LogFormat::Time: snprintf(buf, len, "%s.%03ld %c/%-8s(%5d): ", when, ms, letter, tag, rec.pid); break;
        case LogFormat::ThreadTime:
            snprintf(buf, len, "%s.%03ld %5d %5d %c %-8s: ", when, ms, rec.pid, rec.tid, letter, tag);
            break;
    }
}

}  // namespace

bool parse_log_format(const char* name, LogFormat* fmt) {
    for (const FormatName& f : kFormats) {
        if (strcmp(f.name, name) == 0) {
            *fmt = f.fmt;
            return true;
        }
    }
    return false;
}

// Appends to `out` without clearing it, so a caller can collect several records in one string.
void format_log_record(const LogRecord& rec, LogFormat fmt, std::string& out) {
    char prefix[512];
    format_prefix(rec, fmt, prefix, sizeof prefix);
    std::string suffix = "\n";
    if (fmt == LogFormat::Process) suffix = "  (" + rec.tag + ")\n";

    // One output line per message line; a message's final newline adds no empty line.
    std::string msg = rec.msg;
    if (!msg.empty() && msg.back() == '\n') msg.pop_back();
    size_t start = 0;
    // "a\nb\n" gives two output lines, and an empty message still gives one, with prefix and
    // suffix alone.
    for (;;) {
        size_t nl = msg.find('\n', start);
        out += prefix;
        out.append(msg, start, nl == std::string::npos ? std::string::npos : nl - start);
        out += suffix;
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
}

}  // namespace platform_host
