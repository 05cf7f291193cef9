/*
 * Turns the stored runs and steps of a time range into a summary, as text or HTML, and into full
 * exports as CSV or JUnit XML. build_report fills a Report with four queries, and print_report and
 * html_report only format it, so both show the same figures. The two exports skip Report and share
 * one row query whose column order they depend on. The queries join the same range condition and
 * take its two parameters from range_params. Times are stored as milliseconds since the epoch and
 * durations as microseconds, and they are converted on the way out.
 */
#include "report.h"

#include <time.h>

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <map>


namespace linestation {
namespace {

// The start is included and the end is not, so adjoining ranges never count a run twice. The text
// needs the runs table under the alias r, and its outer spaces let it stand between WHERE and the
// next clause.
const char kRange[] = " r.started_ms >= ? AND r.started_ms < ? ";

// The order must match the two question marks of kRange.
std::vector<Param> range_params(const TimeRange& t) { return {Param::of(t.since_ms), Param::of(t.until_ms)}; }

// An empty field counts as 0, as does text that does not start with a number.
int64_t to_i(const std::string& s) { return s.empty() ? 0 : std::strtoll(s.c_str(), nullptr, 10); }
double to_d(const std::string& s) { return s.empty() ? 0 : std::strtod(s.c_str(), nullptr); }

std::string utc(int64_t ms) {
    // The fraction of a second is dropped, and gmtime_r keeps the result independent of the host's
    // time zone.
    const time_t t = static_cast<time_t>(ms / 1000);
    tm tmv;
    gmtime_r(&t, &tmv);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmv);
    return buf;
}

std::string range_text(const TimeRange& r) {
    // 0 and INT64_MAX stand for open ends and are put in words rather than printed as dates.
    return (r.since_ms == 0 ? std::string("the beginning") : utc(r.since_ms)) + " to " +
           (r.until_ms == INT64_MAX ? std::string("now") : utc(r.until_ms)) + " (UTC)";
}

// A group without runs gives 0 rather than a division by zero; 19 of 20 gives 95.0.
double pct(int64_t part, int64_t whole) { return whole == 0 ? 0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole); }

// A label that fits left of the bars (about 24 characters of 13 px text).
std::string short_label(const std::string& s) { return s.size() <= 24 ? s : s.substr(0, 22) + ".."; }

// A horizontal bar chart: one bar per label, its value's text beside it.
std::string svg_bars(const std::string& title, const std::vector<std::pair<std::string, double>>& bars, double max,
                     const char* unit) {
    // Labels end left of x = 180, bars take up to 360 px after that, and 90 px remain for the
    // value's text. The height grows by 22 px a bar: three bars need 28 + 66 + 8 = 102.
    const int row = 22, label_w = 180, bar_w = 360, top = 28;
    const int height = top + row * static_cast<int>(bars.size()) + 8;
    char buf[512];
    std::string s;
    snprintf(buf, sizeof buf,
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" role=\"img\">"
             "<text x=\"0\" y=\"16\" font-weight=\"bold\">%s</text>",
             label_w + bar_w + 90, height, xml_escape(title).c_str());
    s += buf;
    for (size_t i = 0; i < bars.size(); i++) {
        const int y = top + row * static_cast<int>(i);
        // `max` is the value that fills the whole width: 95 of 100 gives 342 px, and the text
        // starts at 180 + 342 + 4 = 526. A maximum of 0 draws empty bars instead of dividing by
        // it.
        const double w = max > 0 ? bars[i].second / max * bar_w : 0;
        snprintf(buf, sizeof buf,
                 "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>"
                 "<rect x=\"%d\" y=\"%d\" width=\"%.1f\" height=\"16\" fill=\"#3b7dd8\"/>"
                 "<text x=\"%.1f\" y=\"%d\">%.1f %s</text>",
                 label_w - 6, y + 13, xml_escape(short_label(bars[i].first)).c_str(), label_w, y, w, label_w + w + 4, y + 13,
                 bars[i].second, unit);
        s += buf;
    }
    return s + "</svg>\n";
}

}  // namespace

