// Start-up of the test environment: wake lock, system services, signal
// handlers, the command table, the first test-driver reference; log capture.
#include <cutils/properties.h>
#include <dirent.h>
#include <errno.h>
#include <hardware_legacy/power.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "common/device_path.h"
#include "driver.h"
#include "hostprobe.h"
#include "hprobe_log.h"

namespace {

const char kWakeLock[] = "wl_hostprobe";
const char kVersion[] = "v0.3.1";

char g_build[128];
char g_version[256];
char g_logcat_path[64];

// The commands in the order the daemon registers them; a null handler is a
// command whose handler is not part of this build yet.
struct Command {
    unsigned int cmd;
    const char* name;
    TestFunc func;
};
const Command kCommands[] = {
    {0, "testReserved", testReserved},
    {1, "testKPD", nullptr},
    {2, "testLCD", nullptr},
    {5, "testmipiCamParal", nullptr},
    {6, "testmipiCamParal", nullptr},
    {7, "testGpio", nullptr},
    {8, "testTCard", nullptr},
    {9, "testSIM", nullptr},
    {10, "testAudioIN", nullptr},
    {11, "testAudioOUT", nullptr},
    {12, "testLKBV", nullptr},
    {13, "testFM", nullptr},
    {15, "testBT", nullptr},
    {16, "testWIFI", nullptr},
    {17, "testIIC", nullptr},
    {18, "testCharger", nullptr},
    {21, "testSensor", nullptr},
    {14, "testMN8855x", nullptr},
    {22, "testGps", nullptr},
    {3, "skd_test_result", nullptr},
};

// Looks at "init.svc.<name>" up to three times, asking init for the change.
int set_service(const char* op, const char* name, const char* wanted, const char* ctl) {
    char key[128];
    snprintf(key, sizeof key, "init.svc.%s", name);
    for (int look = 0; look < 3; look++) {
        char value[PROPERTY_VALUE_MAX];
        property_get(key, value, "");
        HP_LOGD("%s(): svc '%s' status = %s", op, name, value);
        if (value[0] == '\0') return -1;
        if (strcmp(value, wanted) == 0) return 0;
        property_set(ctl, name);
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
    if (len < 0 || len >= static_cast<int>(sizeof cmd)) {
        HP_LOGE("%s(): the command \"%s\" is cut at %zu bytes: not run", __func__, cmd, sizeof cmd - 1);
        return;
    }
    system(cmd);
}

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
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, log_capture, nullptr);
    if (rc != 0) HP_LOGE("%s(): cannot start the log capture: %s", __func__, strerror(rc));
    pthread_attr_destroy(&attr);
}

const char* hostprobe_version() {
    char release[PROPERTY_VALUE_MAX];
    property_get("ro.build.version.release", release, "");
    // The release is cut to what the 128-byte build string holds beside the date and time.
    snprintf(g_build, sizeof g_build, "HostProbe for android %.83s, %s %s", release[0] ? release : "2.3", __DATE__,
             __TIME__);
    snprintf(g_version, sizeof g_version, "Hostprobe Version: %s %s", g_build, kVersion);
    return g_version;
}

int utilEnableService(const char* name) { return set_service(__func__, name, "running", "ctl.start"); }
int utilDisableService(const char* name) { return set_service(__func__, name, "stopped", "ctl.stop"); }

int utilGetPidByName(const char* name) {
    DIR* proc = opendir(device_path("/proc"));
    if (proc == nullptr) {
        HP_LOGE("%s(): opendir '/proc' fail: %s(%d)", __func__, strerror(errno), errno);
        return -1;
    }
    int pid = -1;
    while (dirent* e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9' || e->d_type != DT_DIR) continue;
        std::string status = std::string("/proc/") + e->d_name + "/status";
        FILE* f = fopen(device_path(status.c_str()), "r");
        if (f == nullptr) {
            HP_LOGE("%s(): Error opening '%s' (%s)", __func__, status.c_str(), strerror(errno));
            continue;
        }
        char line[128];
        bool got = fgets(line, sizeof line, f) != nullptr;
        if (!got) HP_LOGE("%s(): Error fgets '%s' (%s)", __func__, status.c_str(), strerror(errno));
        fclose(f);
        if (got && strstr(line, name) != nullptr) {
            pid = atoi(e->d_name);
            break;
        }
    }
    closedir(proc);
    return pid;
}

void test_RegisterCommands() {
    std::string missing;
    test_ClearFuns();
    for (const Command& c : kCommands) {
        if (c.func != nullptr) {
            testRegisterFun(c.cmd, c.func);
        } else {
            missing += (missing.empty() ? "" : ", ") + std::to_string(c.cmd) + " " + c.name;
        }
    }
    if (!missing.empty()) HP_LOGW("%s(): commands not built yet, they answer -1: %s", __func__, missing.c_str());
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
        if (pid > 0) kill(pid, SIGTERM);
    }
    usleep(200 * 1000);
    utilDisableService("netd");
    utilDisableService("surfaceflinger");
    utilDisableService("zygote");
    usleep(200 * 1000);

    struct sigaction sa {};
    sa.sa_handler = signalProcess;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGABRT, &sa, nullptr);

    test_RegisterCommands();
    drvOpen();  // the daemon's own reference: keeps the module loaded
    HP_LOGW("%s(): key input layer not built yet: no key input", __func__);
    HP_EXIT();
    return 0;
}

int test_Deinit() {
    drvClose();
    release_wake_lock(kWakeLock);
    return 0;
}
