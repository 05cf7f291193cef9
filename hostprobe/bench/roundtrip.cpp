// Round trip of command 0 (version text) from the engineering service through
// hostprobe and back, beside a bare echo of the same bytes over the same kind
// of socket (abstract Unix stream), in the same run. Needs root for a network
// namespace of its own:  sudo build/host/bin/hostprobe_bench
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <cutils/sockets.h>

#include "common/unique_fd.h"
#include "sim/engsvc.h"
#include "testsupport/testsupport.h"

namespace {

const std::string kRequest = sim::eng_request(0, std::string(1, '\0'));

void BM_Command0ThroughHostprobe(benchmark::State& state) {
    char root[] = "/tmp/hprobe-bench-XXXXXX";
    if (mkdtemp(root) == nullptr) return state.SkipWithError("no temporary directory");
    std::string devsim = testsupport::program_path("devsim");
    if (testsupport::run({devsim, "init", root}).status != 0) return state.SkipWithError("devsim init failed");
    unique_fd listener(sim::eng_listen());
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        freopen("/dev/null", "w", stderr);
        execl(devsim.c_str(), devsim.c_str(), "run", "--root", root, "hostprobe", static_cast<char*>(nullptr));
        _exit(127);
    }
    unique_fd conn(sim::eng_accept_daemon(listener.get(), 20000));
    if (!conn.ok()) {
        kill(-pid, SIGKILL);
        return state.SkipWithError("hostprobe did not connect");
    }
    std::string raw;
    for (auto _ : state) {
        if (sim::eng_transact(conn.get(), kRequest, &raw, 5000) != 1) {
            state.SkipWithError("no answer");
            break;
        }
    }
    state.counters["answer_bytes"] = static_cast<double>(raw.size());
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    testsupport::run({"/bin/rm", "-rf", root});
}

// The same request bytes and an answer of the same size, echoed by a thread.
void BM_BareEcho(benchmark::State& state) {
    const size_t answer = 4 + 75;  // what command 0 answers: result word and the version text
    unique_fd listener(socket_local_server("hprobe_bench_echo", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM));
    std::thread echo([&] {
        unique_fd c(accept(listener.get(), nullptr, nullptr));
        std::string in(kRequest.size(), '\0'), out(answer, 'v');
        while (read(c.get(), in.data(), in.size()) > 0)
            if (write(c.get(), out.data(), out.size()) != static_cast<ssize_t>(out.size())) break;
    });
    unique_fd c(socket_local_client("hprobe_bench_echo", ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM));
    std::string buf(answer, '\0');
    for (auto _ : state) {
        if (write(c.get(), kRequest.data(), kRequest.size()) != static_cast<ssize_t>(kRequest.size())) break;
        size_t got = 0;
        while (got < answer) {
            ssize_t n = read(c.get(), buf.data() + got, answer - got);
            if (n <= 0) return state.SkipWithError("echo failed");
            got += static_cast<size_t>(n);
        }
    }
    c.reset();
    echo.join();
}

BENCHMARK(BM_Command0ThroughHostprobe)->UseRealTime();
BENCHMARK(BM_BareEcho)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (unshare(CLONE_NEWNET) != 0) {
        fprintf(stderr, "hostprobe_bench: needs root for a network namespace of its own: %s\n", strerror(errno));
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