bool parse_time(const std::string& text, int64_t* ms) {
    // The form "@1700000000" is a count of seconds since the epoch, stored as 1700000000000 ms.
    if (!text.empty() && text[0] == '@') {
        char* end = nullptr;
        // strtoll reports overflow only through errno and does not clear it, so an old error would
        // otherwise be taken for its own.
        errno = 0;
        const long long v = strtoll(text.c_str() + 1, &end, 10);
        // Refuses an overflow, a lone "@", trailing text and negative times; the last test keeps
        // the multiplication by 1000 within 64 bits.
        if (errno != 0 || end == text.c_str() + 1 || *end != '\0' || v < 0 || v > INT64_MAX / 1000) return false;
        *ms = v * 1000;
        return true;
    }
    for (const char* fmt : {"%Y-%m-%dT%H:%M:%S", "%Y-%m-%dT%H:%M", "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%d"}) {
        // Cleared for every format, so fields the format lacks are zero and a failed attempt
        // leaves nothing behind: "2024-01-02" means midnight.
        tm tmv{};
        const char* end = strptime(text.c_str(), fmt, &tmv);
        // The format must use up the whole text; the date alone would otherwise accept a text with
        // a malformed time after it.
        if (end != nullptr && *end == '\0') {
            *ms = static_cast<int64_t>(timegm(&tmv)) * 1000;
            return true;
        }
    }
    return false;
}

// Returns -1 at the first query that fails, and `out` then holds only the sections filled before
// it.
int build_report(Store* store, const TimeRange& range, Report* out) {
    *out = Report{};
    out->range = range;
    Rows rows;
    // Steps are listed by the lowest position they had in any run, which keeps them close to plan
    // order; the name settles ties.
    if (store->query(std::string("SELECT s.name, COUNT(*), SUM(CASE WHEN s.verdict = 'pass' THEN 1 ELSE 0 END),"
                                 " AVG(s.elapsed_us), MAX(s.elapsed_us), MIN(s.seq) FROM steps s JOIN runs r ON"
                                 " r.id = s.run_id WHERE") +
                         kRange + "GROUP BY s.name ORDER BY MIN(s.seq), s.name",
                     range_params(range), &rows) != 0)
        return -1;
    // Columns are taken by position, so the SELECT list and these indexes must change together.
    // Dividing by 1000 turns microseconds into milliseconds.
    for (const auto& r : rows) out->steps.push_back({r[0], to_i(r[1]), to_i(r[2]), to_d(r[3]) / 1000, to_d(r[4]) / 1000});
    if (store->query(std::string("SELECT r.station, COUNT(*), SUM(CASE WHEN r.status = 'passed' THEN 1 ELSE 0 END)"
                                 " FROM runs r WHERE") +
                         kRange + "GROUP BY r.station ORDER BY r.station",
                     range_params(range), &rows) != 0)
        return -1;
    for (const auto& r : rows) out->stations.push_back({r[0], to_i(r[1]), to_i(r[2])});
    // The ten longest single steps, whichever run they belong to; the id keeps the order stable
    // when times are equal.
    if (store->query(std::string("SELECT s.name, r.phone, r.station, s.elapsed_us FROM steps s JOIN runs r ON"
                                 " r.id = s.run_id WHERE") +
                         kRange + "ORDER BY s.elapsed_us DESC, s.id LIMIT 10",
                     range_params(range), &rows) != 0)
        return -1;
    for (const auto& r : rows) out->slowest.push_back({r[0], r[1], r[2], to_d(r[3]) / 1000});
    // A run is listed when its status is not 'passed' or it is not complete, and an incomplete one
    // shows 'incomplete' whatever its status. The last text is the first step that did not pass
    // with its reason, or else the run's note. The inner COALESCE matters because joining text to
    // NULL gives NULL in SQL, which would lose the step's name too.
    if (store->query(std::string("SELECT r.phone, COALESCE(r.serial, ''), r.station,"
                                 " CASE WHEN r.complete = 0 THEN 'incomplete' ELSE r.status END, r.started_ms,"
                                 " COALESCE((SELECT s.name || ': ' || COALESCE(s.reason, '') FROM steps s WHERE"
                                 " s.run_id = r.id AND s.verdict <> 'pass' ORDER BY s.seq LIMIT 1), r.note, '')"
                                 " FROM runs r WHERE") +
                         kRange + "AND (r.status <> 'passed' OR r.complete = 0) ORDER BY r.started_ms, r.id",
                     range_params(range), &rows) != 0)
        return -1;
    // The start time is selected before the failure text but goes last in the struct, hence r[5]
    // ahead of r[4].
    for (const auto& r : rows) out->failed.push_back({r[0], r[1], r[2], r[3], r[5], to_i(r[4])});
    return 0;
}

