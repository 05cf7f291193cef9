// Cost of one log record on the simulated phone (the library's datagram to
// the log service), beside a bare datagram send of the same bytes to a
// receiver process that only reads, measured in one run: one thread, four
// writing back to back (the kernel's queue of 10 datagrams per socket then
// makes both wait for their reader), and four steady writers.
#include <android/log.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "platform_host/host.h"
#include "testsupport/bench.h"
#include "testsupport/testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPerThread = 20000;
constexpr int kPaceUs = 100;  // four steady writers: 40,000 records a second in all
const char kBenchTag[] = "logbench";

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// What reapd logs for each message it relays.
int log_one(int i) { return __android_log_print(ANDROID_LOG_INFO, kBenchTag, "received payload:%d,%d,%d", 1, i, 5); }

// A receiver that only reads, in its own process: the floor.
pid_t start_bare_receiver(const sockaddr_un& addr) {
    unique_fd rx(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    unlink(addr.sun_path);
    if (!rx.ok() || bind(rx.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return -1;
    const pid_t pid = fork();
    if (pid != 0) return pid;
    char buf[platform_host::kLogDatagramMax];
    for (;;) {
        const ssize_t n = recv(rx.get(), buf, sizeof buf, 0);
        if (n == 1) _exit(0);  // the end
    }
}

// Runs `one` kPerThread times on each of `threads` threads, back to back or
// one call every `pace_us`; every call's time.
template <typename F>
std::vector<double> timed(int threads, F one, int pace_us = 0) {
    std::vector<std::vector<double>> each(static_cast<size_t>(threads));
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([&, t] {
            auto& mine = each[static_cast<size_t>(t)];
            mine.reserve(kPerThread);
            ready++;
            while (ready.load() < threads) {
            }
            const int count = pace_us > 0 ? kPerThread / 4 : kPerThread;
            auto next = Clock::now();
            for (int i = 0; i < count; i++) {
                if (pace_us > 0) {
                    next += std::chrono::microseconds(pace_us);
                    while (Clock::now() < next) {
                    }
                }
                const auto t0 = Clock::now();
                one(i);
                mine.push_back(micros(Clock::now() - t0));
            }
        });
    }
    for (auto& th : pool) th.join();
    std::vector<double> all;
    for (auto& v : each) all.insert(all.end(), v.begin(), v.end());
    return all;
}

std::string both(const testsupport::Spread& s) {
    return testsupport::figure("p50", s.p50) + ", " + testsupport::figure("p99", s.p99);
}

}  // namespace

int main(int argc, char** argv) {
    const bool summary = testsupport::summary_wanted(argc, argv);
    platform_host::set_log_stderr(false);
    testsupport::TempDeviceRoot root;
    std::string why;
    auto service = testsupport::start_log_service(&why);
    if (!service) {
        fprintf(stderr, "log_record_bench: %s\n", why.c_str());
        return 1;
    }

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", root.at("/bare").c_str());
    const pid_t receiver = start_bare_receiver(addr);
    unique_fd tx(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (receiver < 0 || connect(tx.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        fprintf(stderr, "log_record_bench: bare receiver: %s\n", strerror(errno));
        return 1;
    }
    // The bare datagram: the bytes of the record the library sends.
    platform_host::LogRecord rec;
    rec.pid = getpid();
    rec.prio = ANDROID_LOG_INFO;
    rec.tag = kBenchTag;
    rec.msg = "received payload:1,10000,5";
    char dgram[platform_host::kLogDatagramMax];
    const size_t len = platform_host::encode_log_datagram(rec, dgram);
    auto bare_send = [&](int) { return send(tx.get(), dgram, len, MSG_NOSIGNAL); };

    int failures = 0;
    struct Row {
        int threads, pace_us;
        testsupport::Spread ours, bare;
    };
    std::vector<Row> rows;
    size_t expected = 0;
    for (auto [threads, pace] : {std::pair{1, 0}, {4, 0}, {4, kPaceUs}}) {
        std::vector<double> b = timed(threads, bare_send, pace);
        std::vector<double> o = timed(threads, log_one, pace);
        expected += o.size();
        rows.push_back({threads, pace, testsupport::spread(o), testsupport::spread(b)});
    }
    send(tx.get(), "q", 1, 0);
    waitpid(receiver, nullptr, 0);

    // Every record reached the store.
    if (!platform_host::sync_log()) failures++;
    const size_t stored = testsupport::stored_log(kBenchTag).size();
    if (stored != expected) failures++;

    for (const Row& r : rows) {
        const double ratio = r.ours.p50 / r.bare.p50;
        std::string job = "log record, " + std::to_string(r.threads) + (r.threads == 1 ? " thread" : " threads");
        job += r.pace_us > 0 ? ", each a record every " + std::to_string(r.pace_us) + " µs" : ", back to back";
        if (summary) {
            if (r.threads == 1)
                testsupport::summary_row(job, both(r.ours), "bare datagram send " + both(r.bare), ratio, 2);
            else
                testsupport::summary_row_text(job, both(r.ours), "bare datagram send " + both(r.bare),
                                              testsupport::ratio_text(ratio), "≤ 2×, p99 ≤ 30 µs",
                                              ratio <= 2 && r.ours.p99 <= 30);
        } else {
            printf("%s, %zu records:\n", job.c_str(), r.ours.n);
            printf("  log record  median %.2f us  p99 %.2f us  max %.1f us\n", r.ours.p50, r.ours.p99, r.ours.max);
            printf("  bare send   median %.2f us  p99 %.2f us  max %.1f us\n", r.bare.p50, r.bare.p99, r.bare.max);
            printf("  ratio of the medians %.2f\n", ratio);
        }
    }
    if (!summary || stored != expected)
        fprintf(summary ? stderr : stdout, "stored %zu of %zu records\n", stored, expected);
    return failures == 0 ? 0 : 1;
}
