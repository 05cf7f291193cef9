// The link, the run of a phone and the store against a stand-in of the
// engineering service's PC socket that answers as each test scripts it.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include "fake_service.h"
#include "link.h"
#include "plan.h"
#include "report.h"
#include "runner.h"
#include "store.h"
#include "testsupport/testsupport.h"

namespace {

using namespace linestation;
using namespace linestation_test;

// A reply is a little-endian length word, then a result word, then data. The length counts the
// result word, and a positive result gives the number of data bytes, so length 6 with result 3
// contradicts itself: 6 - 4 leaves 2 bytes. A length of 0 means no daemon, and one with kErrorFlag
// set announces an error text, whose control bytes are shown as '?'.
TEST(Link, EachKindOfReply) {
    struct Case {
        Reply reply;
        LinkStatus status;
        const char* error;
    } cases[] = {
        {answer(3, "abc"), LinkStatus::answered, ""},
        {answer(-5), LinkStatus::answered, ""},
        {{le32(0)}, LinkStatus::no_daemon, "no test daemon answered"},
        {{le32(kErrorFlag | 9) + "too\x01long!"}, LinkStatus::refused, "refused the request: too?long!"},
        {{le32(8) + le32(3)}, LinkStatus::broken, "cut short"},                     // ends inside the reply
        {{le32(6) + le32(3) + "ab"}, LinkStatus::broken, "6 bytes for result 3"},  // result and data disagree
        {{le32(2) + "ab"}, LinkStatus::broken, "no whole result word"},
        {{"", false, true}, LinkStatus::broken, "without a reply"},  // reset: not a time-out
        {{le32(100000)}, LinkStatus::broken, "longer than one answer"},
        {{"", true}, LinkStatus::timed_out, "no reply within 200 ms"},
        {{le32(7), true}, LinkStatus::timed_out, "not whole within 200 ms"},
    };
    for (const Case& c : cases) {
        // A new service for each case keeps its record of requests down to the one sent here.
        FakeService svc({c.reply});
        const LinkAnswer a = link_request(svc.path(), make_request(0, std::string(1, '\0'), 7), 200);
        EXPECT_EQ(a.status, c.status) << link_status_name(a.status) << " " << a.error;
        EXPECT_NE(a.error.find(c.error), std::string::npos) << a.error;
        const auto requests = svc.received();
        // A service that left the request unread has nothing to compare.
        if (c.reply.unread) continue;
        ASSERT_EQ(requests.size(), 1u);
        // The length 9 is needed because the request contains zero bytes; without it the string
        // would end after 0x07.
        EXPECT_EQ(requests[0], std::string("\x07\0\0\0\x09\0" "8\0\0", 9));
    }
    // With no socket at the path the connection itself fails, which is told apart from a
    // connection that yields no reply.
    const LinkAnswer none = link_request("/tmp/ls-nothing-here/pc", "x", 100);
    EXPECT_EQ(none.status, LinkStatus::unreachable);
}

// Gives each test its own directory, database and four-step plan, so queries without a WHERE see
// just that test's runs.
class Run : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        store_ = open_store(dir_.path() + "/r.db", &error);
        ASSERT_NE(store_, nullptr) << error;
        std::string e;
        // The steps differ in what a failure does: "soft" goes on, "hard" has no on_fail and so
        // stops the run, and "last" shows whether it really stopped. "serial" supplies the phone's
        // serial from its answer and needs a result of at least 1.
        ASSERT_EQ(parse_plan("[plans.p]\nstage = \"phone\"\n"
                             "[[plans.p.steps]]\nname = \"serial\"\ncmd = 0\nsub = 9\nserial = true\nresult_min = 1\n"
                             "[[plans.p.steps]]\nname = \"soft\"\ncmd = 1\nresult = 0\non_fail = \"continue\"\n"
                             "[[plans.p.steps]]\nname = \"hard\"\ncmd = 2\nresult = 0\n"
                             "[[plans.p.steps]]\nname = \"last\"\ncmd = 3\nresult = 0\n",
                             "t.toml", "", &plan_, &e),
                  0)
            << e;
    }
    // Runs the plan against one phone named "ph" and returns its result. The run borrows plan_ and
    // store_ from the fixture, and its display goes to a temporary file that disappears on close.
    PhoneResult run_one(const std::string& endpoint) {
        StationRun r;
        r.plan = &plan_;
        r.phones = {phone_from_arg("ph=" + endpoint)};
        r.station = "st";
        r.session = "s1";
        r.store = store_.get();
        r.out = tmpfile();
        std::vector<PhoneResult> results;
        run_station(r, &results);
        fclose(r.out);
        return results.at(0);
    }
    // Uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns Rows.
    Rows rows(const std::string& sql) {
        Rows out;
        EXPECT_EQ(store_->query(sql, {}, &out), 0) << store_->error();
        return out;
    }

    // Declared before the store so that it is destroyed after it: the database is closed before
    // its directory goes.
    TempDir dir_{"ls-run"};
    std::unique_ptr<Store> store_;
    Plan plan_;
};

