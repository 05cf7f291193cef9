// Start-up of the test environment: wake lock, system services, signal
// handlers, the command table, the first test-driver reference; log capture.
#include <cutils/properties.h>
#include <dirent.h>
#include <errno.h>
#include <hardware_legacy/power.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "startup.h"

#include "commands.h"
#include "common/device_path.h"
#include "common/owners.h"
#include "common/thread.h"
#include "driver.h"
#include "hprobe_log.h"
#include "probe_ui.h"

namespace {

// Turns a booted phone into a test environment. test_Init() takes the wake lock, stops framework
// services through init's properties, installs the signal handlers, then opens the driver and the
// input. test_Deinit(), also reached from a signal, gives back the driver reference and the wake
// lock, which is released by this same name. The stopped services are not started again. The log
// capture stands apart, on a detached thread of its own.
const char kWakeLock[] = "wl_hostprobe";
char g_logcat_path[64];

// Looks at "init.svc.<name>" up to three times, asking init for the change.
int set_service(const char* op, const char* name, const char* wanted, const char* ctl) {
    char key[128];
    snprintf(key, sizeof key, "init.svc.%s", name);
    for (int look = 0; look < 3; look++) {
        char value[PROPERTY_VALUE_MAX];
        property_get(key, value, "");
        HP_LOGD("%s(): svc '%s' status = %s", op, name, value);
        // An empty value means that init has published no state for this name, so no request is
        // made.
        if (value[0] == '\0') return -1;
        if (strcmp(value, wanted) == 0) return 0;
        property_set(ctl, name);
        // There are at most three requests and 600 ms of waiting. The state is not looked at after
        // the last wait, so -1 says only that the wanted state was not seen.
        usleep(200 * 1000);
    }
    return -1;
}

void signalProcess(int sig) {
    HP_LOGW("%s(): On signal: %d", __func__, sig);
    test_Deinit();
}

// Runs one command of the log capture, unless its text does not fit.
__attribute__((format(printf, 1, 2))) void run_capture_command(const char* fmt, ...) {
    char cmd[128];
    va_list ap;
    va_start(ap, fmt);
    const int len = vsnprintf(cmd, sizeof cmd, fmt, ap);
    va_end(ap);
    // vsnprintf() returns the length the whole text needs: 127 characters fit beside the
    // terminating zero, 128 do not. A cut path could name another file.
    if (len < 0 || len >= static_cast<int>(sizeof cmd)) {
        HP_LOGE("%s(): the command \"%s\" is cut at %zu bytes: not run", __func__, cmd, sizeof cmd - 1);
        return;
    }
    system(cmd);
}

// system() waits for its command, so this thread stays in the logcat call for as long as the
// capture runs.
void* log_capture(void*) {
    const device_path_buf path = device_path(g_logcat_path);
    run_capture_command("rm %s", path.c_str());
    // Rotated at 1 MiB with four old files kept: the capture of a daemon that
    // runs for days stays within 5 MiB of /data.
    run_capture_command("logcat -v time -f %s -r 1024 -n 4", path.c_str());
    return nullptr;
}

}  // namespace

void hostprobe_start_log_capture() {
    snprintf(g_logcat_path, sizeof g_logcat_path, "%s", "/data/logcat.log");
    const int rc = start_detached(log_capture, nullptr);
    if (rc != 0) HP_LOGE("%s(): cannot start the log capture: %s", __func__, strerror(rc));
}

int utilEnableService(const char* name) { return set_service(__func__, name, "running", "ctl.start"); }
int utilDisableService(const char* name) { return set_service(__func__, name, "stopped", "ctl.stop"); }

int utilGetPidByName(const char* name) {
    unique_dir proc(opendir(device_path("/proc")));
    if (proc == nullptr) {
        HP_LOGE("%s(): opendir '/proc' fail: %s(%d)", __func__, strerror(errno), errno);
        return -1;
    }
    while (dirent* e = readdir(proc.get())) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9' || e->d_type != DT_DIR) continue;
        std::string status = std::string("/proc/") + e->d_name + "/status";
        unique_file f(fopen(device_path(status.c_str()), "r"));
        // The process may have ended since readdir() listed it, so the search goes on with the
        // next one.
        if (f == nullptr) {
            HP_LOGE("%s(): Error opening '%s' (%s)", __func__, status.c_str(), strerror(errno));
            continue;
        }
        char line[128];
        if (fgets(line, sizeof line, f.get()) == nullptr) {
            HP_LOGE("%s(): Error fgets '%s' (%s)", __func__, status.c_str(), strerror(errno));
            continue;
        }
        // The first line of "status" holds the process name, and a part of it is enough: "media"
        // also matches "mediaserver". The first hit in directory order wins.
        if (strstr(line, name) != nullptr) return atoi(e->d_name);
    }
    return -1;
}

int test_Init() {
    acquire_wake_lock(PARTIAL_WAKE_LOCK, kWakeLock);
    HP_ENTER();
    HP_LOGD("%s(): %s", __func__, hostprobe_version());

    utilEnableService("media");
    utilDisableService("bootanim");
    utilDisableService("netd");
    utilDisableService("surfaceflinger");
    usleep(100 * 1000);
    if (utilDisableService("zygote") >= 0) {
        int pid = utilGetPidByName("system_server");
        HP_LOGD("%s(): system_service pid = %d", __func__, pid);
        // The search gives -1 when nothing matches, and kill() with -1 would signal every process
        // it is allowed to.
        if (pid > 0) kill(pid, SIGTERM);
    }
    usleep(200 * 1000);
    // A second pass catches services that came back in the meantime; one still stopped costs a
    // single look.
    utilDisableService("netd");
    utilDisableService("surfaceflinger");
    utilDisableService("zygote");
    usleep(200 * 1000);

    struct sigaction sa {};
    sa.sa_handler = signalProcess;
    sigemptyset(&sa.sa_mask);
    // The default action is restored as the handler is entered, and the signal is not blocked
    // while it runs. A second SIGHUP therefore ends the process, even in the middle of
    // test_Deinit().
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGABRT, &sa, nullptr);

    test_RegisterCommands();
    drvOpen();  // the daemon's own reference: keeps the module loaded
    probe::input_open_all();
    probe::input_thread_start();
    HP_EXIT();
    return 0;
}

int test_Deinit() {
    drvClose();
    release_wake_lock(kWakeLock);
    return 0;
}
