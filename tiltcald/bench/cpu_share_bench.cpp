// The daemon's CPU share in a steady stretch of the simulated phone: tiltcald
// with the sensor active (a still, noisy scene), beside the same daemon with
// the sensor off (its 20 ms poll of the active flag only) as the reference.
// A second reference makes only the daemon's driver requests of an active
// cycle, every 20 ms: the cost of the simulated driver, which runs inside the
// calling process. All run at once, each in its own simulated phone.
// Usage: [SECONDS] (60).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/ioctl.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/device_path.h"
#include "common/file_util.h"
#include "tiltcald.h"

extern char** environ;

namespace {

const std::string kBin = FT_BIN_DIR;

int sh(const std::string& cmd) { return system(cmd.c_str()); }

// The requests of one active cycle of the daemon, without the calibration.
int driver_only() {
    int fd = open(device_path("/dev/tq7710"), O_RDWR | O_CLOEXEC);
    if (fd < 0) return 1;
    for (;;) {
        int v = 0, raw[3];
        ioctl(fd, TQ7710_ACC_IOCTL_GET_DELAY, &v);
        ioctl(fd, TQ7710_ACC_IOCTL_GET_ACTIVE, &v);
        ioctl(fd, TQ7710_ACC_IOCTL_GET_RAW, raw);
        ioctl(fd, TQ7710_ACC_IOCTL_GET_TEMP, &v);
        v = 1024;  // lying still, face up: the corrected Z the daemon sends
        ioctl(fd, TQ7710_ACC_IOCTL_SET_CALI_Z, &v);
        usleep(20000);
    }
}

pid_t start(const std::string& root, const std::vector<std::string>& program) {
    std::vector<std::string> args = {kBin + "/devsim", "run", "--root", root};
    args.insert(args.end(), program.begin(), program.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// User plus system time of a process, in seconds.
double cpu_seconds(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    std::string stat;
    if (!read_file(path.c_str(), &stat)) return 0;
    const char* p = strrchr(stat.c_str(), ')');
    unsigned long long utime = 0, stime = 0;
    // After the command: state (3), then fields 4 to 13, utime (14), stime (15).
    if (p == nullptr || sscanf(p + 2, "%*c %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu %llu", &utime, &stime) != 2)
        return 0;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "--driver-only") == 0) return driver_only();
    bool summary = false;
    int seconds = 60;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--summary") == 0)
            summary = true;
        else
            seconds = atoi(argv[i]);
    }
    if (seconds <= 0) {
        fprintf(stderr, "usage: %s [SECONDS]\n", argv[0]);
        return 2;
    }
    char tmpl[] = "/tmp/tiltcald_cpu.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    const std::string base = tmpl;
    const std::vector<std::string> daemon = {kBin + "/tiltcald"};
    const std::vector<std::string> driver = {kBin + "/tiltcald_cpu_bench", "--driver-only"};
    struct Run {
        const char* name;
        const char* active;
        std::string root;
        std::vector<std::string> program;
        pid_t pid;
    } runs[] = {{"tiltcald, sensor active", "1", base + "/active", daemon, -1},
                {"reference: tiltcald, sensor off", "0", base + "/idle", daemon, -1},
                {"reference: its requests only", "1", base + "/driver", driver, -1}};
    const int n = sizeof runs / sizeof runs[0];
    const std::string still = "up:" + std::to_string(seconds + 10);
    for (Run& r : runs) {
        if (sh(kBin + "/devsim init " + r.root + " >/dev/null") != 0 ||
            sh(kBin + "/devsim tq7710 --root " + r.root + " scene " + still) != 0 ||
            sh(kBin + "/devsim state --root " + r.root + " tq7710 active " + r.active) != 0)
            return 1;
    }
    for (Run& r : runs) r.pid = start(r.root, r.program);
    sleep(1);  // start-up (exec, first activation) is not the steady state
    double before[n], after[n];
    for (int i = 0; i < n; i++) before[i] = cpu_seconds(runs[i].pid);
    sleep(static_cast<unsigned>(seconds));
    for (int i = 0; i < n; i++) after[i] = cpu_seconds(runs[i].pid);
    if (!summary) printf("%-34s %10s %12s\n", "process", "CPU (s)", "of one core");
    for (int i = 0; i < n; i++) {
        const double used = after[i] - before[i];
        if (!summary) printf("%-34s %10.3f %11.3f%%\n", runs[i].name, used, 100.0 * used / seconds);
        kill(runs[i].pid, SIGTERM);
        waitpid(runs[i].pid, nullptr, 0);
    }
    const double own = (after[0] - before[0]) - (after[2] - before[2]);
    if (summary) {
        const double active = after[0] - before[0], requests = after[2] - before[2];
        printf("summary\ttiltcald CPU, sensor active, %d s\t%.2f%% of one core\tits driver requests alone %.2f%%\t"
               "%.2f×\t—\t—\n",
               seconds, 100.0 * active / seconds, 100.0 * requests / seconds, requests > 0 ? active / requests : 0.0);
        sh("rm -rf " + base);
        return 0;
    }
    printf("over %d s; the simulated driver (preload library and model state files) runs inside the\n"
           "calling process and is counted in every row. tiltcald's own work (active minus requests\n"
           "only): %.3f s, %.3f%% of one core\n",
           seconds, own, 100.0 * own / seconds);
    sh("rm -rf " + base);
    return 0;
}
