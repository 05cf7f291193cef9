// linestation: the line's test PC. Runs a test plan on many phones at once
// through their engineering services, keeps every result in a database, and
// reports on what is kept.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "plan.h"
#include "report.h"
#include "runner.h"
#include "store.h"

namespace {

using namespace linestation;

const char kUsage[] =
    "usage: linestation run --plan FILE [--name PLAN] [--db DB] [--station NAME]\n"
    "                       (--phones N [--base DIR] | PHONE...)\n"
    "       linestation report [--db DB] [--since TIME] [--until TIME] [--html DIR]\n"
    "       linestation export [--db DB] [--since TIME] [--until TIME] (--csv FILE | --junit FILE)\n"
    "\n"
    "PHONE is a phone's root directory, its engineering service's PC socket, or\n"
    "NAME=either; --phones N takes DIR/phone1 .. DIR/phoneN. DB is a SQLite file\n"
    "(default linestation.db) or a PostgreSQL connection string (\"host=... dbname=...\"\n"
    "or postgresql://...). TIME is 2026-12-21, 2026-12-21T14:05[:30] (UTC) or @SECONDS.\n"
    "FILE \"-\" is standard output. Exit status of run: 0 when every phone passed.\n";

// Returns the exit status 2 so that a command can report and leave in one statement.
int usage_error(const char* why) {
    fprintf(stderr, "linestation: %s\n%s", why, kUsage);
    return 2;
}

// One set of options serves all commands. An empty string, or 0 for `phones`, means the option was
// not given, and an option that a command does not use is accepted without effect.
struct Args {
    std::string plan, name, db = "linestation.db", station, base = ".", since, until, html, csv, junit;
    int phones = 0;
    std::vector<std::string> positional;
};

// Options of every command; false (after a line saying why) on a bad one.
bool parse_args(int argc, char** argv, Args* a) {
    // Each row ties an option to the field that receives its value, so a new text option needs
    // only a field and a row here.
    struct Opt {
        const char* name;
        std::string* value;
    } opts[] = {{"--plan", &a->plan},   {"--name", &a->name},   {"--db", &a->db},       {"--station", &a->station},
                {"--base", &a->base},   {"--since", &a->since}, {"--until", &a->until}, {"--html", &a->html},
                {"--csv", &a->csv},     {"--junit", &a->junit}};
    // argv[1] is the command, so options start at 2.
    for (int i = 2; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--phones") {
            char* end = nullptr;
            const long n = i + 1 < argc ? strtol(argv[i + 1], &end, 10) : 0;
            // The first test guards `*end`, which is null when no value follows. "12x" fails
            // because `end` stops at the x; an empty value parses as 0 and fails the range.
            if (i + 1 >= argc || *end != '\0' || n < 1 || n > 256) {
                usage_error("--phones takes a number of phones, 1..256");
                return false;
            }
            a->phones = static_cast<int>(n);
            i++;
            continue;
        }
        bool known = false;
        for (const Opt& o : opts) {
            // The next argument is taken as the value whatever it looks like, even if it begins
            // with "--". A repeated option keeps its last value.
            if (arg != o.name) continue;
            if (i + 1 >= argc) {
                usage_error((arg + " needs a value").c_str());
                return false;
            }
            *o.value = argv[++i];
            known = true;
        }
        if (known) continue;
        // A lone "-" does not match and counts as positional.
        if (arg.rfind("--", 0) == 0) {
            usage_error(("unknown option " + arg).c_str());
            return false;
        }
        a->positional.push_back(arg);
    }
    return true;
}

// A bound that was not given leaves the range's own default in place. A bad time is reported here,
// and the caller only has to return 2.
bool time_range(const Args& a, TimeRange* r) {
    if (!a.since.empty() && !parse_time(a.since, &r->since_ms)) {
        usage_error(("not a time: " + a.since).c_str());
        return false;
    }
    if (!a.until.empty() && !parse_time(a.until, &r->until_ms)) {
        usage_error(("not a time: " + a.until).c_str());
        return false;
    }
    return true;
}

// Writes `data` to `path` whole ("-": standard output).
int write_out(const std::string& path, const std::string& data) {
    // A short write to standard output counts as a failure, though without a message.
    if (path == "-") return fwrite(data.data(), 1, data.size(), stdout) == data.size() ? 0 : 1;
    if (!replace_file(path.c_str(), data)) {
        fprintf(stderr, "linestation: cannot write %s: %s\n", path.c_str(), strerror(errno));
        return 1;
    }
    return 0;
}

// Prints the reason itself, so callers only choose their exit status; a null result means it has
// been said.
std::unique_ptr<Store> open_or_say(const std::string& db) {
    std::string error;
    std::unique_ptr<Store> store = open_store(db, &error);
    if (store == nullptr) fprintf(stderr, "linestation: %s\n", error.c_str());
    return store;
}

