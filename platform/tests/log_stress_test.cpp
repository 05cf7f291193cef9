// Writer threads of one process share the link to the log service while it
// is stopped and started again beneath them and readers sync: every record
// is stored exactly once.
#include <android/log.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

TEST(LogStress, WritersKeepEveryRecordWhileTheServiceRestartsBeneathThem) {
    testsupport::TempDeviceRoot root;
    std::string why;
    auto service = testsupport::start_log_service(&why);
    ASSERT_TRUE(service) << why;

    constexpr int kThreads = 4, kEach = 20000;
    std::atomic<int> done{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; t++)
        writers.emplace_back([t, &done] {
            for (int i = 0; i < kEach; i++) __android_log_print(ANDROID_LOG_INFO, "stress", "%d %d", t, i);
            done++;
        });
    std::thread reader([&done] {
        while (done.load() < kThreads) platform_host::sync_log(2000);
    });
    for (int restart = 0; restart < 3 && done.load() < kThreads; restart++) {
        usleep(10000);
        ASSERT_EQ(service->stop(10000), 0);  // SIGTERM: it stores what it holds
        service = testsupport::start_log_service(&why);
        ASSERT_TRUE(service) << why;
    }
    for (auto& w : writers) w.join();
    reader.join();

    const auto recs = testsupport::stored_log("stress");
    EXPECT_EQ(recs.size(), size_t{kThreads * kEach});
    std::map<int, std::vector<int>> seen;  // writer -> how often each of its records was stored
    for (const auto& r : recs) {
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(r.msg.c_str(), "%d %d", &t, &i), 2) << r.msg;
        ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kEach) << r.msg;
        seen[t].resize(kEach);
        seen[t][static_cast<size_t>(i)]++;
    }
    for (int t = 0; t < kThreads; t++)
        EXPECT_EQ(seen[t], std::vector<int>(kEach, 1)) << "writer " << t << ": a record lost or stored twice";
}

}  // namespace
