// coolerd's cost and reaction time, measured on the real daemon in a
// simulated phone whose time runs faster than real (DEVSIM_TIME_SCALE in the simulator's preload library).
//
//   coolerd_bench [SCALE]
//
// 1. CPU share: 8 sensors polling at their base delay (1000 ms) over one
//    simulated minute, beside a reference poller that only reads the same 8
//    files once a second, in the same run.
// 2. Latency: from a sensor file crossing a trip to the action's write into
//    its node, beside the bound polling delay + averaging window, and the
//    cool-down step (no averaging) as the polling-only reference.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const int kSensors = 8;
// In simulated milliseconds. Keep it a whole number of seconds: referencePoller divides it by 1000
// for sleep, so 1500 would pause 1 s and 500 not at all.
const int kPollingDelay = 1000;
const int kAvgPeriod = 5000;

// --summary: the figures kept for the table rows instead of the text.
bool g_summary = false;
// cpuShare fills the first two and latency the third, both before their g_summary check, so main
// can print the rows afterwards.
double g_cpu_ms = 0, g_ref_cpu_ms = 0, g_heat_median_ms = 0;
// Simulated seconds per real second: waits are divided by it, measured latencies multiplied by it.
double g_scale = 10;
std::string g_root;

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Writes a temporary file and renames it over the target, so a polling reader sees the old text or
// the whole new one. The stream closes at the end of its statement, which flushes the text before
// the rename. The path gets a new inode each time.
void put(const std::string& device_path, const std::string& text) {
    fs::path p = g_root + device_path;
    fs::create_directories(p.parent_path());
    std::string tmp = p.string() + ".new";
    std::ofstream(tmp) << text;
    fs::rename(tmp, p);
}

// Both lower levels write the same node, so one watch on it sees heating and cooling. The bench
// moves between 52000, under the 55000 trip, and 60000, over it but below 85000, whose action is
// shutdown.
std::string sensorXml(int i) {
    const std::string n = std::to_string(i);
    const std::string node = "/sys/bench/freq" + n;
    return "<sensor><sensor_name>s" + n + "</sensor_name><sensor_file>/sys/bench/temp" + n +
           "</sensor_file><polling_delay>" + std::to_string(kPollingDelay) + "</polling_delay><AvgPeriod>" +
           std::to_string(kAvgPeriod) +
           "</AvgPeriod>"
           "<zone_level id='0' type='cool'><temp>25000</temp><trip><action name='f' arg='1500000' file='" + node +
           "'/></trip></zone_level>"
           "<zone_level id='1' type='active'><temp>55000</temp><trip><action name='f' arg='1300000' file='" + node +
           "'/></trip></zone_level>"
           "<zone_level id='2' type='critical'><temp>85000</temp><trip><action name='shutdown'/></trip></zone_level>"
           "</sensor>";
}

// Runs a command in the simulator: the inserted words turn {X} into devsim run --root ROOT X.
// Returns the child's pid, or -1 if it could not be started.
pid_t spawn(std::vector<std::string> argv) {
    const std::string bin = BENCH_BIN_DIR;
    argv.insert(argv.begin(), {bin + "/devsim", "run", "--root", g_root});
    std::vector<std::string> envs = {"DEVSIM_TIME_SCALE=" + std::to_string(g_scale)};
    // An inherited scale is skipped, so the child gets only the one set above; 18 is the length of
    // the compared prefix.
    for (char** e = environ; *e; e++)
        if (strncmp(*e, "DEVSIM_TIME_SCALE=", 18) != 0) envs.emplace_back(*e);
    // The pointers lead into the strings of argv and envs, so neither vector may change until
    // posix_spawn has returned.
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : envs) e.push_back(s.data());
    e.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

void stop(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// CPU seconds of all threads of a process so far (scheduler statistics, ns).
double cpuSeconds(pid_t pid) {
    double sum = 0;
    std::error_code ec;
    // The first number in schedstat is the thread's time on the CPU: 30000000 adds 0.03 s. A
    // directory that cannot be opened gives no entries and a sum of 0.
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long ns = 0;
        if (in >> ns) sum += static_cast<double>(ns) / 1e9;
    }
    return sum;
}

