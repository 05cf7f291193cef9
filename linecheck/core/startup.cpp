// Start-up steps: log capture, boot command line, modem wait, feedback channels.
#include "linecheck/startup.h"

#include <cutils/properties.h>
#include <cutils/sockets.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/device_path.h"
#include "common/thread.h"
#include "common/unique_fd.h"
#include "linecheck/log.h"

namespace {

constexpr const char* kLogDir = "/data/local/linecheck_log";
constexpr const char* kLogFile = "/data/local/linecheck_log/linecheck.log";
constexpr const char* kLastLogFile = "/data/local/linecheck_log/last_linecheck.log";
constexpr const char* kControlSocket = "control_modem";
constexpr const char* kAlive = "Modem Alive";

// Open only while detect_modem_control runs; -1 whenever there is no connection.
int control_fd = -1;

bool exists(const char* path) { return access(device_path(path), F_OK) == 0; }

}  // namespace

// Returns 1 once the logcat command was launched and 0 at the first step that fails. The log of
// the previous run is moved aside before the new one is created, so one earlier run stays
// readable.
int test_printlog_thread() {
    LOGD("test_printlog_thread start\n");
    // EEXIST is no failure: the directory may have appeared between the check and the mkdir.
    if (!exists(kLogDir) && mkdir(device_path(kLogDir), 0777) != 0 && errno != EEXIST) {
        LOGE("mmitest mkdir %s failed" LC_ERR_FMT "\n", kLogDir, LC_ERR_ARGS);
        return 0;
    }
    // The umask cuts the mode given to mkdir; chmod sets the full 0777, also on a directory left
    // from an earlier run.
    if (chmod(device_path(kLogDir), 0777) != 0) {
        LOGE("mmitest chmod %s failed" LC_ERR_FMT "\n", kLogDir, LC_ERR_ARGS);
        return 0;
    }
    if (exists(kLastLogFile) && remove(device_path(kLastLogFile)) != 0) {
        LOGE("mmitest remove %s failed" LC_ERR_FMT "\n", kLastLogFile, LC_ERR_ARGS);
        return 0;
    }
    if (exists(kLogFile) && rename(device_path(kLogFile), device_path(kLastLogFile)) != 0) {
        LOGE("mmitest rename %s failed" LC_ERR_FMT "\n", kLogFile, LC_ERR_ARGS);
        return 0;
    }
    // Created here and closed again only so that the file exists with its mode set by chmod before
    // logcat opens it by name. It starts empty, as the old file was renamed away.
    unique_fd fd(open(device_path(kLogFile), O_RDWR | O_CREAT | O_CLOEXEC, 0777));
    if (!fd.ok()) {
        LOGE("mmitest create %s failed" LC_ERR_FMT "\n", kLogFile, LC_ERR_ARGS);
        return 0;
    }
    fd.reset();
    chmod(device_path(kLogFile), 0777);
    // "logcat -v threadtime -f /data/local/linecheck_log/linecheck.log -r 1024 -n 4 &"
    // on the phone: rotated at 1 MiB with four old files kept, so a long run
    // stays within 5 MiB beside the previous run's log.
    char cmd[PATH_MAX + 64];
    snprintf(cmd, sizeof cmd, "logcat -v threadtime -f %s -r 1024 -n 4 &", device_path(kLogFile).c_str());
    // The "&" lets the shell return at once, so the status tells whether the shell ran, not
    // whether logcat keeps running.
    const int status = system(cmd);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        LOGE("system failed." LC_ERR_FMT "\n", LC_ERR_ARGS);
        return 0;
    }
    system("sync");
    return 1;
}