// Trace: 6 meets result_min 1, so "serial" passes; -1 fails "soft" and the run goes on; -1 fails
// "hard" and the run ends with the fourth answer unused. That makes 1 passed and 2 failed.
TEST_F(Run, AFailureThatGoesOnAndOneThatStops) {
    FakeService svc({answer(6, "SN0042"), answer(-1), answer(-1), answer(0)});
    const PhoneResult p = run_one(svc.path());
    EXPECT_EQ(p.status, "failed");
    EXPECT_EQ(p.serial, "SN0042");
    EXPECT_EQ(p.passed, 1);
    EXPECT_EQ(p.failed, 2);
    // The first failure is kept; the later one of "hard" does not replace it.
    EXPECT_EQ(p.first_failure, "soft: result -1, expected 0");
    const Rows run = rows("SELECT status, complete, serial, steps_passed, steps_failed FROM runs WHERE phone = 'ph'"
                          " ORDER BY id DESC LIMIT 1");
    // Query results are text, numbers included.
    EXPECT_EQ(run[0], (std::vector<std::string>{"failed", "1", "SN0042", "1", "2"}));
    const Rows steps = rows("SELECT name, verdict FROM steps WHERE run_id = (SELECT MAX(id) FROM runs) ORDER BY seq");
    EXPECT_EQ(steps, (Rows{{"serial", "pass"}, {"soft", "fail"}, {"hard", "fail"}}));  // "last" never ran
}

// The service answers two steps and then closes, so the third finds nobody to connect to. That
// step is stored with the verdict "lost", not "fail", and the run stays marked as not complete.
TEST_F(Run, APhoneThatGoesAwayMidRunIsIncompleteWithItsStepsKept) {
    FakeService svc({answer(3, "SN1"), answer(0)});
    svc.close_after_replies();
    const PhoneResult p = run_one(svc.path());
    EXPECT_EQ(p.status, "incomplete");
    const Rows run = rows("SELECT status, complete FROM runs");
    EXPECT_EQ(run, (Rows{{"incomplete", "0"}}));
    const Rows steps = rows("SELECT name, link, verdict FROM steps ORDER BY seq");
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0][2], "pass");
    EXPECT_EQ(steps[1][2], "pass");
    EXPECT_EQ(steps[2], (std::vector<std::string>{"hard", "unreachable", "lost"}));
}

// Here no step was ever answered, and the run is stored as complete with its own status, unlike
// one lost midway.
TEST_F(Run, AnUnreachablePhoneIsRecordedAsSuch) {
    const PhoneResult p = run_one(dir_.path() + "/none");
    EXPECT_EQ(p.status, "unreachable");
    EXPECT_EQ(rows("SELECT status, complete FROM runs"), (Rows{{"unreachable", "1"}}));
}

TEST(Store, MigratesOnceAndRefusesANewerSchema) {
    TempDir dir("ls-store");
    std::string error;
    {
        // Opening already migrates, so the explicit migrate() must leave a single version row. The
        // enclosing block closes this store before the file is opened again below.
        auto s = open_store(dir.path() + "/a.db", &error);
        ASSERT_NE(s, nullptr) << error;
        ASSERT_EQ(s->migrate(), 0);  // again: nothing to do
        Rows r;
        ASSERT_EQ(s->query("SELECT COUNT(*) FROM schema_version", {}, &r), 0);
        EXPECT_EQ(r[0][0], "1");
        // Pretends that a later program has upgraded the database by recording a version one above
        // kSchemaVersion.
        ASSERT_EQ(s->query("INSERT INTO schema_version (version) VALUES (?)", {Param::of(int64_t{kSchemaVersion + 1})},
                           &r),
                  0);
    }
    EXPECT_EQ(open_store(dir.path() + "/a.db", &error), nullptr);
    EXPECT_NE(error.find("newer than this program's"), std::string::npos) << error;
    EXPECT_EQ(open_store(dir.path() + "/no/such/dir/b.db", &error), nullptr);
    // A connection string in place of a path selects PostgreSQL. A host that starts with a slash
    // is a socket directory, so no network is involved, and connect_timeout bounds the wait in
    // seconds.
    EXPECT_EQ(open_store("host=/tmp/ls-no-server dbname=x connect_timeout=2", &error), nullptr);
    EXPECT_NE(error.find("cannot connect to the PostgreSQL server"), std::string::npos) << error;
}