void print_report(FILE* out, const Report& r) {
    fprintf(out, "Runs from %s\n\nYield per step\n", range_text(r.range).c_str());
    fprintf(out, "  %-24s %6s %6s %7s %10s %10s\n", "step", "runs", "passed", "yield", "mean ms", "max ms");
    for (const StepYield& s : r.steps)
        fprintf(out, "  %-24s %6" PRId64 " %6" PRId64 " %6.1f%% %10.2f %10.2f\n", s.name.c_str(), s.runs, s.passed,
                pct(s.passed, s.runs), s.mean_ms, s.max_ms);
    fprintf(out, "\nYield per station\n  %-24s %6s %6s %7s\n", "station", "phones", "passed", "yield");
    for (const StationYield& s : r.stations)
        fprintf(out, "  %-24s %6" PRId64 " %6" PRId64 " %6.1f%%\n", s.station.c_str(), s.phones, s.passed,
                pct(s.passed, s.phones));
    fprintf(out, "\nSlowest steps\n  %-24s %-12s %-16s %10s\n", "step", "phone", "station", "ms");
    for (const SlowStep& s : r.slowest)
        fprintf(out, "  %-24s %-12s %-16s %10.2f\n", s.name.c_str(), s.phone.c_str(), s.station.c_str(), s.ms);
    fprintf(out, "\nPhones that failed: %zu\n", r.failed.size());
    // A missing serial prints as "-", so the columns after it stay readable.
    for (const FailedPhone& f : r.failed)
        fprintf(out, "  %-12s %-16s %-16s %-12s %s  %s\n", f.phone.c_str(), f.serial.empty() ? "-" : f.serial.c_str(),
                f.station.c_str(), f.status.c_str(), utc(f.started_ms).c_str(), f.first_failure.c_str());
}

