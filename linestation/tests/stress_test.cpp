// Sixteen phones at once through one store: the phones' threads, the
// database writer and the display's reads of their progress.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_service.h"
#include "plan.h"
#include "runner.h"
#include "store.h"

namespace {

using namespace linestation;
using namespace linestation_test;

TEST(StationStress, SixteenPhonesAtOnceEveryStepStored) {
    TempDir dir("ls-stress");
    std::string error;
    auto store = open_store(dir.path() + "/s.db", &error);
    ASSERT_NE(store, nullptr) << error;
    Plan plan;
    plan.name = "stress";
    for (int i = 0; i < 40; i++) {
        Step s;
        s.name = "step " + std::to_string(i);
        s.expect.has_result = true;
        s.expect.result = i % 7 == 6 ? 1 : 0;  // every seventh fails, the run goes on
        s.stop_on_fail = false;
        plan.steps.push_back(s);
    }
    std::vector<std::unique_ptr<FakeService>> phones;
    StationRun run;
    run.plan = &plan;
    for (int i = 0; i < 16; i++) {
        phones.push_back(std::make_unique<FakeService>(std::vector<Reply>(40, answer(0))));
        run.phones.push_back({"p" + std::to_string(i), phones.back()->path()});
    }
    run.station = "stress";
    run.session = "s";
    run.store = store.get();
    run.out = tmpfile();
    run.live = true;  // the redraw reads the progress while the threads write it
    std::vector<PhoneResult> results;
    EXPECT_EQ(run_station(run, &results), 1);
    fclose(run.out);
    ASSERT_EQ(results.size(), 16u);
    for (const PhoneResult& r : results) {
        EXPECT_EQ(r.status, "failed");
        EXPECT_EQ(r.passed, 35);
        EXPECT_EQ(r.failed, 5);
    }
    Rows rows;
    ASSERT_EQ(store->query("SELECT COUNT(*), SUM(CASE WHEN verdict = 'pass' THEN 1 ELSE 0 END) FROM steps", {}, &rows),
              0);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"640", "560"}));
    ASSERT_EQ(store->query("SELECT COUNT(*) FROM runs WHERE complete = 1 AND status = 'failed'", {}, &rows), 0);
    EXPECT_EQ(rows[0][0], "16");
}

}  // namespace
