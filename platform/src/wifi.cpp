// The Wi-Fi control library. The driver is a kernel module; the supplicant is
// the init service "wpa_supplicant", whose control interface for wlan0 is a
// datagram socket in /data/misc/wifi/sockets. A client binds a socket of its
// own beside it for each connection: one carries commands and their replies,
// the other is attached ("ATTACH") and receives the events.
#include <hardware_legacy/wifi.h>

#include <android/log.h>
#include <cutils/properties.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/device_path.h"
#include "common/file_util.h"
#include "common/owners.h"
#include "common/unique_fd.h"
#include "platform_host/wifi.h"

extern "C" int init_module(void* image, unsigned long len, const char* params);
extern "C" int delete_module(const char* name, unsigned int flags);

namespace {

using namespace platform_host;

const char kTag[] = "WifiHW";
#define WLOGD(...) __android_log_print(ANDROID_LOG_DEBUG, kTag, __VA_ARGS__)
#define WLOGE(...) __android_log_print(ANDROID_LOG_ERROR, kTag, __VA_ARGS__)

constexpr int kStartWaitMs = 20000;   // the supplicant's start
constexpr int kStopWaitMs = 5000;     // and its stop
constexpr int kPollMs = 100;          // how often init's report is read meanwhile
constexpr int kReplyWaitMs = 10000;   // a command's reply
constexpr int kAttachWaitMs = 2000;   // the event connection's ATTACH
constexpr int kCloseWaitMs = 2000;    // event waiters leaving at a close
constexpr int kLivenessMs = 1000;     // how often a waiting reader asks init whether the supplicant still runs

// One client socket of the control interface: its descriptor and the path it is bound to.
struct client {
    int fd = -1;
    std::string path;
};

// The connection; its descriptors change only under `lock`, with no event
// waiter inside wifi_wait_for_event and no command in progress.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t waiter_left = PTHREAD_COND_INITIALIZER;
pthread_mutex_t command_lock = PTHREAD_MUTEX_INITIALIZER;  // one request and its reply at a time
client ctrl, monitor;
int exit_pipe[2] = {-1, -1};  // written at a close or the supplicant's stop: wakes the event waiters
const char* wake_reason = nullptr;  // why it was written, null until it was
int waiters = 0;
std::atomic<int> client_count{0};

std::string service_state() {
    char key[PROPERTY_KEY_MAX];
    snprintf(key, sizeof key, "init.svc.%s", kSupplicantService);
    char value[PROPERTY_VALUE_MAX];
    property_get(key, value, "");
    return value;
}

void sleep_ms(int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// The socket address of a path; false (ENAMETOOLONG) when it does not fit.
bool unix_address(const char* host_path, sockaddr_un* addr, socklen_t* len) {
    const size_t n = strlen(host_path);
    *addr = {};
    addr->sun_family = AF_UNIX;
    if (n >= sizeof addr->sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(addr->sun_path, host_path, n + 1);
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + 1);
    return true;
}

// Whether the control interface takes a connection now.
bool control_socket_up() {
    unique_fd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr;
    socklen_t len;
    return fd.ok() && unix_address(device_path(kWifiCtrlSocket), &addr, &len) &&
           connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) == 0;
}

void close_client(client* c) {
    if (c->fd < 0) return;
    close(c->fd);
    unlink(c->path.c_str());
    c->fd = -1;
    c->path.clear();
}

// A client socket bound beside the control interface and connected to it.
bool open_client(client* c) {
    char name[64];
    snprintf(name, sizeof name, "%s/wpa_ctrl_%d-%d", kWifiSocketDir, getpid(), ++client_count);
    c->path = device_path(name).c_str();
    sockaddr_un local, server;
    socklen_t local_len, server_len;
    if (!unix_address(c->path.c_str(), &local, &local_len) ||
        !unix_address(device_path(kWifiCtrlSocket), &server, &server_len))
        return false;
    c->fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (c->fd < 0) return false;
    unlink(c->path.c_str());  // left by an earlier process of this pid
    if (bind(c->fd, reinterpret_cast<const sockaddr*>(&local), local_len) != 0) {
        const int saved = errno;
        close(c->fd);
        c->fd = -1;
        errno = saved;
        return false;
    }
    if (connect(c->fd, reinterpret_cast<const sockaddr*>(&server), server_len) != 0) {
        const int saved = errno;
        close_client(c);
        errno = saved;
        return false;
    }
    return true;
}

// Sends `command` on `fd` and takes the reply into reply (*len bytes at most,
// set to its length): 0; -1 on an error, also when `wake` (the connection's
// end, -1 for none) comes first (ECONNRESET); -2 when no reply came in time.
int request(int fd, int wake, const char* command, char* reply, size_t* len, int wait_ms) {
    // What waits already is the late reply of a command that timed out: it
    // is not this command's.
    char stale[256];
    ssize_t old;
    while ((old = recv(fd, stale, sizeof stale - 1, MSG_DONTWAIT)) >= 0) {
        stale[old] = '\0';
        WLOGD("a late reply dropped: %s", stale);
    }
    if (send(fd, command, strlen(command), 0) < 0) return -1;
    pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready = poll(p, 2, wait_ms);
    if (ready == 0) return -2;
    if (ready < 0) return -1;
    if (p[0].revents == 0) {
        errno = ECONNRESET;
        return -1;
    }
    const ssize_t n = recv(fd, reply, *len, 0);
    if (n < 0) return -1;
    *len = static_cast<size_t>(n);
    return 0;
}

// Under `lock`: the waiters for events return, and so does every later wait
// until the connection closes (the pipe stays readable).
void wake_waiters_locked(const char* why) {
    if (exit_pipe[1] < 0 || wake_reason != nullptr) return;
    wake_reason = why;
    if (write(exit_pipe[1], "T", 1) < 0) WLOGE("cannot wake the event waiters: %s", strerror(errno));
}

// The supplicant has ended: its monitor connection carries nothing more. A
// killed supplicant sends no terminating event itself, so the library makes it.
void supplicant_gone() {
    mutex_guard g(&lock);
    wake_waiters_locked("supplicant stopped");
}

int terminating(char* buf, size_t len, const char* why) {
    if (len == 0) return 0;
    snprintf(buf, len, "IFNAME=%s CTRL-EVENT-TERMINATING - %s", kWifiInterface, why);
    return static_cast<int>(strlen(buf));
}

}  // namespace

