// The Wi-Fi layer. The list, count and state bits change together under the
// list mutex. A scan belongs to the session (open to close) it started in: a
// scan thread that outlives its session stores nothing. The event thread
// counts the scans' ends under the scan mutex, so an event that comes before
// the wait is not lost.
#include "wifi.h"

#include <hardware_legacy/wifi.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "common/owners.h"
#include "common/thread.h"
#include "hprobe_log.h"

namespace {

constexpr int kConnectAttempts = 5;
constexpr int kCommandAttempts = 3;
constexpr int kScanAttempts = 3;
constexpr int kScanWaitS = 4;
constexpr size_t kResultsSize = 4096;

std::atomic<bool> s_event_loop{false};
pthread_t s_event_thread;
bool s_event_running = false;  // the request thread's alone

pthread_mutex_t s_list_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int> s_state{0};  // read without the lock, changed under it
WifiAp s_aps[kWifiMaxAps];
int s_count = 0;
std::atomic<unsigned> s_session{0};  // one more at every close, under the list lock

pthread_mutex_t s_scan_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t s_scan_cond = PTHREAD_COND_INITIALIZER;
unsigned s_scan_ends = 0;  // "SCAN-RESULTS" events seen

bool current(unsigned session) { return session == s_session; }

void* wifiEventLoop(void*) {
    HP_LOGD("%s(): ---- wifiEventLoop enter ----", __func__);
    char event[128];
    while (s_event_loop) {
        if (wifi_wait_for_event(event, sizeof event - 1) <= 0) continue;
        event[sizeof event - 1] = '\0';
        if (strstr(event, "SCAN-RESULTS") != nullptr) {
            HP_LOGD("%s(): .... scan complete ....", __func__);
            mutex_guard g(&s_scan_lock);
            s_scan_ends++;
            pthread_cond_broadcast(&s_scan_cond);
        }
        if (strstr(event, "TERMINATING") != nullptr) {
            HP_LOGD("%s(): %s", __func__, event);
            break;
        }
    }
    HP_LOGD("%s(): ---- wifiEventLoop exit ----", __func__);
    return nullptr;
}

// Six colon-separated hex octets into the reversed byte field.
bool parse_bssid(const char* text, uint8_t out[6]) {
    unsigned o[6];
    char end;
    if (sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x%c", &o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &end) != 6) return false;
    if (strlen(text) != 17) return false;
    for (int i = 0; i < 6; i++) out[5 - i] = static_cast<uint8_t>(o[i]);
    return true;
}

// The field of `line` from `from` up to the next tab or the end: its length,
// *next after the tab (null when there is none).
size_t field(const char* from, const char* end, const char** next) {
    const char* tab = static_cast<const char*>(memchr(from, '\t', static_cast<size_t>(end - from)));
    *next = tab != nullptr ? tab + 1 : nullptr;
    return static_cast<size_t>((tab != nullptr ? tab : end) - from);
}

void copy_text(char* to, size_t room, const char* from, size_t len) {
    len = std::min(len, room - 1);
    memcpy(to, from, len);
    to[len] = '\0';
}

// One line (BSSID, frequency, level, flags, SSID): false when it is no entry.
bool parse_line(const char* line, const char* end, WifiAp* ap) {
    *ap = {};
    const char* next = nullptr;
    const char* f = line;
    copy_text(ap->bssid_str, sizeof ap->bssid_str, f, field(f, end, &next));
    if (!parse_bssid(ap->bssid_str, ap->bssid)) return false;
    for (int n = 1; n < 5; n++) {
        if (next == nullptr) {
            HP_ASSERTED();  // a tab missing: the fields left stay empty
            break;
        }
        f = next;
        const size_t len = field(f, end, &next);
        if (n == 2) {
            char num[32];
            copy_text(num, sizeof num, f, len);
            ap->level = atoi(num);
        } else if (n == 4) {
            copy_text(ap->ssid, sizeof ap->ssid, f, len);
        }
    }
    return true;
}

int wifiGetScanResult(WifiAp* list, int max) {
    char reply[kResultsSize] = "";
    if (wifiCommand("SCAN_RESULTS", reply, sizeof reply) <= 0 || strstr(reply, "bssid") == nullptr) {
        HP_LOGE("%s(): scan results fail: %s", __func__, reply);
        return -2;
    }
    return wifiParseScanResults(reply, list, max);
}

// A scan of `session`; a close ends its wait for the event, and a scan closed
// meanwhile asks for no results.
int wifiSyncScanAP(WifiAp* list, int max, unsigned session) {
    char reply[64] = "";
    if (wifiCommand("DRIVER SCAN-ACTIVE", reply, sizeof reply) < 0 || strstr(reply, "OK") == nullptr)
        HP_LOGE("%s(): scan passive fail: %s", __func__, reply);
    unsigned ends;
    {
        mutex_guard g(&s_scan_lock);
        ends = s_scan_ends;
    }
    reply[0] = '\0';
    if (wifiCommand("SCAN", reply, sizeof reply) < 0 || strstr(reply, "OK") == nullptr) {
        HP_LOGE("%s(): scan fail: %s", __func__, reply);
        return -2;
    }
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += kScanWaitS;
    int rc = 0;
    {
        mutex_guard g(&s_scan_lock);
        while (s_scan_ends == ends && current(session) && rc == 0)
            rc = pthread_cond_timedwait(&s_scan_cond, &s_scan_lock, &deadline);
    }
    if (!current(session)) {
        HP_LOGD("%s(): wifi closed during the scan", __func__);
        return -2;
    }
    if (rc == 0)
        HP_LOGD("%s(): wait done.", __func__);
    else
        HP_LOGE("%s(): wait timeout or error: %s!", __func__, strerror(rc));
    return wifiGetScanResult(list, max);
}

void* wifiScanThread(void* arg) {
    const unsigned session = static_cast<unsigned>(reinterpret_cast<uintptr_t>(arg));
    WifiAp found[kWifiMaxAps] = {};
    int num = 0;
    for (int attempt = 1; attempt <= kScanAttempts && current(session); attempt++) {
        num = wifiSyncScanAP(found, kWifiMaxAps, session);
        if (num != 0) break;
        if (attempt < kScanAttempts) {
            usleep(1400 * 1000);
            HP_LOGD("%s(): ---- wifi retry scan ----", __func__);
        }
    }
    {
        mutex_guard g(&s_list_lock);
        if (current(session)) {
            memcpy(s_aps, found, sizeof s_aps);
            s_count = num;
            s_state = (s_state & ~kWifiScanning) | (num > 0 ? kWifiResults : 0);
        } else {
            HP_LOGD("%s(): wifi closed meanwhile: the results (%d) are dropped", __func__, num);
        }
    }
    HP_LOGD("%s(): ---- wifiScanThread exit: num = %d ----", __func__, num);
    return nullptr;
}

}  // namespace

int wifiCommand(const char* cmd, char* reply, size_t size) {
    char text[64];
    snprintf(text, sizeof text, "IFNAME=wlan0 %s", cmd);
    for (int attempt = 1; attempt <= kCommandAttempts; attempt++) {
        size_t len = size - 1;
        if (wifi_command(text, reply, &len) == 0) {
            reply[len] = '\0';
            return static_cast<int>(len);
        }
        HP_LOGE("%s(): '%s'(%d): error, %s(%d)", __func__, text, attempt, strerror(errno), errno);
        sleep(1);
    }
    HP_LOGE("%s(): '%s' retry %d, always fail!", __func__, text, kCommandAttempts);
    return -1;
}

int wifiParseScanResults(const char* reply, WifiAp* list, int max) {
    const char* line = strchr(reply, '\n');  // after the column header
    int count = 0;
    while (line != nullptr && count < max) {
        line++;
        const char* end = strchr(line, '\n');
        if (end == nullptr) break;  // the last line is whole only with its newline
        if (end > line && parse_line(line, end, &list[count])) {
            HP_LOGD("mac = %s, name = %s, sig = %d", list[count].bssid_str, list[count].ssid, list[count].level);
            count++;
        }
        line = end;
    }
    return count;
}

int wifiOpen() {
    if (is_wifi_driver_loaded()) wifiClose();
    if (wifi_load_driver() != 0) {
        HP_LOGE("%s(): wifi_load_driver fail!", __func__);
        return -1;
    }
    if (wifi_start_supplicant(0) != 0) {
        wifi_unload_driver();
        HP_LOGE("%s(): wifi_start_supplicant fail!", __func__);
        return -2;
    }
    for (int attempt = 0; attempt < kConnectAttempts; attempt++) {
        usleep(200 * 1000);
        if (wifi_connect_to_supplicant() != 0) continue;
        s_event_loop = true;
        const int err = pthread_create(&s_event_thread, nullptr, wifiEventLoop, nullptr);
        s_event_running = err == 0;
        if (err != 0) HP_LOGE("%s(): cannot start the event thread: %s", __func__, strerror(err));
        mutex_guard g(&s_list_lock);
        s_count = -1;
        s_state = kWifiOpened;
        return 0;
    }
    wifi_stop_supplicant(0);
    wifi_unload_driver();
    HP_LOGE("%s(): wifi_connect_to_supplicant fail!", __func__);
    return -3;
}

int wifiClose() {
    // The supplicant's stop ends the event thread's wait with a terminating
    // event: the thread is joined before the connection it reads is closed,
    // so a new open never meets the old thread. A supplicant that did not
    // stop leaves it waiting: then the connection's close wakes it.
    s_event_loop = false;
    const bool stopped = wifi_stop_supplicant(0) == 0;
    wifi_unload_driver();
    if (!stopped) {
        HP_LOGE("%s(): the supplicant did not stop: the connection closes first", __func__);
        wifi_close_supplicant_connection();
    }
    if (s_event_running) {
        pthread_join(s_event_thread, nullptr);
        s_event_running = false;
    }
    wifi_close_supplicant_connection();
    {
        mutex_guard g(&s_list_lock);
        s_session++;
        s_state = 0;
        memset(s_aps, 0, sizeof s_aps);
        s_count = 0;
    }
    mutex_guard g(&s_scan_lock);
    pthread_cond_broadcast(&s_scan_cond);  // a scan waiting for its event leaves
    return 0;
}

int wifiAsyncScanAP() {
    mutex_guard g(&s_list_lock);
    if ((s_state & kWifiOpened) == 0) {
        HP_LOGE("%s(): wifi not opened", __func__);
        return -1;
    }
    if (s_state & kWifiScanning) {
        HP_LOGD("%s(): already scannning...", __func__);
        return 0;
    }
    s_state = (s_state & ~kWifiResults) | kWifiScanning;
    void* session = reinterpret_cast<void*>(static_cast<uintptr_t>(s_session.load()));
    if (const int err = start_detached(wifiScanThread, session); err != 0) {
        s_state = s_state & ~kWifiScanning;
        HP_LOGE("%s(): cannot start the scan thread: %s", __func__, strerror(err));
        return -1;
    }
    return 0;
}

int wifiGetAPs(WifiAp* dst, int max) {
    mutex_guard g(&s_list_lock);
    if (s_count <= 0) return -1;
    const int n = std::min(max, s_count);
    memcpy(dst, s_aps, sizeof *dst * static_cast<size_t>(std::max(n, 0)));
    return n;
}

int wifiGetStatus() { return s_state; }