std::string html_report(const Report& r) {
    std::string h =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>linestation report</title>\n"
        "<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse;margin-bottom:1.5em}"
        "td,th{border:1px solid #bbb;padding:3px 8px;text-align:left}td.n{text-align:right}"
        "svg text{font-size:13px;font-family:sans-serif}.bad{color:#b00}</style></head><body>\n";
    h += "<h1>Line test report</h1>\n<p>Runs from " + xml_escape(range_text(r.range)) + "</p>\n";
    std::vector<std::pair<std::string, double>> yields, times;
    double max_ms = 0;
    for (const StepYield& s : r.steps) {
        // Both charts take the steps in the order of the report, so their rows line up with each
        // other and with the table below.
        yields.emplace_back(s.name, pct(s.passed, s.runs));
        times.emplace_back(s.name, s.mean_ms);
        max_ms = std::max(max_ms, s.mean_ms);
    }
    // Yields are drawn against a fixed 100, so charts of different reports compare directly; times
    // are drawn against the slowest step's mean, which fills the width.
    h += svg_bars("Yield per step", yields, 100, "%");
    h += svg_bars("Mean time per step", times, max_ms, "ms");
    char buf[512];
    h += "<h2>Steps</h2>\n<table><tr><th>step</th><th>runs</th><th>passed</th><th>yield</th><th>mean ms</th><th>max "
         "ms</th></tr>\n";
    for (const StepYield& s : r.steps) {
        snprintf(buf, sizeof buf,
                 "<tr><td>%s</td><td class=n>%" PRId64 "</td><td class=n>%" PRId64
                 "</td><td class=n>%.1f%%</td><td class=n>%.2f</td><td class=n>%.2f</td></tr>\n",
                 xml_escape(s.name).c_str(), s.runs, s.passed, pct(s.passed, s.runs), s.mean_ms, s.max_ms);
        h += buf;
    }
    h += "</table>\n<h2>Stations</h2>\n<table><tr><th>station</th><th>phones</th><th>passed</th><th>yield</th></tr>\n";
    for (const StationYield& s : r.stations) {
        snprintf(buf, sizeof buf,
                 "<tr><td>%s</td><td class=n>%" PRId64 "</td><td class=n>%" PRId64 "</td><td class=n>%.1f%%</td></tr>\n",
                 xml_escape(s.station).c_str(), s.phones, s.passed, pct(s.passed, s.phones));
        h += buf;
    }
    h += "</table>\n<h2>Slowest steps</h2>\n<table><tr><th>step</th><th>phone</th><th>station</th><th>ms</th></tr>\n";
    for (const SlowStep& s : r.slowest) {
        snprintf(buf, sizeof buf, "<tr><td>%s</td><td>%s</td><td>%s</td><td class=n>%.2f</td></tr>\n",
                 xml_escape(s.name).c_str(), xml_escape(s.phone).c_str(), xml_escape(s.station).c_str(), s.ms);
        h += buf;
    }
    h += "</table>\n<h2>Phones that failed</h2>\n<table><tr><th>phone</th><th>serial</th><th>station</th>"
         "<th>status</th><th>started (UTC)</th><th>first failure</th></tr>\n";
    for (const FailedPhone& f : r.failed)
        h += "<tr class=bad><td>" + xml_escape(f.phone) + "</td><td>" + xml_escape(f.serial) + "</td><td>" +
             xml_escape(f.station) + "</td><td>" + xml_escape(f.status) + "</td><td>" + utc(f.started_ms) +
             "</td><td>" + xml_escape(f.first_failure) + "</td></tr>\n";
    return h + "</table>\n</body></html>\n";
}

std::string csv_field(const std::string& v) {
    // Quotes are added only where a comma, a quote or a line break would upset the row. Inner
    // quotes are doubled: a "b", c becomes "a ""b"", c".
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string s = "\"";
    for (char c : v) s += c == '"' ? std::string("\"\"") : std::string(1, c);
    return s + "\"";
}

std::string xml_escape(const std::string& v) {
    std::string s;
    for (char c : v) {
        switch (c) {
        case '<': s += "&lt;"; break;
        case '>': s += "&gt;"; break;
        case '&': s += "&amp;"; break;
        case '"': s += "&quot;"; break;
        case '\'': s += "&apos;"; break;
        default:
            // Control characters have no place in XML 1.0 text.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') s += '?';
            else s += c;
        }
    }
    return s;
}

namespace {

// Both exports read these twenty columns by position: export_csv needs them in the order of its
// header, and export_junit uses fixed indexes, such as 16 for the verdict and 19 for the elapsed
// time. A column added in the middle shifts both.
const char kStepRows[] =
    "SELECT r.id, r.session, r.station, r.plan, r.stage, r.phone, COALESCE(r.serial, ''),"
    " CASE WHEN r.complete = 0 THEN 'incomplete' ELSE r.status END, r.started_ms, s.seq, s.name, s.cmd,"
    " s.request, s.link, COALESCE(CAST(s.result AS TEXT), ''), COALESCE(s.response, ''), s.verdict,"
    " COALESCE(s.reason, ''), s.started_ms, s.elapsed_us FROM steps s JOIN runs r ON r.id = s.run_id WHERE";

}  // namespace

