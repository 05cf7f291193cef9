// The station against several booted simulated phones, each in a network
// namespace of its own with its engineering service and hostprobe, all tested
// at once; the stored rows read back from SQLite and from a PostgreSQL server
// the test starts itself.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store.h"
#include "testsupport/phone.h"
#include "testsupport/testsupport.h"

namespace {

using testsupport::program_path;
using testsupport::run;

// hostprobe is disabled so that booting does not start it; boot() starts it explicitly once the
// phone is up.
const char kInitRc[] =
    "service engservice /system/bin/engservice\n"
    "service hostprobe /system/bin/hostprobe\n"
    "    disabled\n";

// mkdtemp replaces the X's in t itself, so t is the real path afterwards. An empty string means
// failure, and the caller removes the directory.
std::string temp_dir(const char* tag) {
    std::string t = std::string("/tmp/") + tag + "-XXXXXX";
    return mkdtemp(t.data()) != nullptr ? t : std::string();
}

// A PostgreSQL server of the test's own in a temporary directory, on a Unix
// socket only, run as an unprivileged user (initdb refuses root).
class PgServer {
public:
    // The steps depend on each other: the directory must belong to nobody before initdb, running
    // as that user, can create the data inside it, and the cluster must exist before pg_ctl starts
    // it.
    bool start(std::string* why) {
        dir_ = temp_dir("ls-pg");
        // mkdtemp makes the directory private to its owner; 0755 lets other users reach the socket
        // inside after it is handed to nobody.
        if (dir_.empty() || chmod(dir_.c_str(), 0755) != 0) return fail(why, "no temporary directory");
        const std::string bin = "/usr/lib/postgresql/15/bin/";
        if (run({"/bin/chown", "nobody", dir_}).status != 0) return fail(why, "cannot hand the directory to nobody");
        auto r = run({"/usr/sbin/runuser", "-u", "nobody", "--", bin + "initdb", "-D", dir_ + "/data", "-A", "trust",
                      "-U", "postgres", "--no-sync"});
        if (r.status != 0) return fail(why, "initdb: " + r.err);
        // With -w, pg_ctl returns only when the server is ready, or fails after 60 s, so the test
        // can connect at once. The socket lies in the test's own directory and there is no TCP
        // port to clash with another server. fsync is off because the data is thrown away.
        r = run({"/usr/sbin/runuser", "-u", "nobody", "--", bin + "pg_ctl", "-D", dir_ + "/data", "-l",
                 dir_ + "/log", "-w", "-t", "60", "-o", "-k " + dir_ + " -c listen_addresses='' -c fsync=off",
                 "start"});
        if (r.status != 0) return fail(why, "pg_ctl start: " + r.out + r.err);
        started_ = true;
        return true;
    }
    // The server is stopped before its directory is removed. Immediate mode skips the orderly
    // shutdown, as nothing needs to survive.
    ~PgServer() {
        if (started_)
            run({"/usr/sbin/runuser", "-u", "nobody", "--", "/usr/lib/postgresql/15/bin/pg_ctl", "-D",
                 dir_ + "/data", "-m", "immediate", "-w", "stop"});
        if (!dir_.empty()) run({"/bin/rm", "-rf", dir_});
    }
    // A host that begins with a slash is taken by libpq as the directory of a Unix socket. No
    // password is given because initdb was run with -A trust.
    std::string conninfo() const { return "host=" + dir_ + " dbname=postgres user=postgres"; }

private:
    // Returns false so that start() can set the reason and leave in one statement.
    bool fail(std::string* why, const std::string& w) {
        *why = w;
        return false;
    }
    std::string dir_;
    bool started_ = false;
};

// Boots kPhones phones for each test. The first is the base class's own root; the others are
// created under work_, and this class shuts those down itself.
class Station : public testsupport::PhoneTest {
protected:
    Station() : PhoneTest({.own_netns = true}) {}

    void SetUp() override {
        PhoneTest::SetUp();
        // A skip in the base SetUp only leaves that function, so it has to be checked here before
        // anything is booted.
        if (IsSkipped()) return;
        work_ = temp_dir("ls-e2e");
        ASSERT_FALSE(work_.empty());
        roots_.push_back(root.path());
        for (int i = 1; i < kPhones; i++) {
            roots_.push_back(work_ + "/phone" + std::to_string(i + 1));
            ASSERT_EQ(run({program_path("devsim"), "init", roots_.back()}).status, 0);
        }
        plan_ = work_ + "/plans.toml";
        // Three steps, each passing on a healthy phone. The second ties in with the state that
        // boot() sets: chip 0x52 is the 82 in i2c.3.82.1, and the value 165 is the a5 in the
        // expected bytes 00a5.
        write_file(plan_,
                   "[plans.board]\nstage = \"board\"\n"
                   "[[plans.board.steps]]\nname = \"version\"\ncmd = 0\nsub = 0\nresult_min = 1\n"
                   "text = \"Hostprobe Version:\"\n"
                   "[[plans.board.steps]]\nname = \"pmic id\"\ncmd = 17\npayload = \"52 01 03 00\"\nresult = 2\n"
                   "bytes = \"00a5\"\n"
                   "[[plans.board.steps]]\nname = \"debug log off\"\ncmd = 0\nsub = 2\nresult = 0\n");
        // An ASSERT inside boot() only returns from boot(); this wrapper makes its failure stop
        // SetUp too.
        for (const std::string& r : roots_) ASSERT_NO_FATAL_FAILURE(boot(r));
    }
    // googletest calls this even when SetUp failed or skipped, so it has to cope with an empty
    // roots_ and an empty work_. The loop starts at 1 because the base class ends the first phone,
    // and the processes are ended before their directories are deleted.
    void TearDown() override {
        for (size_t i = 1; i < roots_.size(); i++) {
            run({program_path("devsim"), "shutdown", "--root", roots_[i]});
            testsupport::end_processes_of(roots_[i]);
        }
        PhoneTest::TearDown();
        end_phone_processes();
        if (!work_.empty()) run({"/bin/rm", "-rf", work_});
    }

