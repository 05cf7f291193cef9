// The log library and the log service of a booted phone: records of every
// process and thread reach the store in their order, readers find what was
// sent before they read, and without the service the library stores itself.
#include <android/log.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

using testsupport::program_path;
using testsupport::run;

class LogService : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        service = testsupport::start_log_service(&why);
        ASSERT_TRUE(service) << why;
    }
    testsupport::TempDeviceRoot root;
    std::unique_ptr<testsupport::Child> service;
};

TEST_F(LogService, StoresEveryRecordOfEveryThreadInItsOrder) {
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; t++)
        writers.emplace_back([t] {
            for (int i = 0; i < kEach; i++) __android_log_print(ANDROID_LOG_INFO, "order", "%d %d", t, i);
        });
    for (auto& w : writers) w.join();
    ASSERT_EQ(run({program_path("log"), "-t", "order", "from another process"}).status, 0);

    const auto recs = testsupport::stored_log("order");
    ASSERT_EQ(recs.size(), size_t{kThreads * kEach + 1});
    std::map<int, int> next;  // writer -> its next number
    for (const auto& r : recs) {
        if (r.pid != getpid()) {
            EXPECT_EQ(r.msg, "from another process");
            continue;
        }
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(r.msg.c_str(), "%d %d", &t, &i), 2) << r.msg;
        EXPECT_EQ(i, next[t]++) << "writer " << t;
    }
}

TEST_F(LogService, ReadersFindWhatWasSentBeforeTheyRead) {
    // The service stopped for a moment: the record waits in its queue, not in the store.
    ASSERT_EQ(kill(service->pid(), SIGSTOP), 0);
    __android_log_print(ANDROID_LOG_WARN, "queued", "sent while the service was stopped");
    EXPECT_EQ(root.read(platform_host::kLogStore).find("queued"), std::string::npos);

    testsupport::Child logcat({program_path("logcat"), "-d", "-s", "queued"}, {}, {}, root.at("/logcat.out"));
    usleep(100000);
    ASSERT_EQ(kill(service->pid(), SIGCONT), 0);
    ASSERT_EQ(logcat.wait_exit(10000), 0);
    EXPECT_NE(root.read("/logcat.out").find(" W queued  : sent while the service was stopped\n"), std::string::npos) << root.read("/logcat.out");
}

TEST_F(LogService, StoppedItStoresWhatItHeldAndTheLibraryStoresTheRest) {
    ASSERT_EQ(kill(service->pid(), SIGSTOP), 0);
    for (int i = 0; i < 5; i++) __android_log_print(ANDROID_LOG_INFO, "handover", "queued %d", i);
    ASSERT_EQ(kill(service->pid(), SIGTERM), 0);
    ASSERT_EQ(kill(service->pid(), SIGCONT), 0);
    EXPECT_EQ(service->wait_exit(10000), 0);
    // Gone: the socket refuses, the library stores the record itself at once.
    __android_log_print(ANDROID_LOG_INFO, "handover", "after the service");
    EXPECT_EQ(testsupport::stored_messages("handover"),
              (std::vector<std::string>{"queued 0", "queued 1", "queued 2", "queued 3", "queued 4",
                                        "after the service"}));
}

TEST(LogWithoutService, ATreeNotBootedOrAServiceGoneGetsTheRecordsFromTheLibrary) {
    testsupport::TempDeviceRoot root;
    __android_log_print(ANDROID_LOG_INFO, "alone", "no service here");
    EXPECT_TRUE(platform_host::sync_log(1000));  // nothing to wait for
    EXPECT_EQ(testsupport::stored_messages("alone"), std::vector<std::string>{"no service here"});

    std::string why;
    auto service = testsupport::start_log_service(&why);
    ASSERT_TRUE(service) << why;
    __android_log_print(ANDROID_LOG_INFO, "alone", "through the service");
    ASSERT_TRUE(platform_host::sync_log(5000));
    service->kill();  // its socket file stays behind; sends to it are refused
    struct stat st;
    ASSERT_EQ(stat(root.at(platform_host::kLogSocket).c_str(), &st), 0);
    __android_log_print(ANDROID_LOG_INFO, "alone", "after the service was killed");
    EXPECT_EQ(testsupport::stored_messages("alone"),
              (std::vector<std::string>{"no service here", "through the service", "after the service was killed"}));
}

}  // namespace