// Returns 1 only for modem=shutdown; a missing key, another value and a failed read all give 0.
int factrory_parse_cmdline() {
    unique_fd fd(open(device_path("/proc/cmdline"), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) {
        LOGE("/proc/cmdline open error\n");
        return 0;
    }
    char cmdline[4096];
    // One byte is held back for the terminating zero, so at most 4095 bytes of the command line
    // are looked at.
    ssize_t len = read(fd.get(), cmdline, sizeof(cmdline) - 1);
    if (len <= 0) {
        LOGE("cmdline modem=NULL\n");
        return 0;
    }
    cmdline[len] = '\0';
    const char* key = strstr(cmdline, "modem=");
    if (key == nullptr) {
        LOGD("cmdline 'modem=' is not exist\n");
        return 0;
    }
    const char* value = key + strlen("modem=");
    // The value ends at a blank; the text's closing line end counts as one.
    const int value_len = static_cast<int>(strcspn(value, " \t\n"));
    LOGD("cmdline modem= len=%d, value=%.*s\n", value_len, value_len, value);
    // The length is compared too, so a longer value that merely begins with "shutdown" gives 0:
    // "shutdownx" has length 9.
    return value_len == 8 && strncmp(value, "shutdown", 8) == 0 ? 1 : 0;
}

// Blocks the caller until the modem reports itself alive; there is no time limit. The outer loop
// connects, the inner one reads, and a lost connection leads back to connecting.
void detect_modem_control() {
    for (;;) {
        LOGD("try to connect socket %s...\n", kControlSocket);
        for (;;) {
            // Tried every 10 ms until the other side listens on the socket.
            control_fd = socket_local_client(kControlSocket, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
            LOGD("connect socket %s control_fd=%d\n", kControlSocket, control_fd);
            if (control_fd >= 0) break;
            usleep(10 * 1000);
        }
        LOGD("connect socket %s success\n", kControlSocket);
        for (;;) {
            LOGD("Monioring modem state on socket %s...\n", kControlSocket);
            char buf[129];  // 128 bytes read and their terminating zero
            memset(buf, 0, sizeof(buf));
            ssize_t n;
            do {
                // A signal may interrupt the wait; without the retry it would be taken for a lost
                // connection.
                n = read(control_fd, buf, sizeof(buf) - 1);
            } while (n < 0 && errno == EINTR);
            // Zero means the peer closed the socket, a negative value an error. Both drop the
            // descriptor, and the break goes back to the outer loop for a new connection.
            if (n <= 0) {
                LOGE("mmitest read %s returned %d" LC_ERR_FMT "\n", kControlSocket, static_cast<int>(n), LC_ERR_ARGS);
                close(control_fd);
                control_fd = -1;
                break;
            }
            LOGD("read numRead=%d, buf=%s\n", static_cast<int>(n), buf);
            // Searches all n bytes, where strstr would stop at a zero byte inside the data.
            if (memmem(buf, static_cast<size_t>(n), kAlive, strlen(kAlive)) != nullptr) {
                close(control_fd);
                control_fd = -1;
                return;
            }
        }
    }
}

namespace {

// The channel node of each slot test_tel_init filled: a drain whose channel
// did not open at start opens it once it exists (a modem that starts late
// creates its channels late).
struct channel_slot {
    // The address of the caller's port entry; it serves as the key of the lookup, since the
    // descriptor in it changes.
    int* slot;
    const char* path;
};
channel_slot channel_slots[2];

// Null for a slot that test_tel_init did not register.
const char* channel_path_of(const int* slot) {
    for (const channel_slot& c : channel_slots)
        if (c.slot == slot) return c.path;
    return nullptr;
}

}  // namespace

// Thread body that reads a channel and throws the data away. It works on the caller's slot, not on
// a copy of the descriptor, so the slot has to outlive the thread.
void* test_channel_init(void* fd_slot) {
    int* fd = static_cast<int*>(fd_slot);
    char buf[2048];
    for (;;) {
        memset(buf, 0, sizeof(buf));
        // A slot still at -1 makes read fail at once, which leads to the late opening below.
        if (read(*fd, buf, sizeof(buf)) > 0) continue;
        LOGE("mmitest [fp:%d] read stty_lte0 length error" LC_ERR_FMT "\n", *fd, LC_ERR_ARGS);
        if (*fd < 0) {
            const char* path = channel_path_of(fd);
            if (path == nullptr) {
                LOGE("mmitest channel never opened: its drain ends\n");
                return nullptr;
            }
            LOGE("mmitest %s is not open: trying it once a second\n", path);
            // Kept in a local until open succeeds, so the shared slot changes once, from -1 to a
            // working descriptor.
            int opened;
            while ((opened = open(device_path(path), O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) sleep(1);
            *fd = opened;
            LOGD("mmitest %s opened late, fd=%d\n", path, *fd);
            continue;
        }
        // An open channel that fails to read or reports its end is tried again with the same
        // descriptor; the pause keeps the loop from spinning.
        sleep(1);
    }
}

void start_background(const char* caller, void* (*body)(void*), void* arg, const char* what) {
    const int err = start_detached(body, arg);
    if (err != 0) {
        // start_detached hands its error back as the return value; errno takes it over for the log
        // line. The caller is not told of the failure.
        errno = err;
        LOGE_AS(caller, "mmitest cannot start %s" LC_ERR_FMT "\n", what, LC_ERR_ARGS);
    }
}

// The drains keep pointers into ports, so the array must live as long as the process, not on a
// stack frame that returns.
void test_tel_init(int ports[2]) {
    char lte[PROPERTY_VALUE_MAX];
    // With the property unset the default differs from "1", so the stty_w pair is chosen.
    property_get("persist.modem.l.enable", lte, "not_find");
    static const char* const kLte[2] = {"/dev/stty_lte0", "/dev/stty_lte3"};
    static const char* const kOther[2] = {"/dev/stty_w0", "/dev/stty_w3"};
    const char* const* channels = strcmp(lte, "1") == 0 ? kLte : kOther;
    for (int n = 0; n < 2; n++) {
        LOGD("n=%d tel_autofeedback_port[%d] =%s\n", n, n, channels[n]);
        ports[n] = open(device_path(channels[n]), O_RDWR | O_NOCTTY | O_CLOEXEC);
        // Not fatal: the slot stays at -1 and its drain keeps trying to open the node.
        if (ports[n] < 0) LOGE("open readback channel %d faild" LC_ERR_FMT "\n", n, LC_ERR_ARGS);
        // Has to be filled before the thread starts: a drain that finds slot -1 and no path for it
        // ends for good.
        channel_slots[n] = {&ports[n], channels[n]};
        start_background(__func__, test_channel_init, &ports[n], "a feedback channel's drain");
    }
}