// Exit status 2 stands for a bad command line or plan and 3 for a database that did not open;
// after that the status is the one from run_station. The plan is read before the database is
// opened, so a malformed plan leaves no new database file behind.
int cmd_run(const Args& a) {
    if (a.plan.empty()) return usage_error("run needs --plan FILE");
    // Exactly one way of naming phones is accepted, so one of the two loops that fill `run.phones`
    // adds nothing.
    if (a.phones > 0 && !a.positional.empty()) return usage_error("give --phones N or a list of phones, not both");
    if (a.phones == 0 && a.positional.empty()) return usage_error("run needs --phones N or a list of phones");
    Plan plan;
    std::string error;
    if (load_plan(a.plan, a.name, &plan, &error) != 0) {
        fprintf(stderr, "linestation: malformed plan: %s\n", error.c_str());
        return 2;
    }
    StationRun run;
    run.plan = &plan;
    // Numbering starts at 1: --phones 3 --base /srv gives /srv/phone1, /srv/phone2 and
    // /srv/phone3.
    for (int i = 1; i <= a.phones; i++) run.phones.push_back(phone_from_arg(a.base + "/phone" + std::to_string(i)));
    for (const std::string& p : a.positional) run.phones.push_back(phone_from_arg(p));
    run.station = a.station;
    if (run.station.empty()) {
        char host[256] = {};
        // The last byte is kept out of the call and stays zero, so a host name that is cut short
        // still ends properly.
        gethostname(host, sizeof host - 1);
        run.station = host;
    }
    // Without its database a station does not test: a phone tested and not
    // recorded would have to be tested again anyway.
    std::unique_ptr<Store> store = open_or_say(a.db);
    if (store == nullptr) {
        fprintf(stderr, "linestation: no run started: the database is not available\n");
        return 3;
    }
    // The run only borrows the plan and the store; both are locals of this function and outlive
    // run_station.
    run.store = store.get();
    // The process id keeps two runs apart that start on one station within the same millisecond.
    run.session = run.station + "-" + std::to_string(wall_ms()) + "-" + std::to_string(getpid());
    // True only on a terminal, not when the output goes to a file or a pipe.
    run.live = isatty(STDOUT_FILENO) == 1;
    fprintf(stdout, "linestation: plan %s (%s, %zu steps) on %zu phones, station %s, database %s\n",
            plan.name.c_str(), plan.stage.empty() ? "no stage" : plan.stage.c_str(), plan.steps.size(),
            run.phones.size(), run.station.c_str(), store->kind());
    // Into a pipe or file the output is buffered, and without the flush this line could stay
    // unseen until much later in the run.
    fflush(stdout);
    std::vector<PhoneResult> results;
    // The summary follows whatever the status is, so a failed run shows its results as well.
    const int rc = run_station(run, &results);
    fprintf(stdout, "\n");
    print_summary(stdout, results);
    return rc;
}

int cmd_report(const Args& a) {
    TimeRange range;
    // The times are checked before the database is opened, because opening a SQLite path creates
    // the file when it is missing.
    if (!time_range(a, &range)) return 2;
    std::unique_ptr<Store> store = open_or_say(a.db);
    if (store == nullptr) return 3;
    Report r;
    if (build_report(store.get(), range, &r) != 0) {
        fprintf(stderr, "linestation: cannot read the runs: %s\n", store->error().c_str());
        return 1;
    }
    print_report(stdout, r);
    if (!a.html.empty()) {
        // The result is not looked at: an existing directory is fine, and any other trouble shows
        // when the report is written into it. Only the last part of the path is created.
        mkdir(a.html.c_str(), 0755);
        const std::string path = a.html + "/report.html";
        if (write_out(path, html_report(r)) != 0) return 1;
        printf("\nHTML report: %s\n", path.c_str());
    }
    return 0;
}

int cmd_export(const Args& a) {
    // The two are equal when both are missing or both are given, and either case is an error.
    if (a.csv.empty() == a.junit.empty()) return usage_error("export takes one of --csv FILE or --junit FILE");
    TimeRange range;
    if (!time_range(a, &range)) return 2;
    std::unique_ptr<Store> store = open_or_say(a.db);
    if (store == nullptr) return 3;
    // The export is built whole in memory first, so a failed read leaves an existing output file
    // untouched.
    std::string out;
    const int r = a.csv.empty() ? export_junit(store.get(), range, &out) : export_csv(store.get(), range, &out);
    if (r != 0) {
        fprintf(stderr, "linestation: cannot read the runs: %s\n", store->error().c_str());
        return 1;
    }
    return write_out(a.csv.empty() ? a.junit : a.csv, out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage_error("no command");
    const std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "help") {
        fputs(kUsage, stdout);
        return 0;
    }
    // Options are parsed before the command is looked at, so a bad option is reported even when
    // the command is unknown too.
    Args a;
    if (!parse_args(argc, argv, &a)) return 2;
    if (cmd == "run") return cmd_run(a);
    // Only run takes positional arguments, so it is dispatched before this check.
    if (!a.positional.empty()) return usage_error(("unexpected argument " + a.positional[0]).c_str());
    if (cmd == "report") return cmd_report(a);
    if (cmd == "export") return cmd_export(a);
    return usage_error(("unknown command " + cmd).c_str());
}
