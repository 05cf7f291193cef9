/*
 * Arms the process-wide alarm and counts its callbacks, first for a single shot and then for a
 * re-arm that replaces a pending request. The callbacks write to objects on the test's stack, so
 * each expected one is waited for.
 */
#include "common/wake_alarm.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>

#include "testsupport/testsupport.h"

namespace {

struct Fired {
    std::atomic<int> times{0};
    std::atomic<bool> other_thread{false};
    pthread_t caller = pthread_self();
};

void note(void* data) {
    auto* f = static_cast<Fired*>(data);
    // The flag is stored before the count, so a waiter that sees times at 1 also reads the final
    // flag.
    f->other_thread = !pthread_equal(pthread_self(), f->caller);
    f->times++;
}

TEST(WakeAlarm, FiresOnceOnAThreadOfItsOwnAndAReArmTakesTheLatestRequest) {
    Fired now;
    const char* call = "";
    ASSERT_EQ(wake_alarm_set(0, note, &now, &call), 0) << call;
    ASSERT_TRUE(testsupport::wait_until([&] { return now.times == 1; }));
    EXPECT_TRUE(now.other_thread);

    // The first request would fire first: the re-arm replaced its time, callback and data.
    Fired first, latest;
    ASSERT_EQ(wake_alarm_set(10, note, &first, &call), 0) << call;
    ASSERT_EQ(wake_alarm_set(40, note, &latest, &call), 0) << call;
    ASSERT_TRUE(testsupport::wait_until([&] { return latest.times == 1; }));
    EXPECT_EQ(first.times, 0);
    EXPECT_EQ(now.times, 1) << "armed once, no interval";
}

}  // namespace