    static void write_file(const std::string& path, const std::string& text) {
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
    }

    // A phone with the engineering service and hostprobe alone, booted in a
    // network namespace of its own (the service's abstract socket is per
    // namespace); its PC socket is a file, reached from here.
    void boot(const std::string& r) {
        // Written before the boot so that the phone comes up with just these two services.
        write_file(r + "/init.rc", kInitRc);
        const std::string devsim = program_path("devsim");
        auto b = run({"/usr/bin/unshare", "-n", devsim, "boot", "--root", r}, {"DEVSIM_TIME_SCALE=20"});
        ASSERT_EQ(b.status, 0) << b.err;
        ASSERT_EQ(run({devsim, "run", "--root", r, "setprop", "ctl.start", "hostprobe"}).status, 0);
        // The version step expects hostprobe's text, so running the plan before hostprobe has
        // connected could fail a healthy phone.
        ASSERT_TRUE(testsupport::wait_until(
            [&] {
                // The log is read from the start on every try, so a line that was half written
                // last time is found whole; a log that does not exist yet just means another try.
                std::string log;
                FILE* f = fopen((r + "/sim/log/main").c_str(), "r");
                if (f == nullptr) return false;
                char buf[4096];
                for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) log.append(buf, n);
                fclose(f);
                return log.find("hostprobe connected") != std::string::npos;
            },
            60000))
            << r << ": hostprobe did not greet the engineering service";
        // Register 1 of the chip at 0x52 on bus 3 answers 0xa5.
        ASSERT_EQ(run({devsim, "state", "--root", r, "hprobe", "i2c.3.82.1", "165"}).status, 0);
    }

    // Runs the plan on every phone at once, the last one with its I2C
    // requests failing, plus an endpoint where nothing listens.
    testsupport::ProcessResult run_plan(const std::string& db) {
        // Set just before the run and only on the last phone, so its version step still passes and
        // its I2C step fails.
        EXPECT_EQ(run({program_path("devsim"), "state", "--root", roots_.back(), "hprobe", "fail", "i2c"}).status, 0);
        std::vector<std::string> argv = {program_path("linestation"), "run", "--plan", plan_, "--db", db,
                                         "--station", "st-e2e"};
        // With three phones this gives p1 to p3. The labels are the keys that check_rows looks up.
        for (size_t i = 0; i < roots_.size(); i++) argv.push_back("p" + std::to_string(i + 1) + "=" + roots_[i]);
        argv.push_back("gone=" + work_ + "/nothing.sock");
        return run(argv);
    }

