// Steps per second of a station driving 1, 4 and 16 phones at once, beside one
// phone, in the same run: each phone is a stand-in of the engineering
// service's PC socket (a thread answering every request as command 0 does,
// with a version text of the same size), so the figure is the station's own
// cost (link, verdicts, a transaction per step in SQLite) and not the phones'.
// Reference: the same requests to one phone with the bare link, no database.
// Each is measured twice: the stand-ins answering at once (the station's cost
// alone) and after 800 us, about what hostprobe takes for command 0 on the
// simulated phone (the station's cost beside a phone's).
// Given phones (booted simulated phones' roots, see run-sim-bench), it drives
// those instead, with as many at once as there are (1, 4, 16 at most).
//   build/release/bin/linestation_bench [STEPS_PER_PHONE [PHONE...]]
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/io.h"
#include "common/unique_fd.h"
#include "link.h"
#include "plan.h"
#include "runner.h"
#include "store.h"

namespace {

using namespace linestation;

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A phone's PC socket that answers every request with a 75-byte text.
class StandIn {
public:
    StandIn(const std::string& path, const std::atomic<int>* delay_us) : path_(path), delay_us_(delay_us) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        fd_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_.get(), 16) != 0) {
            fprintf(stderr, "linestation_bench: cannot listen at %s: %s\n", path.c_str(), strerror(errno));
            exit(1);
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~StandIn() {
        stop_ = true;
        thread_.join();
        unlink(path_.c_str());
    }

private:
    void serve() {
        const std::string text(75, 'v');
        std::string reply(8, '\0');
        const uint32_t len = 4 + 75, result = 75;
        memcpy(reply.data(), &len, 4);
        memcpy(reply.data() + 4, &result, 4);
        reply += text;
        char buf[2052];
        while (!stop_) {
            pollfd p{fd_.get(), POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            unique_fd c(accept(fd_.get(), nullptr, nullptr));
            if (read(c.get(), buf, sizeof buf) <= 0) continue;
            if (const int us = *delay_us_; us > 0) {
                const timespec t{0, us * 1000L};
                nanosleep(&t, nullptr);
            }
            write_all(c.get(), reply.data(), reply.size());
        }
    }
    std::string path_;
    const std::atomic<int>* delay_us_;
    unique_fd fd_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

}  // namespace

int main(int argc, char** argv) {
    const int steps = argc > 1 ? atoi(argv[1]) : 400;
    if (steps < 1) {
        fprintf(stderr, "usage: linestation_bench [STEPS_PER_PHONE]\n");
        return 2;
    }
    char d[] = "/tmp/ls-bench-XXXXXX";
    if (mkdtemp(d) == nullptr) return 1;
    const std::string dir = d;
    Plan plan;
    plan.name = "bench";
    for (int i = 0; i < steps; i++) {
        Step s;
        s.name = "version " + std::to_string(i % 10);
        s.cmd = 0;
        s.payload = std::string(1, '\0');
        s.expect.has_result_range = true;
        s.expect.result_min = 1;
        s.expect.result_max = INT32_MAX;
        plan.steps.push_back(s);
    }
    std::atomic<int> delay_us{0};
    std::vector<std::unique_ptr<StandIn>> phones;
    std::vector<std::string> sockets;
    for (int i = 2; i < argc; i++) sockets.push_back(phone_from_arg(argv[i]).socket);
    const bool given = !sockets.empty();
    for (int i = 0; !given && i < 16; i++) {
        sockets.push_back(dir + "/pc" + std::to_string(i));
        phones.push_back(std::make_unique<StandIn>(sockets.back(), &delay_us));
    }

    // The reference: one phone, the bare link.
    const std::string request = make_request(0, std::string(1, '\0'), 1);
    double t0 = now_s();
    for (int i = 0; i < steps; i++)
        if (link_request(sockets[0], request, 5000).status != LinkStatus::answered) {
            fprintf(stderr, "linestation_bench: %s does not answer\n", sockets[0].c_str());
            return 1;
        }
    const double bare = now_s() - t0;
    printf("reference: one phone, bare link, %d requests: %.3f s, %.0f requests/s\n", steps, bare, steps / bare);

    printf("%9s %7s %8s %9s %10s %16s\n", "answer in", "phones", "steps", "seconds", "steps/s", "time / 1 phone");
    for (int delay : {0, 800}) {
    if (given && delay != 0) break;
    delay_us = delay;
    double one = 0;
    for (int n : {1, 4, 16}) {
        if (n > static_cast<int>(sockets.size())) break;
        std::string error;
        auto store = open_store(dir + "/bench" + std::to_string(delay) + "-" + std::to_string(n) + ".db", &error);
        if (store == nullptr) {
            fprintf(stderr, "linestation_bench: %s\n", error.c_str());
            return 1;
        }
        StationRun run;
        run.plan = &plan;
        for (int i = 0; i < n; i++) run.phones.push_back({"p" + std::to_string(i), sockets[static_cast<size_t>(i)]});
        run.station = "bench";
        run.session = "bench";
        run.store = store.get();
        run.out = fopen("/dev/null", "w");
        std::vector<PhoneResult> results;
        t0 = now_s();
        const int rc = run_station(run, &results);
        const double t = now_s() - t0;
        fclose(run.out);
        if (rc != 0) {
            fprintf(stderr, "linestation_bench: a phone did not pass\n");
            return 1;
        }
        if (n == 1) one = t;
        char when[16];
        snprintf(when, sizeof when, given ? "its own" : "%d us", delay);
        printf("%9s %7d %8d %9.3f %10.0f %15.2fx\n", when, n, n * steps, t, n * steps / t, t / one);
    }
    }
    printf("goal: 16 phones take no longer than 1.5x one phone\n");
    phones.clear();
    std::string rm = "rm -rf " + dir;
    return system(rm.c_str()) == 0 ? 0 : 1;
}