extern "C" int is_wifi_driver_loaded(void) {
    char status[PROPERTY_VALUE_MAX];
    return property_get(kWifiDriverProp, status, "") > 0 && strcmp(status, "ok") == 0;
}

extern "C" int wifi_load_driver(void) {
    if (is_wifi_driver_loaded()) return 0;
    std::string image;
    if (!read_file(device_path(kWifiModulePath), &image)) {
        WLOGE("cannot read the driver module %s: %s", kWifiModulePath, strerror(errno));
        return -1;
    }
    // A module the kernel holds already (a restart of this program) counts as loaded.
    if (init_module(image.data(), image.size(), "") != 0 && errno != EEXIST) {
        WLOGE("cannot load the driver module %s: %s", kWifiModulePath, strerror(errno));
        property_set(kWifiDriverProp, "unloaded");
        return -1;
    }
    property_set(kWifiDriverProp, "ok");
    return 0;
}

extern "C" int wifi_unload_driver(void) {
    if (delete_module(kWifiModuleName, O_NONBLOCK | O_EXCL) != 0) {
        WLOGE("cannot unload the driver module %s: %s", kWifiModuleName, strerror(errno));
        return -1;
    }
    property_set(kWifiDriverProp, "unloaded");
    return 0;
}

extern "C" int wifi_start_supplicant(int) {
    if (service_state() == "running" && control_socket_up()) return 0;
    if (property_set("ctl.start", kSupplicantService) != 0) {
        WLOGE("cannot ask init to start %s", kSupplicantService);
        return -1;
    }
    bool seen_running = false;
    for (int waited = 0; waited < kStartWaitMs; waited += kPollMs) {
        const std::string state = service_state();
        if (state == "running") {
            seen_running = true;
            if (control_socket_up()) return 0;
        } else if (seen_running && state == "stopped") {
            WLOGE("%s ended as it started", kSupplicantService);
            return -1;
        }
        sleep_ms(kPollMs);
    }
    WLOGE("%s did not come up within %d ms (init reports '%s')", kSupplicantService, kStartWaitMs,
          service_state().c_str());
    return -1;
}

extern "C" int wifi_stop_supplicant(int) {
    const std::string state = service_state();
    if (state == "stopped" || state.empty()) {  // stopped, or never started by this init
        supplicant_gone();
        return 0;
    }
    if (property_set("ctl.stop", kSupplicantService) != 0) {
        WLOGE("cannot ask init to stop %s", kSupplicantService);
        return -1;
    }
    for (int waited = 0; waited < kStopWaitMs; waited += kPollMs) {
        if (service_state() == "stopped") {
            supplicant_gone();
            return 0;
        }
        sleep_ms(kPollMs);
    }
    WLOGE("%s did not stop within %d ms", kSupplicantService, kStopWaitMs);
    return -1;
}

