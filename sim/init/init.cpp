/*
 * Runs one process that keeps a set of child processes in line with a service list and mirrors
 * each one's state in a property. run_init owns the services and the read offset into the request
 * file, and passes them to the helpers. After boot, its loop sleeps until a signal, a file change
 * or a timeout, then reaps dead children, serves new requests and starts the restarts that are
 * due, in that order. A reboot stops all services and boots again inside the same process, while a
 * shutdown returns from run_init.
 */
#include "init.h"

#include <android/log.h>
#include <cutils/properties.h>
#include <cutils/sockets.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/device_path.h"
#include "common/unique_fd.h"
#include "init_rc.h"
#include "phone_exec.h"
#include "platform_host/host.h"

namespace siminit {
namespace {

const char kTag[] = "init";
const long kRestartDelayMs = 1000;  // at least this long between starts of a crashing service
const long kStopGraceMs = 2000;     // SIGTERM, then SIGKILL at shutdown

#define LOGI(...) __android_log_print(ANDROID_LOG_INFO, kTag, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, kTag, __VA_ARGS__)

// set_state uses these values as indices into its table of names, so the two must keep the same
// order.
enum class State { Stopped, Running, Restarting };

// One service and its current process. A new record is Stopped, and start_service, stop_service
// and reap move it on from there.
struct Service {
    ServiceSpec spec;
    State state = State::Stopped;
    // Nonzero only while Running; it also names the process group that gets the signals.
    pid_t pid = 0;
    long started_ms = 0;
    // Has a meaning only in state Restarting; on the clock of now_ms.
    long restart_at_ms = 0;
    // Set before the kill, so that reap takes the exit as wanted and does not schedule a restart;
    // cleared by the next start.
    bool stop_requested = false;
};

// Monotonic milliseconds, so setting the wall clock cannot stretch or cut a delay. 5 s and
// 250000000 ns give 5250.
long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void set_state(Service& s, State st) {
    s.state = st;
    static const char* const names[] = {"stopped", "running", "restarting"};
    std::string key = "init.svc." + s.spec.name;
    property_set(key.c_str(), names[static_cast<int>(st)]);
}

// In the child: the service's sockets, made and published as the phone's init does.
void create_sockets(const ServiceSpec& spec) {
    for (const SocketSpec& so : spec.sockets) {
        std::string path = std::string(device_path(ANDROID_SOCKET_DIR "/")) + so.name;
        // Created without the close-on-exec flag, since the descriptor has to survive the exec
        // into the service.
        unique_fd fd(socket(AF_UNIX, so.type, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The path needs one byte to spare for its terminating zero, hence >= and not >. A socket
        // that fails is left out and the service still starts.
        if (!fd.ok() || path.size() >= sizeof addr.sun_path) {
            LOGE("Failed to create socket '%s': %s", so.name.c_str(), strerror(errno));
            continue;
        }
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        // A socket file left by an earlier run would make bind fail with EADDRINUSE.
        unlink(path.c_str());
        if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            chown(path.c_str(), so.uid, so.gid) != 0 || chmod(path.c_str(), so.mode) != 0) {
            LOGE("Failed to bind socket '%s' at %s: %s", so.name.c_str(), path.c_str(), strerror(errno));
            continue;
        }
        // The service finds its socket by this variable, which holds the descriptor number in
        // decimal.
        std::string key = ANDROID_SOCKET_ENV_PREFIX + so.name;
        setenv(key.c_str(), std::to_string(fd.release()).c_str(), 1);  // the service's from now on
    }
}

// The phone's /proc lists the phone's processes: init publishes each service
// process it starts under the tree's /proc, with the name the kernel would show
// (the program's file name, at most 15 characters), until it has reaped it.
std::string proc_dir(pid_t pid) { return std::string(device_path("/proc/")) + std::to_string(pid); }

void publish_process(pid_t pid, const std::string& program) {
    std::string dir = proc_dir(pid);
    mkdir(dir.c_str(), 0555);
    // "/system/bin/audio_policy_server" becomes "audio_policy_se".
    std::string name = program.substr(program.rfind('/') + 1).substr(0, 15);
    std::ofstream(dir + "/status") << "Name:\t" << name << "\nPid:\t" << pid << "\n";
}

// The file goes first, because rmdir removes only empty directories.
void unpublish_process(pid_t pid) {
    std::string dir = proc_dir(pid);
    unlink((dir + "/status").c_str());
    rmdir(dir.c_str());
}

// Works from Stopped and from Restarting, so a ctl.start during the restart delay starts the
// service at once. If fork fails the state stays as it was, and a service due for restart is tried
// again on the next pass of the loop.
void start_service(Service& s) {
    if (s.state == State::Running) return;
    s.stop_requested = false;
    pid_t pid = fork();
    if (pid < 0) {
        LOGE("cannot fork for service '%s': %s", s.spec.name.c_str(), strerror(errno));
        return;
    }
    if (pid == 0) {
        // run_init blocks SIGCHLD, SIGTERM and SIGINT, and a blocked mask is inherited through
        // fork and exec. Without this reset the service would not get the SIGTERM of stop_all.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Its own group lets kill(-pid) reach the service together with the children it starts in
        // that group.
        setpgid(0, 0);
        create_sockets(s.spec);
        // The pointers refer to the strings in the child's copy of the spec, and the list must end
        // in a null pointer. argv[0] stays the path on the phone; only the file to execute is
        // mapped by device_path.
        std::vector<char*> argv;
        for (std::string& a : s.spec.argv) argv.push_back(a.data());
        argv.push_back(nullptr);
        exec_phone_program(device_path(argv[0]), argv.data());
        LOGE("cannot execute '%s' for service '%s': %s", argv[0], s.spec.name.c_str(), strerror(errno));
        // _exit skips the exit handlers and stdio buffers copied from the parent. The parent sees
        // status 127 and, unless the service is one-shot or was stopped, schedules a restart.
        _exit(127);
    }
    setpgid(pid, pid);  // also here, so that the group exists before we may signal it
    s.pid = pid;
    publish_process(pid, s.spec.argv[0]);
    s.started_ms = now_ms();
    LOGI("starting service '%s' (pid %d)", s.spec.name.c_str(), pid);
    set_state(s, State::Running);
}

// A service waiting for its restart has no process, so changing the state is enough to cancel it.
// For a running one this only sends the signal; the state becomes Stopped when reap collects the
// process.
void stop_service(Service& s) {
    if (s.state == State::Restarting) {
        set_state(s, State::Stopped);
        return;
    }
    if (s.state != State::Running) return;
    s.stop_requested = true;
    LOGI("stopping service '%s' (pid %d)", s.spec.name.c_str(), s.pid);
    kill(-s.pid, SIGKILL);
}

// The pointer goes into the vector and is good only until boot replaces the list.
Service* find(std::vector<Service>& services, const std::string& name) {
    for (Service& s : services)
        if (s.spec.name == name) return &s;
    return nullptr;
}

// Collects children until none is left to collect, because several exits can merge into one
// pending SIGCHLD. It does not block, so both the main loop and stop_all can call it at will.
void reap(std::vector<Service>& services) {
    for (;;) {
        int status;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0) return;
        for (Service& s : services) {
            if (s.pid != pid) continue;
            if (WIFEXITED(status))
                LOGI("service '%s' (pid %d) exited with status %d", s.spec.name.c_str(), pid, WEXITSTATUS(status));
            else
                LOGI("service '%s' (pid %d) killed by signal %d", s.spec.name.c_str(), pid, WTERMSIG(status));
            // Cleared so that a later child given the same number does not match this record.
            s.pid = 0;
            unpublish_process(pid);
            kill(-pid, SIGKILL);  // what the service left behind in its group
            if (s.spec.oneshot || s.stop_requested) {
                set_state(s, State::Stopped);
            } else {
                // Started at 5000 and dead at 5200, a service restarts at 6000; dead at 9000, it
                // is due at once.
                s.restart_at_ms = std::max(now_ms(), s.started_ms + kRestartDelayMs);
                set_state(s, State::Restarting);
            }
        }
    }
}

// Asks with SIGTERM, waits for the grace period, then kills the groups of what still runs. It
// returns only when no service is Running, which the reboot path needs before boot replaces the
// list.
void stop_all(std::vector<Service>& services) {
    bool any = false;
    for (Service& s : services) {
        if (s.state == State::Running) {
            s.stop_requested = true;
            kill(-s.pid, SIGTERM);
            any = true;
        }
    }
    long deadline = now_ms() + kStopGraceMs;
    while (any && now_ms() < deadline) {
        // The main loop stands still during this call, so the exits have to be collected here.
        reap(services);
        any = false;
        for (Service& s : services) any = any || s.state == State::Running;
        if (any) usleep(10000);
    }
    for (Service& s : services)
        if (s.state == State::Running) kill(-s.pid, SIGKILL);
    // No deadline is needed here, as a process cannot catch or ignore SIGKILL.
    while (true) {
        reap(services);
        bool left = false;
        for (Service& s : services) left = left || s.state == State::Running;
        if (!left) break;
        usleep(10000);
    }
    // What remains are services that were waiting for a restart.
    for (Service& s : services)
        if (s.state != State::Stopped) set_state(s, State::Stopped);
}

// Without a readable list the result is empty, and init runs on with no services.
std::vector<Service> load_services() {
    std::string text;
    std::ifstream in(device_path("/init.rc").c_str());
    if (!in) {
        LOGE("cannot read /init.rc: %s: no services", strerror(errno));
        return {};
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::vector<Service> services;
    for (ServiceSpec& spec : parse_init_rc(ss.str(), "/init.rc")) services.push_back(Service{std::move(spec)});
    return services;
}

// The property store is reset before any service is touched, because set_state writes to it.
// Disabled services get their "stopped" here, so their property exists from boot on.
void boot(std::vector<Service>& services) {
    // What the phone keeps in memory starts empty: the properties that are
    // not persistent, and the log.
    platform_host::property_service_boot();
    { unique_fd clear(open(device_path(platform_host::kLogStore), O_WRONLY | O_TRUNC | O_CLOEXEC)); }
    services = load_services();
    for (Service& s : services) {
        if (s.spec.disabled)
            set_state(s, State::Stopped);
        else
            start_service(s);
    }
}

enum class Power { None, Shutdown, Reboot };

// New lines of the request queue, from `*offset` on.
Power serve_requests(std::vector<Service>& services, off_t* offset) {
    std::string text;
    {
        unique_fd fd(open(device_path(platform_host::kInitRequests), O_RDONLY | O_CLOEXEC));
        if (!fd.ok()) return Power::None;
        char buf[4096];
        ssize_t n;
        // pread starts at the caller's offset, so each call sees only the bytes added since the
        // last one.
        while ((n = pread(fd.get(), buf, sizeof buf, *offset)) > 0) {
            text.append(buf, static_cast<size_t>(n));
            *offset += n;
        }
    }
    Power power = Power::None;
    size_t start = 0, nl;
    while ((nl = text.find('\n', start)) != std::string::npos) {
        std::string line = text.substr(start, nl - start);
        start = nl + 1;
        size_t sp = line.find(' ');
        std::string name = line.substr(0, sp), value;
        // A request is a name, one space and an escaped value; a line without the space is
        // malformed.
        if (sp == std::string::npos || !platform_host::unescape_field(line.substr(sp + 1), &value)) {
            LOGE("malformed init request '%s' ignored", line.c_str());
            continue;
        }
        if (name == "ctl.start" || name == "ctl.stop") {
            Service* s = find(services, value);
            if (s == nullptr) {
                LOGE("%s: no such service '%s'", name.c_str(), value.c_str());
            } else if (name == "ctl.start") {
                start_service(*s);
            } else {
                stop_service(*s);
            }
        } else if (name == "sys.powerctl") {
            // rfind with position 0 tests for a prefix, so "reboot" and "reboot,bootloader" both
            // match. The latter is recorded as "restart bootloader".
            if (value.rfind("shutdown", 0) == 0) power = Power::Shutdown;
            else if (value.rfind("reboot", 0) == 0) power = Power::Reboot;
            else LOGE("sys.powerctl: unknown request '%s'", value.c_str());
            if (power != Power::None) {
                std::string record = (power == Power::Shutdown ? "poweroff " : "restart ") +
                                     (value.find(',') == std::string::npos ? "" : value.substr(value.find(',') + 1)) + "\n";
                std::ofstream(device_path(platform_host::kRebootRecord).c_str()) << record;
                break;  // the rest belongs to the system that is going down
            }
        } else {
            LOGE("unknown init request '%s' ignored", name.c_str());
        }
    }
    // A line still being written stays for the next round.
    *offset -= static_cast<off_t>(text.size() - start);
    return power;
}

}  // namespace

void export_phone_environment() {
    std::ifstream in(device_path(kEnvironRc).c_str());
    if (!in) return;  // a tree without one
    std::stringstream text;
    text << in.rdbuf();
    for (const auto& [name, value] : parse_environ_rc(text.str(), kEnvironRc)) setenv(name.c_str(), value.c_str(), 0);
}

int run_init(int ready_fd) {
    unique_fd ready(ready_fd);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGCHLD);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    // Must come before the first fork and before signalfd: a signal that is not blocked would take
    // its default action instead of waiting to be read.
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    // Non-blocking, so that the loop that drains it ends once no signal is pending.
    unique_fd sig(signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK));

