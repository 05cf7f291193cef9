// Round trip of command 0 (version text) from the engineering service through
// hostprobe and back, beside an echo server in its own process on the same
// kind of socket (abstract Unix stream, greeting as the daemon does) that
// answers every request with the bytes hostprobe answered; one client for
// both (the engineering service's transact). hostprobe runs on a tree with
// the log service of a booted phone (it logs eight records per command).
// Medians and p99 of every round trip; the rounds alternate the two.
// Needs root for a network namespace of its own:
//   sudo build/release/bin/hostprobe_bench [--summary]
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "sim/engsvc.h"
#include "testsupport/bench.h"
#include "testsupport/phone.h"
#include "testsupport/testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;
constexpr int kPerRound = 1000;
const char kJob[] = "hostprobe command 0 round trip";
const std::string kRequest = sim::eng_request(0, std::string(1, '\0'));

// The floor: greets as the daemon does, then answers each request with `answer`.
[[noreturn]] void echo_daemon(const std::string& answer) {
    unique_fd c(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const char name[] = "eng_hprobe_sck";
    memcpy(addr.sun_path + 1, name, sizeof name - 1);
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + sizeof name - 1);
    if (connect(c.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 || write(c.get(), "ImHostprobe", 11) != 11)
        _exit(1);
    char in[2048];
    while (read(c.get(), in, sizeof in) > 0)
        if (write(c.get(), answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) break;
    _exit(0);
}

bool timed(int fd, int count, std::vector<double>& out) {
    std::string raw;
    for (int i = 0; i < count; i++) {
        const auto t0 = Clock::now();
        if (sim::eng_transact(fd, kRequest, &raw, 5000) != 1) return false;
        out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return true;
}

int fail(bool summary, const std::string& why) {
    if (summary) printf("summary\t%s\tfailed: %s\t\t\t≤ 3×\tno\n", kJob, why.c_str());
    fprintf(stderr, "hostprobe_bench: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool summary = testsupport::summary_wanted(argc, argv);
    std::string why;
    if (!testsupport::enter_private_netns(&why)) {
        if (summary) printf("summary\t%s\tskipped: %s\t\t\t≤ 3×\tskipped\n", kJob, why.c_str());
        fprintf(stderr, "hostprobe_bench: %s\n", why.c_str());
        return summary ? 0 : 1;
    }
    platform_host::set_log_stderr(false);
    testsupport::TempDeviceRoot root;
    // hostprobe starts a logcat follower of its own: it goes with the tree, not
    // left polling a removed one while later runs are measured.
    struct EndPhone {
        const std::string& root;
        ~EndPhone() { testsupport::end_processes_of(root); }
    } end_phone{root.path()};
    const std::string devsim = testsupport::program_path("devsim");
    if (testsupport::run({devsim, "init", root.path()}).status != 0) return fail(summary, "devsim init failed");
    auto log_service = testsupport::start_log_service(&why);
    if (!log_service) return fail(summary, why);

    unique_fd listener(sim::eng_listen());
    testsupport::Child daemon({devsim, "run", "--root", root.path(), "hostprobe"}, {}, {}, root.at("/hostprobe.out"));
    unique_fd hostprobe(sim::eng_accept_daemon(listener.get(), 20000));
    if (!hostprobe.ok()) return fail(summary, "hostprobe did not connect");
    std::string answer;
    if (sim::eng_transact(hostprobe.get(), kRequest, &answer, 5000) != 1) return fail(summary, "hostprobe did not answer");

    const pid_t echo = fork();
    if (echo == 0) echo_daemon(answer);
    unique_fd floor(sim::eng_accept_daemon(listener.get(), 20000));
    if (!floor.ok()) return fail(summary, "the echo server did not connect");

    std::vector<double> ours, bare;
    for (int round = 0; round < kRounds; round++)
        if (!timed(floor.get(), kPerRound, bare) || !timed(hostprobe.get(), kPerRound, ours))
            return fail(summary, "a round trip failed");
    floor.reset();
    waitpid(echo, nullptr, 0);

    const testsupport::Spread o = testsupport::spread(ours), b = testsupport::spread(bare);
    const double ratio = o.p50 / b.p50;
    if (summary) {
        testsupport::summary_row(
            std::string(kJob) + " (medians)", testsupport::figure("p50", o.p50) + ", " + testsupport::figure("p99", o.p99),
            "echo server in its own process " + testsupport::figure("p50", b.p50) + ", " +
                testsupport::figure("p99", b.p99),
            ratio, 3);
        return 0;
    }
    printf("%d round trips each, %zu answer bytes\n", kRounds * kPerRound, answer.size());
    printf("hostprobe  median %.1f us  p99 %.1f us  max %.1f us\n", o.p50, o.p99, o.max);
    printf("echo       median %.1f us  p99 %.1f us  max %.1f us\n", b.p50, b.p99, b.max);
    printf("ratio of the medians %.2f (goal <= 3)\n", ratio);
    return 0;
}