extern "C" int wifi_connect_to_supplicant(void) {
    mutex_guard g(&lock);
    if (ctrl.fd >= 0) return 0;
    if (service_state() != "running") {
        WLOGE("%s is not running: cannot connect", kSupplicantService);
        return -1;
    }
    if (!open_client(&ctrl) || !open_client(&monitor)) {
        WLOGE("cannot connect to %s: %s", kWifiCtrlSocket, strerror(errno));
        close_client(&ctrl);
        return -1;
    }
    char reply[16];
    size_t len = sizeof reply - 1;
    const int rc = request(monitor.fd, -1, "ATTACH", reply, &len, kAttachWaitMs);
    if (rc != 0 || len < 2 || strncmp(reply, "OK", 2) != 0 || pipe2(exit_pipe, O_CLOEXEC) != 0) {
        WLOGE("%s refused the event connection (%s)", kSupplicantService, rc == -2 ? "no reply" : "error");
        close_client(&ctrl);
        close_client(&monitor);
        return -1;
    }
    wake_reason = nullptr;
    return 0;
}

extern "C" void wifi_close_supplicant_connection(void) {
    {
        // Woken before the command in progress is waited for: it ends too.
        mutex_guard g(&lock);
        wake_waiters_locked("signal 0 received");
    }
    mutex_guard c(&command_lock);
    mutex_guard g(&lock);
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += kCloseWaitMs / 1000;
    while (waiters > 0 && pthread_cond_timedwait(&waiter_left, &lock, &deadline) == 0) {
    }
    if (waiters > 0) {
        // A waiter that has not left holds the descriptors: they stay for it.
        WLOGE("%d event waiter(s) did not leave: the connection stays open", waiters);
        return;
    }
    close_client(&ctrl);
    close_client(&monitor);
    for (int& fd : exit_pipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

extern "C" int wifi_wait_for_event(char* buf, size_t len) {
    int mon, wake;
    {
        mutex_guard g(&lock);
        if (monitor.fd < 0) return terminating(buf, len, "connection closed");
        mon = monitor.fd;
        wake = exit_pipe[0];
        waiters++;
    }
    char event[4096];
    ssize_t n = -1;
    const char* why = nullptr;
    pollfd p[2] = {{mon, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        const int ready = poll(p, 2, kLivenessMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            why = "poll error";
        } else if (ready == 0) {
            // A supplicant that ended without a word (killed) leaves its socket silent.
            if (service_state() == "running") continue;
            supplicant_gone();
            why = "supplicant stopped";
        } else if (p[1].revents != 0) {
            mutex_guard g(&lock);
            why = wake_reason != nullptr ? wake_reason : "signal 0 received";
        } else if ((n = recv(mon, event, sizeof event - 1, 0)) < 0) {
            why = "recv error";
        }
        break;
    }
    {
        mutex_guard g(&lock);
        waiters--;
        pthread_cond_broadcast(&waiter_left);
    }
    if (why != nullptr) return terminating(buf, len, why);
    event[n] = '\0';
    // "IFNAME=wlan0 <3>CTRL-EVENT-..." loses its level: "IFNAME=wlan0 CTRL-EVENT-...".
    std::string text = event;
    size_t at = 0;
    if (text.rfind("IFNAME=", 0) == 0) at = text.find(' ') == std::string::npos ? text.size() : text.find(' ') + 1;
    if (at < text.size() && text[at] == '<' && text.find('>', at) != std::string::npos)
        text.erase(at, text.find('>', at) - at + 1);
    if (len == 0) return 0;
    snprintf(buf, len, "%s", text.c_str());
    return static_cast<int>(strlen(buf));
}

extern "C" int wifi_command(const char* command, char* reply, size_t* reply_len) {
    mutex_guard c(&command_lock);
    int fd, wake;
    {
        mutex_guard g(&lock);
        fd = ctrl.fd;
        wake = exit_pipe[0];
    }
    if (fd < 0) {
        WLOGE("not connected to %s: '%s' not sent", kSupplicantService, command);
        return -1;
    }
    const int rc = request(fd, wake, command, reply, reply_len, kReplyWaitMs);
    if (rc == -2) {
        WLOGD("'%s' command timed out", command);
        return -2;
    }
    if (rc < 0) {
        WLOGE("'%s' failed: %s", command, strerror(errno));
        return -1;
    }
    return *reply_len >= 4 && strncmp(reply, "FAIL", 4) == 0 ? -1 : 0;
}