// Names and texts from the plan and the phone reach CSV and XML quoted.
TEST_F(Run, ExportsQuoteWhatTheyCarry) {
    // Two layers of escapes, C++ and TOML, leave the name a,"b" <c>&, which holds characters
    // special to CSV, XML and HTML.
    std::string e;
    ASSERT_EQ(parse_plan("[plans.p]\n[[plans.p.steps]]\nname = \"a,\\\"b\\\" <c>&\"\ncmd = 0\nresult = 1\n", "t", "",
                         &plan_, &e),
              0)
        << e;
    FakeService svc({answer(-2)});
    run_one(svc.path());
    std::string csv, xml;
    ASSERT_EQ(export_csv(store_.get(), {}, &csv), 0);
    // CSV wraps the field in quotes because of its comma and doubles the inner quotes; < and &
    // stay as they are.
    EXPECT_NE(csv.find(",\"a,\"\"b\"\" <c>&\",0,"), std::string::npos) << csv;
    ASSERT_EQ(export_junit(store_.get(), {}, &xml), 0);
    EXPECT_NE(xml.find("name=\"a,&quot;b&quot; &lt;c&gt;&amp;\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<failure type=\"fail\" message=\"result -2, expected 1\"/>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("failures=\"1\""), std::string::npos);
    Report r;
    ASSERT_EQ(build_report(store_.get(), {}, &r), 0);
    ASSERT_EQ(r.failed.size(), 1u);
    EXPECT_EQ(r.failed[0].first_failure, "a,\"b\" <c>&: result -2, expected 1");
    const std::string html = html_report(r);
    // A raw <c> in the page would mean the name had been taken for markup.
    EXPECT_EQ(html.find("<c>"), std::string::npos);
    EXPECT_NE(html.find("<svg"), std::string::npos);
}

// Only the runs that began in the range count, each station on its own.
TEST_F(Run, TheReportTakesTheRunsOfItsRange) {
    // Writes runs straight into the store, with chosen start times in milliseconds. The step's
    // elapsed_us reuses the same number, so the run at 5500 has a step of 5500 µs, or 5.5 ms.
    for (const auto& [station, at, status] : {std::tuple{"early", 1000, "failed"}, std::tuple{"mid", 5000, "passed"},
                                              std::tuple{"mid", 5500, "failed"}, std::tuple{"late", 9000, "passed"}}) {
        const int64_t id = store_->begin_run({"s", station, "p", "phone", "ph", "x", at});
        ASSERT_GT(id, 0);
        StepRow st;
        st.seq = 1;
        st.name = "v";
        st.request = "00";
        st.link = "answered";
        st.verdict = std::string(status) == "passed" ? "pass" : "fail";
        st.started_ms = at;
        st.elapsed_us = at;
        ASSERT_EQ(store_->add_step(id, st), 0);
        RunEnd e;
        e.status = status;
        e.complete = true;
        ASSERT_EQ(store_->end_run(id, e), 0);
    }
    Report r;
    // The range includes its start and excludes its end: 1000 is too early, 5000 and 5500 count,
    // and 9000 falls out.
    ASSERT_EQ(build_report(store_.get(), {2000, 9000}, &r), 0);
    ASSERT_EQ(r.stations.size(), 1u);
    EXPECT_EQ(r.stations[0].station, "mid");
    // Both runs name the same phone, so this figure counts runs, not distinct phones.
    EXPECT_EQ(r.stations[0].phones, 2);
    EXPECT_EQ(r.stations[0].passed, 1);
    ASSERT_EQ(r.steps.size(), 1u);
    EXPECT_EQ(r.steps[0].runs, 2);
    EXPECT_DOUBLE_EQ(r.steps[0].max_ms, 5.5);
    ASSERT_EQ(r.failed.size(), 1u);
    EXPECT_EQ(r.failed[0].started_ms, 5500);
    ASSERT_EQ(r.slowest.size(), 2u);
    // Slowest first: 5.5 ms comes before 5.0 ms.
    EXPECT_DOUBLE_EQ(r.slowest[0].ms, 5.5);
}

// Dates are read as UTC, whatever the local zone: 1797811200000 ms is a whole number of days since
// the epoch. 01:02:03 adds 3600 + 120 + 3 = 3723 seconds, and @10 means ten seconds after the
// epoch.
TEST(Report, TimesOfARange) {
    int64_t ms = 0;
    EXPECT_TRUE(parse_time("2026-12-21", &ms));
    EXPECT_EQ(ms, 1797811200000);
    EXPECT_TRUE(parse_time("2026-12-21T01:02:03", &ms));
    EXPECT_EQ(ms, 1797811200000 + 3723000);
    EXPECT_TRUE(parse_time("@10", &ms));
    EXPECT_EQ(ms, 10000);
    // Trailing characters, a bare @ and negative seconds are refused rather than partly read.
    for (const char* bad : {"", "yesterday", "2026-13-01x", "@", "@-1", "@9x"}) EXPECT_FALSE(parse_time(bad, &ms)) << bad;
}

}  // namespace