int export_csv(Store* store, const TimeRange& range, std::string* out) {
    Rows rows;
    // `out` is written only after the query has succeeded, so a failure leaves the caller's text
    // as it was.
    if (store->query(std::string(kStepRows) + kRange + "ORDER BY r.id, s.seq", range_params(range), &rows) != 0)
        return -1;
    *out = "run,session,station,plan,stage,phone,serial,run_status,run_started_ms,seq,step,cmd,request,link,result,"
           "response,verdict,reason,started_ms,elapsed_us\n";
    for (const auto& r : rows) {
        // Each field is followed by a comma and the last by a newline; the number of fields comes
        // from the row itself.
        for (size_t i = 0; i < r.size(); i++) {
            *out += csv_field(r[i]);
            *out += i + 1 < r.size() ? "," : "\n";
        }
    }
    return 0;
}

int export_junit(Store* store, const TimeRange& range, std::string* out) {
    Rows rows;
    if (store->query(std::string(kStepRows) + kRange + "ORDER BY r.id, s.seq", range_params(range), &rows) != 0)
        return -1;
    // One suite per run, its steps as cases.
    std::map<int64_t, std::vector<const std::vector<std::string>*>> runs;
    // `order` lists each run when its first row appears. The map holds pointers into `rows`, which
    // therefore must not change until the writing is done.
    std::vector<int64_t> order;
    for (const auto& r : rows) {
        const int64_t id = to_i(r[0]);
        if (runs.find(id) == runs.end()) order.push_back(id);
        runs[id].push_back(&r);
    }
    *out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
    char buf[256];
    for (int64_t id : order) {
        const auto& steps = runs[id];
        const auto& first = *steps.front();
        // The counts go into the suite's opening tag, so they are summed before any case is
        // written.
        int failures = 0, errors = 0;
        double secs = 0;
        for (const auto* s : steps) {
            // A wrong answer counts as a failure, while a timeout or a lost phone counts as an
            // error.
            failures += (*s)[16] == "fail";
            errors += (*s)[16] == "timeout" || (*s)[16] == "lost";
            secs += to_d((*s)[19]) / 1e6;
        }
        // The suite is named after the phone, with its serial when known; the run id added below
        // tells repeated runs of one phone apart.
        const std::string who = first[6].empty() ? first[5] : first[5] + " " + first[6];
        // This piece begins with the quote that closes the name attribute and ends inside
        // timestamp, so it fits only between those two parts.
        snprintf(buf, sizeof buf, "\" tests=\"%zu\" failures=\"%d\" errors=\"%d\" time=\"%.6f\" timestamp=\"",
                 steps.size(), failures, errors, secs);
        std::string ts = utc(to_i(first[8]));
        // utc puts a space at index 10, between date and time; the T makes it the ISO 8601 form.
        ts[10] = 'T';
        *out += "  <testsuite name=\"" + xml_escape(who + " run " + std::to_string(id)) + buf + ts + "\" hostname=\"" +
                xml_escape(first[2]) + "\">\n";
        *out += "    <properties><property name=\"plan\" value=\"" + xml_escape(first[3]) +
                "\"/><property name=\"run_status\" value=\"" + xml_escape(first[7]) + "\"/></properties>\n";
        for (const auto* sp : steps) {
            const auto& s = *sp;
            snprintf(buf, sizeof buf, "\" time=\"%.6f\"", to_d(s[19]) / 1e6);
            *out += "    <testcase classname=\"" + xml_escape(first[3]) + "\" name=\"" + xml_escape(s[10]) + buf;
            // A passed step is an empty element. Any other verdict keeps the element open for a
            // child with the verdict as type and the reason as message.
            if (s[16] == "pass") {
                *out += "/>\n";
                continue;
            }
            const char* kind = s[16] == "fail" ? "failure" : "error";
            *out += ">\n      <" + std::string(kind) + " type=\"" + xml_escape(s[16]) + "\" message=\"" +
                    xml_escape(s[17]) + "\"/>\n    </testcase>\n";
        }
        *out += "  </testsuite>\n";
    }
    *out += "</testsuites>\n";
    return 0;
}

}  // namespace linestation