    // The rows a run of run_plan leaves.
    void check_rows(const std::string& db) {
        // Opens the database in the test's own process after the program has exited, so what is
        // checked is what was really stored. Opening also runs the migration, which finds nothing
        // to do at the current version.
        std::string error;
        std::unique_ptr<linestation::Store> store = linestation::open_store(db, &error);
        ASSERT_NE(store, nullptr) << error;
        EXPECT_EQ(store->schema_version(), linestation::kSchemaVersion);
        linestation::Rows rows;
        ASSERT_EQ(store->query("SELECT phone, status, complete, steps_passed, steps_failed, station, version_text"
                               " FROM runs ORDER BY phone",
                               {}, &rows),
                  0)
            << store->error();
        std::map<std::string, std::vector<std::string>> runs;
        for (const auto& r : rows) runs[r[0]] = r;
        // One run per phone plus the one for "gone": 3 + 1 = 4.
        ASSERT_EQ(runs.size(), roots_.size() + 1);
        // Stops before kPhones, so it covers p1 and p2, the phones that should pass all 3 steps.
        for (int i = 1; i < kPhones; i++) {
            const auto& r = runs["p" + std::to_string(i)];
            EXPECT_EQ(r[1], "passed") << r[0];
            EXPECT_EQ(r[2], "1");
            EXPECT_EQ(r[3], "3");
            EXPECT_EQ(r[4], "0");
            EXPECT_EQ(r[5], "st-e2e");
            EXPECT_EQ(r[6].rfind("Hostprobe Version: ", 0), 0u) << r[6];
        }
        // The last phone passes the version step and fails the next; the third is never sent, so
        // the counts are 1 and 1 rather than 1 and 2.
        const auto& bad = runs["p" + std::to_string(kPhones)];
        EXPECT_EQ(bad[1], "failed");
        EXPECT_EQ(bad[3], "1");
        EXPECT_EQ(bad[4], "1");
        EXPECT_EQ(runs["gone"][1], "unreachable");
        // An unanswered step has a NULL result, read here as an empty string. The cast is needed
        // because PostgreSQL wants both arguments of COALESCE to be of one type.
        ASSERT_EQ(store->query("SELECT r.phone, s.seq, s.name, s.link, COALESCE(CAST(s.result AS TEXT), ''),"
                               " s.response, s.verdict FROM steps s JOIN runs r ON r.id = s.run_id"
                               " ORDER BY r.phone, s.seq",
                               {}, &rows),
                  0)
            << store->error();
        std::map<std::string, std::vector<std::vector<std::string>>> steps;
        // The rows come ordered by seq, so index 1 is step 2.
        for (const auto& r : rows) steps[r[0]].push_back(r);
        const auto& good = steps["p1"];
        ASSERT_EQ(good.size(), 3u);
        EXPECT_EQ(good[1], (std::vector<std::string>{"p1", "2", "pmic id", "answered", "2", "00a5", "pass"}));
        EXPECT_EQ(good[2], (std::vector<std::string>{"p1", "3", "debug log off", "answered", "0", "", "pass"}));
        // The failing phone stops at its failed step (stop is the default).
        const auto& failed = steps["p" + std::to_string(kPhones)];
        ASSERT_EQ(failed.size(), 2u);
        // The link did its part and the phone answered -1, so the verdict is fail and not lost.
        EXPECT_EQ(failed[1], (std::vector<std::string>{failed[1][0], "2", "pmic id", "answered", "-1", "", "fail"}));
        // A step that found nobody is stored as well, and it ends the run: one row, although the
        // plan has three steps.
        ASSERT_EQ(steps["gone"].size(), 1u);
        EXPECT_EQ(steps["gone"][0][3], "unreachable");
        EXPECT_EQ(steps["gone"][0][6], "lost");
    }

    // The report names the failed phones and the yields.
    void check_report(const std::string& db) {
        const auto r = run({program_path("linestation"), "report", "--db", db, "--html", work_ + "/html"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The two are the last phone, whose step failed, and "gone", which could not be reached.
        EXPECT_NE(r.out.find("Phones that failed: 2"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("p" + std::to_string(kPhones) + " "), std::string::npos);
        // -1 is the answer to the failing I2C request, and 2 the result the plan asks for.
        EXPECT_NE(r.out.find("pmic id: result -1, expected 2"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("st-e2e"), std::string::npos);
        struct stat st;
        EXPECT_EQ(stat((work_ + "/html/report.html").c_str(), &st), 0);
    }

    // The checks need at least two phones, one to pass and the last to fail. The texts "2 of 4
    // phones passed" and "Phones that failed: 2" hold for 3 only in part: the first changes with
    // this number.
    static constexpr int kPhones = 3;
    std::string work_, plan_;
    std::vector<std::string> roots_;
};

TEST_F(Station, ManyPhonesAtOnceIntoSqlite) {
    const std::string db = work_ + "/results.db";
    const auto r = run_plan(db);
    // Exit status 1 is the expected outcome here: run_station returns 0 only if every phone
    // passed, and two of the four do not.
    EXPECT_EQ(r.status, 1) << "a phone failed, so the run does not pass\n" << r.out << r.err;
    EXPECT_NE(r.out.find("2 of 4 phones passed"), std::string::npos) << r.out;
    check_rows(db);
    check_report(db);
}

TEST_F(Station, ManyPhonesAtOnceIntoPostgres) {
    // Local to the test body, so the server is stopped before TearDown removes the phones.
    PgServer pg;
    std::string why;
    ASSERT_TRUE(pg.start(&why)) << "the PostgreSQL server of the test did not start: " << why;
    // Stations that start at once on a new database make its schema once.
    testsupport::ProcessResult first, second;
    {
        // Both programs start on an empty database, so each may find no schema. Whichever comes
        // second must wait in migrate() and then find version 1 in place; a second attempt to
        // create the tables would make it fail.
        const std::vector<std::string> report = {program_path("linestation"), "report", "--db", pg.conninfo()};
        std::thread a([&] { first = run(report); });
        std::thread b([&] { second = run(report); });
        a.join();
        b.join();
    }
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(second.status, 0) << second.err;
    const auto r = run_plan(pg.conninfo());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // Shows that the connection string was recognised as PostgreSQL and not opened as the name of
    // a SQLite file.
    EXPECT_NE(r.out.find("database postgresql"), std::string::npos) << r.out;
    check_rows(pg.conninfo());
    check_report(pg.conninfo());
}

}  // namespace