    // Requests made before this boot are not ours.
    { unique_fd trunc(open(device_path(platform_host::kInitRequests), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)); }
    unique_fd watch(inotify_init1(IN_CLOEXEC));
    std::string dir = device_path("/sim/init").c_str();
    if (watch.ok()) inotify_add_watch(watch.get(), dir.c_str(), IN_MODIFY | IN_CLOSE_WRITE);
    off_t offset = 0;

    std::vector<Service> services;
    boot(services);
    {
        // The inner block closes the file, so the process id is written before the ready byte goes
        // out.
        std::ofstream pid_file(device_path(kInitPidFile).c_str());
        pid_file << getpid() << "\n";
    }
    LOGI("simulated phone booted: %zu services", services.size());
    if (ready.ok()) {
        ssize_t ignored = write(ready.get(), "1", 1);
        (void)ignored;
        ready.reset();
    }

    for (;;) {
        // -1 means that no restart is pending. With restarts due in 700 and 300 ms the wait is
        // 300.
        long wait = -1;
        for (const Service& s : services) {
            if (s.state != State::Restarting) continue;
            long left = std::max(0L, s.restart_at_ms - now_ms());
            wait = wait < 0 ? left : std::min(wait, left);
        }
        // At least once a second: children are also reaped without a wake-up.
        if (wait < 0 || wait > 1000) wait = 1000;
        // Without a watch, new requests cause no wake-up, so the queue is looked at five times a
        // second.
        if (!watch.ok()) wait = std::min(wait, 200L);
        pollfd fds[2] = {{sig.get(), POLLIN, 0}, {watch.get(), POLLIN, 0}};
        int n = poll(fds, 2, static_cast<int>(wait));
        if (n < 0 && errno != EINTR) LOGE("poll: %s", strerror(errno));

        bool stop = false;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo si;
            // SIGCHLD needs no action here; it has ended the poll, and reap runs on every pass
            // anyway.
            while (read(sig.get(), &si, sizeof si) == static_cast<ssize_t>(sizeof si))
                if (si.ssi_signo == SIGTERM || si.ssi_signo == SIGINT) stop = true;
        }
        // Before the requests, so that a ctl.start finds a service that has just died no longer
        // Running and can start it.
        reap(services);
        // The events serve only as a wake-up and their content is dropped, but they must be read
        // or poll would return at once each time.
        if (fds[1].revents & POLLIN) {
            char ev[4096];
            ssize_t ignored = read(watch.get(), ev, sizeof ev);
            (void)ignored;
        }
        Power power = serve_requests(services, &offset);
        // A stop signal wins over a reboot request seen in the same pass.
        if (stop || power == Power::Shutdown) {
            LOGI("shutting the simulated phone down");
            stop_all(services);
            unlink(device_path(kInitPidFile));
            return 0;
        }
        if (power == Power::Reboot) {
            LOGI("rebooting the simulated phone");
            stop_all(services);
            boot(services);
            // The offset and the file go back to the start together; with the old offset, pread
            // would begin beyond the new lines.
            offset = 0;
            unique_fd trunc(open(device_path(platform_host::kInitRequests), O_WRONLY | O_TRUNC | O_CLOEXEC));
            continue;
        }
        // Comes after the requests, so a ctl.stop can still cancel a restart that is due in this
        // pass.
        for (Service& s : services)
            if (s.state == State::Restarting && now_ms() >= s.restart_at_ms) start_service(s);
    }
}

}  // namespace siminit