// Reads the log from its start every 10 ms and collects it whole, so a text split between two
// reads is still found. The timeout is in real seconds.
bool waitFor(const char* text, double timeout) {
    const double end = now() + timeout;
    while (now() < end) {
        std::string s;
        if (FILE* f = fopen((g_root + "/sim/log/main").c_str(), "re")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
            fclose(f);
        }
        if (s.find(text) != std::string::npos) return true;
        usleep(10000);
    }
    return false;
}

// The reference: the same 8 files read once a (scaled) second, nothing else.
int referencePoller() {
    // One thread per file. They never return, so the joins block until stop ends the process with
    // SIGTERM.
    std::vector<std::thread> threads;
    for (int i = 0; i < kSensors; i++)
        threads.emplace_back([i] {
            const std::string path = std::string(getenv("DEVICE_ROOT")) + "/sys/bench/temp" + std::to_string(i);
            for (;;) {
                if (FILE* f = fopen(path.c_str(), "re")) {
                    char line[64];
                    if (fgets(line, sizeof line, f)) (void)atoi(line);
                    fclose(f);
                }
                sleep(kPollingDelay / 1000);
            }
        });
    for (auto& t : threads) t.join();
    return 0;
}

// Runs the daemon and the reference side by side, so the load of the machine touches both alike.
// Only the difference between two readings counts, which leaves out CPU time spent before the
// first.
void cpuShare() {
    std::string xml = "<thermal>";
    for (int i = 0; i < kSensors; i++) {
        xml += sensorXml(i);
        put("/sys/bench/temp" + std::to_string(i), "52000\n");  // rests at the default, polled at the base delay
        put("/sys/bench/freq" + std::to_string(i), "");
    }
    put("/system/etc/thermalSensorsConfig.xml", xml + "</thermal>");

    pid_t daemon = spawn({std::string(BENCH_BIN_DIR) + "/coolerd"});
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    pid_t reference = spawn({self, "--reference-poller"});
    if (!waitFor("listen socket ...", 10)) fprintf(stderr, "coolerd did not start\n");

    // At scale 10 the minute takes 6 real seconds.
    const double simulated = 60.0, real = simulated / g_scale;
    const double d0 = cpuSeconds(daemon), r0 = cpuSeconds(reference), t0 = now();
    usleep(static_cast<useconds_t>(real * 1e6));
    const double d1 = cpuSeconds(daemon), r1 = cpuSeconds(reference), t1 = now();
    stop(daemon);
    stop(reference);

    const double wall = t1 - t0;
    g_cpu_ms = (d1 - d0) * 1e3;
    g_ref_cpu_ms = (r1 - r0) * 1e3;
    if (g_summary) return;
    printf("CPU over one simulated minute (%.1f s real at %.0fx), %d sensors polled every %d ms:\n", wall, g_scale,
           kSensors, kPollingDelay);
    // CPU time is not scaled but the minute is, so the share divides by the simulated 60 s: 30 ms
    // gives 0.03 / 60 * 100 = 0.05 %.
    printf("  %-26s %8.2f ms CPU  -> %.4f %% of one core at real speed\n", "coolerd", (d1 - d0) * 1e3,
           (d1 - d0) / simulated * 100);
    printf("  %-26s %8.2f ms CPU  -> %.4f %% of one core at real speed\n", "reference (reads only)", (r1 - r0) * 1e3,
           (r1 - r0) / simulated * 100);
}

// Seconds from now until the node is written and closed, or -1.
double untilWritten(int in, double timeout) {
    const double start = now();
    alignas(inotify_event) char buf[4096];
    for (;;) {
        // Worked out anew each round, as poll may return early on a signal. The millisecond added
        // below rounds up: with 0.4 ms left, poll waits 1 ms instead of spinning at 0.
        const double left = timeout - (now() - start);
        if (left <= 0) return -1;
        pollfd p{in, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
        if (read(in, buf, sizeof buf) > 0) return now() - start;
    }
}

void latency() {
    fs::remove_all(g_root + "/sys/bench");
    put("/system/etc/thermalSensorsConfig.xml", "<thermal>" + sensorXml(0) + "</thermal>");
    put("/sys/bench/temp0", "52000\n");
    // The node must be put before the watch is added and not again later: the rename would leave
    // the watch on the old inode.
    put("/sys/bench/freq0", "");
    const std::string node = g_root + "/sys/bench/freq0";
    int in = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(in, node.c_str(), IN_CLOSE_WRITE);

    pid_t daemon = spawn({std::string(BENCH_BIN_DIR) + "/coolerd"});
    if (!waitFor("listen socket ...", 10)) fprintf(stderr, "coolerd did not start\n");
    usleep(static_cast<useconds_t>(2e6 / g_scale));

    const int samples = 10;
    std::vector<double> heat, cool;
    for (int i = 0; i < samples; i++) {
        // Cross at a random point of the polling period.
        usleep(static_cast<useconds_t>((rand() % 1000) * 1e3 / g_scale));
        put("/sys/bench/temp0", "60000\n");
        // untilWritten takes its own start time, so it must follow the put at once. At scale 10 it
        // waits up to 2 real seconds, and a measured 0.45 s becomes 0.45 * 10 * 1000 = 4500
        // simulated ms.
        heat.push_back(untilWritten(in, 20 / g_scale) * g_scale * 1000);
        usleep(static_cast<useconds_t>((rand() % 1000) * 1e3 / g_scale));
        put("/sys/bench/temp0", "52000\n");
        cool.push_back(untilWritten(in, 20 / g_scale) * g_scale * 1000);
    }
    stop(daemon);
    close(in);
    std::vector<double> sorted = heat;
    std::sort(sorted.begin(), sorted.end());
    // With 10 samples this is index 5, the upper of the two middle values.
    g_heat_median_ms = sorted[sorted.size() / 2];
    if (g_summary) return;
    auto show = [](const char* what, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        printf("  %-40s min %6.0f  median %6.0f  max %6.0f ms\n", what, v.front(), v[v.size() / 2], v.back());
    };
    printf("Latency, sensor file crossing a trip -> action written (simulated ms, %d samples):\n", samples);
    show("heating into level 1 (averaged window)", heat);
    show("cooling to the cool level (reference)", cool);
    printf("  %-40s %6d ms (polling delay %d + averaging window %d)\n", "bound", kPollingDelay + kAvgPeriod,
           kPollingDelay, kAvgPeriod);
}

}  // namespace

int main(int argc, char** argv) {
    // Tested before anything else, so that the spawned reference does not set up a root and start
    // measuring itself.
    if (argc > 1 && strcmp(argv[1], "--reference-poller") == 0) return referencePoller();
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--summary") == 0)
            g_summary = true;
        else
            g_scale = atof(argv[i]);
    }
    // atof gives 0 for text that is not a number, so such an argument falls back to 10, as a
    // negative one does.
    if (g_scale <= 0) g_scale = 10;
    // Comes before the first spawn because children inherit the namespace. On failure the run goes
    // on in the current one.
    if (unshare(CLONE_NEWNET) != 0) fprintf(stderr, "no private network namespace: the name \"coolerd\" must be free\n");
    char tmpl[] = "/tmp/coolerd-bench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    g_root = tmpl;
    // spawn copies the environment, so the root must be exported before any child starts;
    // referencePoller reads it back.
    setenv("DEVICE_ROOT", tmpl, 1);
    cpuShare();
    latency();
    fs::remove_all(g_root);
    if (g_summary) {
        const double bound = kPollingDelay + kAvgPeriod;
        printf("summary\tcoolerd CPU, 8 sensors polled, one simulated minute\t%.1f ms CPU\treference poller (reads "
               "the same files) %.1f ms CPU\t%.2f×\t—\t—\n",
               g_cpu_ms, g_ref_cpu_ms, g_cpu_ms / g_ref_cpu_ms);
        // A median of 4500 ms against the bound of 6000 prints 0.75 and yes.
        printf("summary\tcoolerd trip -> action written (simulated)\tp50 %.0f ms\tpolling delay + averaging window "
               "%.0f ms\t%.2f×\t≤ 1×\t%s\n",
               g_heat_median_ms, bound, g_heat_median_ms / bound, g_heat_median_ms <= bound ? "yes" : "no");
    }
    return 0;
}
