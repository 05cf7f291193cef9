/*
 * Runs the Wi-Fi and Bluetooth scan cases, on the screen or in the background, through the
 * platform's Wi-Fi library and Bluetooth HAL. A Wi-Fi scan opens driver and supplicant under
 * wifi_lock; a detached thread then scans, publishes list, count and status under wifi_list_lock
 * and posts a semaphore for the waiter. A Bluetooth scan takes the stack from load to cleanup in
 * the calling thread, while the stack's callbacks fill the device list and post the semaphores it
 * waits on. The pre-test handlers start nothing and judge the lists as they find them.
 */
#include "wireless.h"

#include <hardware/bluetooth.h>
#include <hardware/hardware.h>
#include <hardware_legacy/wifi.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "common/device_path.h"
#include "common/owners.h"
#include "common/wake_alarm.h"
#include "common/thread.h"
#include "linecheck/cases.h"
#include "linecheck/config.h"
#include "linecheck/log.h"
#include "linecheck/result.h"
#include "shared.h"
#include "toolkit/fb.h"
#include "toolkit/ui.h"

static_assert(sizeof(wifi_ap_t) == 104, "an access point record is 104 bytes");
static_assert(sizeof(bt_device_t) == 273, "a device record is 273 bytes");

namespace {

constexpr int CASE_BT = 21;
constexpr int CASE_WIFI = 22;

// A semaphore for the whole process: callbacks that come late post to a live
// one, and each use starts by taking the posts it did not wait for.
struct process_semaphore {
    sem_t sem;
    process_semaphore() { sem_init(&sem, 0, 0); }
};

// Has to run before the operation whose post is awaited, or it would take that post too.
void drain(sem_t* sem) {
    while (sem_trywait(sem) == 0) {
    }
}

// Waits for a post until `seconds` from now on CLOCK_REALTIME: 0, or -1 on time-out.
int timed_wait(sem_t* sem, int seconds) {
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += seconds;
    // The deadline is a fixed point in time, so going round again after a signal does not lengthen
    // the wait.
    for (;;) {
        if (sem_timedwait(sem, &deadline) == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

// Cuts to room - 1 bytes and terminates the copy; the source needs no terminator. room must be at
// least 1, since 0 would wrap. A 40-character text in a 32-byte field keeps 31.
void copy_text(char* to, size_t room, const char* from, size_t len) {
    len = std::min(len, room - 1);
    memcpy(to, from, len);
    to[len] = '\0';
}

// ---- Wi-Fi ----

constexpr int kConnectAttempts = 5;
constexpr int kCommandAttempts = 3;
constexpr int kScanAttempts = 3;
constexpr int kScanEventWaitS = 4;
// The longest a whole scan can take: three attempts of three commands (each
// up to three tries of the library's 10-second wait and a second's pause), the
// waits for their events and the pauses between the attempts.
constexpr int kScanEndWaitS = 3 * (3 * 3 * 11 + kScanEventWaitS) + 3;

// Open, close and a scan's start, one at a time. A close asked for while
// another holds the lock (a background open waiting for its supplicant) is
// left to the holder, which does it before it lets go.
pthread_mutex_t wifi_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> wifi_close_pending{false};
// The scan list, its count and the status bits, changed together.
pthread_mutex_t wifi_list_lock = PTHREAD_MUTEX_INITIALIZER;
wifi_ap_t wifi_aps[WIFI_MAX_AP];
int wifi_ap_count = 0;  // -1 while unknown
// Written under wifi_list_lock, but atomic because eng_wifi_scan_start() and wifi_wait_scan_end()
// read it without that lock.
std::atomic<int> wifi_status{0};
std::atomic<unsigned> wifi_session{0};  // a close ends the session its scans belong to
// Looked at by the event reader between two events, so clearing it does not interrupt a wait for
// one.
std::atomic<int> wifi_event_loop_on{0};
// Signalled by the event reader on "SCAN-RESULTS"; counted, so a signal that
// came before the wait is not missed.
pthread_mutex_t scan_event_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t scan_event = PTHREAD_COND_INITIALIZER;
// Compared only for being different from an earlier reading, so its size has no meaning.
unsigned scan_events = 0;

sem_t* wifi_sem() {
    static process_semaphore s;  // posted by every finished scan
    return &s.sem;
}

void* wifiEventLoop(void*) {
    LOGD("event reader started\n");
    char event[128];
    while (wifi_event_loop_on) {
        // No event or an error just leads back to the flag. The reader ends when the flag is
        // cleared or the supplicant reports that it terminates.
        if (wifi_wait_for_event(event, sizeof event) <= 0) continue;
        if (strstr(event, "SCAN-RESULTS") != nullptr) {
            mutex_guard g(&scan_event_lock);
            scan_events++;
            pthread_cond_broadcast(&scan_event);
        }
        if (strstr(event, "TERMINATING") != nullptr) break;
    }
    LOGD("event reader ended\n");
    return nullptr;
}

// The caller holds wifi_lock. The reader's flag is cleared before the supplicant is stopped, so a
// reader that wakes because of the stop leaves its loop.
int wifi_close_locked() {
    wifi_event_loop_on = 0;
    wifi_stop_supplicant(0);
    wifi_unload_driver();
    wifi_close_supplicant_connection();
    // The same lock guards the scan thread's publishing: a scan that ends before this point has
    // its results wiped here, one that ends later finds another session number and drops them.
    mutex_guard g(&wifi_list_lock);
    wifi_status = 0;
    memset(wifi_aps, 0, sizeof wifi_aps);
    wifi_ap_count = 0;
    wifi_session++;
    return 0;
}

// The caller holds wifi_lock. Gives 0, -1 when the driver does not load and -3 when no connection
// to the supplicant comes about.
int wifi_open_locked() {
    // A driver already loaded is closed first, which also ends the session of a scan still
    // running.
    if (is_wifi_driver_loaded()) wifi_close_locked();
    if (wifi_load_driver() != 0) {
        LOGE_AS("eng_wifi_open", "wifi_load_driver failed\n");
        return -1;
    }
    if (wifi_start_supplicant(0) != 0) {
        LOGE_AS("eng_wifi_open", "wifi_start_supplicant failed: driver unloaded\n");
        wifi_unload_driver();
    }
    int attempt = 1;
    for (; attempt <= kConnectAttempts; attempt++) {
        // The pause comes before the first attempt too, since the supplicant was started a moment
        // ago and has to be ready to accept a connection.
        usleep(200 * 1000);
        if (wifi_connect_to_supplicant() == 0) break;
        LOGE_AS("eng_wifi_open", "wifi_connect_to_supplicant failed (attempt %d)\n", attempt);
    }
    // A loop that ran out leaves attempt at 6, one past the limit; a success at the fifth attempt
    // leaves it at 5. What was started above is taken down again.
    if (attempt > kConnectAttempts) {
        wifi_stop_supplicant(0);
        wifi_unload_driver();
        LOGE_AS("eng_wifi_open", "no connection to the supplicant\n");
        return -3;
    }
    {
        mutex_guard g(&wifi_list_lock);
        wifi_status = WIFI_STATUS_OPENED;
        // Opened, but without a finished scan: different from 0, a scan that found nothing.
        wifi_ap_count = -1;
    }
    // Set before the thread is started, because the reader tests it first and would otherwise end
    // at once.
    wifi_event_loop_on = 1;
    // The open still counts as done without a reader: a scan then runs into its event time-out and
    // reads the results after that.
    if (const int err = start_detached(wifiEventLoop, nullptr); err != 0) {
        errno = err;
        LOGE_AS("eng_wifi_open", "cannot start the event reader" LC_ERR_FMT "\n", LC_ERR_ARGS);
    }
    LOGD_AS("eng_wifi_open", "wifi opened (connected at attempt %d)\n", attempt);
    return 0;
}

int wifiGetScanResult(wifi_ap_t* list, int max) {
    char reply[4096] = "";
    // The column header holds "bssid", so an answer without it is no result table. The negative
    // value is not an empty list, and wifiScanThread() does not try again after it.
    if (wifiCommand("SCAN_RESULTS", reply, sizeof reply) <= 0 || strstr(reply, "bssid") == nullptr) {
        LOGE("scan results fail: %s\n", reply);
        return -2;
    }
    return wifi_parse_results(reply, list, max);
}

int wifiSyncScanAP(wifi_ap_t* list, int max) {
    char reply[64] = "";
    // A refusal is only logged; the SCAN below is sent all the same.
    if (wifiCommand("DRIVER SCAN-ACTIVE", reply, sizeof reply) < 0 || strstr(reply, "OK") == nullptr)
        LOGE("scan passive fail: %s\n", reply);
    unsigned seen;
    {
        // Read before SCAN is sent. An event that arrives while the command is still returning
        // makes the counter differ, and the wait below ends at once; read afterwards, that event
        // would be missed.
        mutex_guard g(&scan_event_lock);
        seen = scan_events;
    }
    // Keeps the answer to the previous command out of the log when SCAN fails without an answer of
    // its own.
    reply[0] = '\0';
    if (wifiCommand("SCAN", reply, sizeof reply) < 0 || strstr(reply, "OK") == nullptr) {
        LOGE("scan fail: %s\n", reply);
        return -2;
    }
    timespec deadline;
    // The condition variable has default attributes, so its deadline is measured on
    // CLOCK_REALTIME.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += kScanEventWaitS;
    int rc = 0;
    {
        mutex_guard g(&scan_event_lock);
        while (scan_events == seen && rc == 0) rc = pthread_cond_timedwait(&scan_event, &scan_event_lock, &deadline);
    }
    // A time-out is not an error for the caller: the results are read anyway, and an empty list
    // makes wifiScanThread() try again.
    if (rc == 0)
        LOGD("wait done.\n");
    else
        LOGE("wait timeout or error: %s!\n", strerror(rc));
    return wifiGetScanResult(list, max);
}

void* wifiScanThread(void* arg) {
    // The session number travels in the pointer itself, so there is nothing to allocate or free.
    const unsigned session = static_cast<unsigned>(reinterpret_cast<uintptr_t>(arg));
    wifi_ap_t found[WIFI_MAX_AP] = {};
    int num = 0;
    for (int attempt = 1; attempt <= kScanAttempts; attempt++) {
        num = wifiSyncScanAP(found, WIFI_MAX_AP);
        // Access points found and errors both end the loop; only an empty list is tried again.
        if (num != 0) break;
        if (attempt < kScanAttempts) {
            LOGD("---- wifi retry scan ----\n");
            // Two of these pauses take 2.8 seconds, covered by the last 3 in kScanEndWaitS, which
            // comes to 3 * (99 + 4) + 3 = 312 seconds.
            usleep(1400 * 1000);
        }
    }
    {
        mutex_guard g(&wifi_list_lock);
        if (session == wifi_session) {
            memcpy(wifi_aps, found, sizeof wifi_aps);
            wifi_ap_count = num;
            // SCAN_FOUND was cleared when the scan was started, so an empty or failed scan leaves
            // it off.
            wifi_status = (wifi_status & ~WIFI_STATUS_SCANNING) | (num > 0 ? WIFI_STATUS_SCAN_FOUND : 0);
        } else {
            // The status is left alone here: the close has reset it, and it may by now describe a
            // scan of a newer session.
            LOGD("wifi closed meanwhile: the results (%d) are dropped\n", num);
        }
    }
    LOGD("---- wifiScanThread exit: num = %d ----\n", num);
    // Posted after the status has changed, because wifi_wait_scan_end() looks at the status when
    // it wakes. Dropped results are posted as well, so a waiter does not sit out its time.
    sem_post(wifi_sem());
    return nullptr;
}

// ---- Bluetooth ----

constexpr int kStateWaitS = 3;
constexpr int kDiscoveryWaitS = 20;
const char* const kBtConfigFiles[] = {"/data/misc/bluedroid/bt_config.xml", "/data/misc/bluedroid/bt_config.new",
                                      "/data/misc/bluedroid/bt_config.old"};

// Null while no stack is loaded. The callbacks run on the stack's side and read it too, hence
// atomic.
std::atomic<const bt_interface_t*> bt_interface{nullptr};
std::atomic<int> bt_enabled{0};
// The last status given to check_return_status(), whether by a request here or by a callback.
std::atomic<int> bt_hal_status{0};
// 1 while a scan owns the stack, whichever thread runs it.
std::atomic<int> bt_background{0};
// The device list, written by the stack's callbacks.
pthread_mutex_t bt_list_lock = PTHREAD_MUTEX_INITIALIZER;
bt_device_t bt_devices[BT_MAX_DEVICES];
int bt_device_count = 0;

sem_t* bt_state_sem() {
    static process_semaphore s;  // posted at every adapter state change
    return &s.sem;
}
sem_t* bt_discovery_sem() {
    static process_semaphore s;  // posted when a discovery stops
    return &s.sem;
}

void check_return_status(int status) {
    static const char* const kNames[] = {"BT_STATUS_FAIL",  "BT_STATUS_NOT_READY", "BT_STATUS_NOMEM",
                                         "BT_STATUS_BUSY",  "BT_STATUS_DONE",      "BT_STATUS_UNSUPPORTED"};
    bt_hal_status = status;
    if (status == BT_STATUS_SUCCESS)
        LOGD("HAL REQUEST SUCCESS\n");
    else if (status >= 1 && status <= 6)
        LOGE("HAL REQUEST FAILED status : %d (%s)\n", status, kNames[status - 1]);
    else
        LOGE("HAL REQUEST FAILED status : %d (unknown status code)\n", status);
}

int eng_bt_cancel_discovery() {
    const bt_interface_t* bt = bt_interface;
    if (bt == nullptr || !bt_enabled) return -1;
    const int status = bt->cancel_discovery();
    check_return_status(status);
    return status;
}

void adapter_state_changed(bt_state_t state) {
    // Turning on and turning off count as off, so no discovery is started in between.
    bt_enabled = state == BT_STATE_ON;
    LOGD("adapter state %d\n", static_cast<int>(state));
    const bt_interface_t* bt = bt_interface;
    if (state == BT_STATE_ON && bt != nullptr) {
        bt_scan_mode_t mode = BT_SCAN_MODE_CONNECTABLE_DISCOVERABLE;
        const bt_property_t prop = {BT_PROPERTY_ADAPTER_SCAN_MODE, 1, &mode};
        check_return_status(bt->set_adapter_property(&prop));
    }
    // Posted after bt_enabled is set, so the thread it wakes sees the new state. On and off use
    // the same semaphore, and eng_bt_scan_start() waits for them in turn.
    sem_post(bt_state_sem());
}

void discovery_state_changed(bt_discovery_state_t state) {
    if (state == BT_DISCOVERY_STOPPED) {
        LOGD("discovery stopped\n");
        sem_post(bt_discovery_sem());
    } else {
        LOGD("discovery state %d\n", static_cast<int>(state));
    }
}

// The name and address of a found device; a report without an address, or
// with a shorter one, is ignored. A new device ends the discovery.
void device_found(int num_properties, bt_property_t* properties) {
    bt_device_t dev = {};
    bool has_addr = false;
    for (int i = 0; properties != nullptr && i < num_properties; i++) {
        const bt_property_t& p = properties[i];
        // A negative length has to be dropped before the cast to size_t below turns it into a huge
        // one.
        if (p.val == nullptr || p.len < 0) continue;
        if (p.type == BT_PROPERTY_BDNAME) {
            copy_text(dev.name, sizeof dev.name, static_cast<const char*>(p.val), static_cast<size_t>(p.len));
        } else if (p.type == BT_PROPERTY_BDADDR && p.len >= static_cast<int>(sizeof dev.addr)) {
            memcpy(dev.addr, p.val, sizeof dev.addr);
            snprintf(dev.addr_str, sizeof dev.addr_str, "%02X:%02X:%02X:%02X:%02X:%02X", dev.addr[0], dev.addr[1],
                     dev.addr[2], dev.addr[3], dev.addr[4], dev.addr[5]);
            has_addr = true;
        }
    }
    if (!has_addr) {
        LOGE("a device without an address: ignored\n");
        return;
    }
    {
        mutex_guard g(&bt_list_lock);
        // A device reported again is neither listed twice nor a reason to stop: the return comes
        // before the cancel below.
        for (int i = 0; i < bt_device_count; i++)
            if (memcmp(bt_devices[i].addr, dev.addr, sizeof dev.addr) == 0) return;
        if (bt_device_count == BT_MAX_DEVICES) {
            LOGE("device list full (%d): %s ignored\n", BT_MAX_DEVICES, dev.addr_str);
            return;
        }
        bt_devices[bt_device_count++] = dev;
        LOGD("found %s %s (%d)\n", dev.addr_str, dev.name, bt_device_count);
    }
    // Called after bt_list_lock is released, so the stack is not entered with the list locked. The
    // stop it brings about wakes eng_bt_scan_start() before its 20 seconds are over.
    eng_bt_cancel_discovery();
}

void thread_event(bt_thread_event_t event) { LOGD("thread event %d\n", static_cast<int>(event)); }

bt_callbacks_t bt_callbacks = {
    .size = sizeof(bt_callbacks_t),
    .adapter_state_changed_cb = adapter_state_changed,
    .adapter_properties_cb = nullptr,
    .remote_device_properties_cb = nullptr,
    .device_found_cb = device_found,
    .discovery_state_changed_cb = discovery_state_changed,
    .pin_request_cb = nullptr,
    .pairing_confirm_cb = nullptr,
    .bond_state_changed_cb = nullptr,
    .acl_state_changed_cb = nullptr,
    .thread_evt_cb = thread_event,
    .test_mode_receive_cb = nullptr,
    .le_test_result_cb = nullptr,
    .energy_info_cb = nullptr,
    .link_quality_cb = nullptr,
};

// The wake alarm: its expiry calls the alarm's callback on a new thread.
bool set_wake_alarm(uint64_t delay_millis, bool, alarm_cb cb, void* data) {
    const char* call = "";
    const int err = wake_alarm_set(delay_millis, cb, data, &call);
    if (err != 0) {
        errno = err;
        LOGE("%s failed" LC_ERR_FMT "\n", call, LC_ERR_ARGS);
    }
    return err == 0;
}

// No wake lock is taken; both calls report success so that the stack carries on.
int acquire_wake_lock_cb(const char*) { return BT_STATUS_SUCCESS; }
int release_wake_lock_cb(const char*) { return BT_STATUS_SUCCESS; }

bt_os_callouts_t bt_os_callouts = {sizeof(bt_os_callouts_t), set_wake_alarm, acquire_wake_lock_cb,
                                   release_wake_lock_cb};

int eng_bt_hal_load() {
    const hw_module_t* module = nullptr;
    hw_device_t* device = nullptr;
    const bt_interface_t* bt = nullptr;
    // Each step is tried only when the one before it succeeded, so a gap at any point leaves bt
    // null and ends in the one error below.
    if (hw_get_module(BT_HARDWARE_MODULE_ID, &module) == 0 && module->methods != nullptr &&
        module->methods->open != nullptr && module->methods->open(module, BT_STACK_MODULE_ID, &device) == 0 &&
        device != nullptr)
        bt = reinterpret_cast<bluetooth_device_t*>(device)->get_bluetooth_interface();
    if (bt == nullptr) {
        LOGE("BT MMI:HAL failed to initialize, exit\n");
        return -1;
    }
    bt_interface = bt;
    return 0;
}

// Uses the interface without a check, so eng_bt_hal_load() must have succeeded. Failures are
// recorded and logged but do not stop the sequence.
void eng_bt_init() {
    const bt_interface_t* bt = bt_interface;
    check_return_status(bt->init(&bt_callbacks));
    check_return_status(bt->set_os_callouts(&bt_os_callouts));
}

void eng_bt_enable() {
    if (bt_enabled) {
        LOGD("bluetooth enabled already\n");
        return;
    }
    check_return_status(bt_interface.load()->enable(false));
}

int eng_bt_open() {
    if (eng_bt_hal_load() != 0) return -1;
    eng_bt_init();
    eng_bt_enable();
    // Tells whether the last recorded request was accepted, not that the adapter is on; that is
    // reported later through adapter_state_changed().
    return bt_hal_status == BT_STATUS_SUCCESS ? 0 : -1;
}

void eng_bt_start_discovery() {
    if (!bt_enabled) return;
    check_return_status(bt_interface.load()->start_discovery());
}

void eng_bt_disable() {
    if (!bt_enabled) return;
    check_return_status(bt_interface.load()->disable());
}

void eng_bt_cleanup() {
    // The pointer is cleared after the cleanup, so a callback that runs during it still finds the
    // interface. The caller makes sure that there is one.
    bt_interface.load()->cleanup();
    bt_interface = nullptr;
    bt_enabled = 0;  // the stack has ended: the next one starts off
}

// Lets go of wifi_lock, closing first when a close was asked for meanwhile
// (also one asked for just as the lock was let go).
void wifi_release() {
    for (;;) {
        // exchange() takes the request and clears it in one step, so several closes asked for
        // meanwhile become one.
        if (wifi_close_pending.exchange(false)) wifi_close_locked();
        pthread_mutex_unlock(&wifi_lock);
        // A close that failed to get the lock just before the unlock has set the flag and gone, so
        // it is looked at once more. If someone else has the lock by now, their own release does
        // the close.
        if (!wifi_close_pending || pthread_mutex_trylock(&wifi_lock) != 0) return;
    }
}

// Holds wifi_lock for its scope.
class wifi_hold {
public:
    wifi_hold() { pthread_mutex_lock(&wifi_lock); }
    // Runs after the return value is formed: eng_wifi_scan_start() can return 0 and a close that
    // was waiting is done right after.
    ~wifi_hold() { wifi_release(); }
    wifi_hold(const wifi_hold&) = delete;
    wifi_hold& operator=(const wifi_hold&) = delete;
};

}  // namespace

// ---- Wi-Fi, exported ----

int eng_wifi_open(void) {
    wifi_hold g;
    return wifi_open_locked();
}

int eng_wifi_close(void) {
    // Set before the lock is tried. The other way round, the holder could let go between the
    // failed try and the setting, and the close would be lost.
    wifi_close_pending = true;
    if (pthread_mutex_trylock(&wifi_lock) != 0) {
        LOGD("wifi is busy: closed as soon as it is done\n");
        return 0;
    }
    // With the lock held, this finds the flag set above and does the close.
    wifi_release();
    return 0;
}

int wifiCommand(const char* cmd, char* reply, size_t size) {
    // Prefix and command share 64 bytes; a longer command would be cut.
    char text[64];
    snprintf(text, sizeof text, "IFNAME=wlan0 %s", cmd);
    for (int attempt = 1; attempt <= kCommandAttempts; attempt++) {
        // Room on the way in and length on the way out, so it is set again for each attempt. One
        // byte is kept for the terminator, which means size must be at least 1.
        size_t len = size - 1;
        if (wifi_command(text, reply, &len) == 0) {
            reply[len] = '\0';
            return static_cast<int>(len);
        }
        LOGE("'%s'(%d): error\n", text, attempt);
        // Also follows the last attempt, so three failures add 3 seconds; kScanEndWaitS counts it
        // as 11 seconds a try.
        sleep(1);
    }
    LOGE("'%s' retry %d, always fail!\n", text, kCommandAttempts);
    return -1;
}

int wifiParseLine(const char* line, wifi_ap_t* ap) {
    // Cleared before the check, so fields the line lacks and a rejected line read as empty or 0.
    memset(ap, 0, sizeof *ap);
    if (strchr(line, '\t') == nullptr) {
        LOGE("not a scan result: '%s'\n", line);
        return -1;
    }
    // BSSID, frequency, level, flags; the SSID runs to the end of the line.
    const char* field = line;
    for (int n = 0; n < 5 && field != nullptr; n++) {
        // The fifth field is not searched for a tab, so an SSID keeps its own: "lab 5\tGHz" stays
        // whole.
        const char* tab = n < 4 ? strchr(field, '\t') : nullptr;
        const size_t len = tab != nullptr ? static_cast<size_t>(tab - field) : strlen(field);
        if (n == 0) copy_text(ap->bssid, sizeof ap->bssid, field, len);
        // atoi() stops at the tab, so the number needs no cutting out.
        if (n == 1) ap->frequency = atoi(field);
        if (n == 2) ap->sig_level = atoi(field);
        if (n == 4) copy_text(ap->ssid, sizeof ap->ssid, field, len);
        // A short line ends the loop here, and the fields after it keep their zeros.
        field = tab != nullptr ? tab + 1 : nullptr;
    }
    return 0;
}

// Cuts the lines apart inside reply, which therefore has to be writable and is changed afterwards.
// list needs room for max records.
int wifi_parse_results(char* reply, wifi_ap_t* list, int max) {
    char* line = strchr(reply, '\n');  // after the column header
    int count = 0;
    while (line != nullptr && count < max) {
        line++;
        char* end = strchr(line, '\n');
        if (end != nullptr) *end = '\0';
        // The count moves on only for a good line, so the slot of a rejected one is used again by
        // the next.
        if (*line != '\0' && wifiParseLine(line, &list[count]) == 0) {
            LOGD("mac = %s, name = %s, sig = %d\n", list[count].bssid, list[count].ssid, list[count].sig_level);
            count++;
        }
        // end still points at the newline turned into a terminator, and the loop steps over it.
        // After an unterminated last line it is null and the loop ends.
        line = end;
    }
    return count;
}

int eng_wifi_get_scan_result(void) {
    // Held from the check to the start, so two callers cannot both start a scan, and the new
    // thread cannot publish before SCANNING is set.
    mutex_guard g(&wifi_list_lock);
    if (!(wifi_status & WIFI_STATUS_OPENED)) {
        LOGE("wifi not opened\n");
        return -1;
    }
    if (wifi_status & WIFI_STATUS_SCANNING) {
        LOGD("already scanning\n");  // its end posts the semaphore
        return 0;
    }
    // An earlier success is forgotten here, but the old list and count stay until the new scan
    // replaces them.
    wifi_status = (wifi_status & ~WIFI_STATUS_SCAN_FOUND) | WIFI_STATUS_SCANNING;
    if (const int err = start_detached(wifiScanThread, reinterpret_cast<void*>(static_cast<uintptr_t>(wifi_session)));
        err != 0) {
        // No thread will clear the bit, so a waiter would otherwise sit out its whole time.
        wifi_status = wifi_status & ~WIFI_STATUS_SCANNING;
        errno = err;
        LOGE("cannot start the scan" LC_ERR_FMT "\n", LC_ERR_ARGS);
        return -1;
    }
    return 0;
}

int eng_wifi_scan_start(void) {
    // Takes the posts of scans nobody waited for. The wait checks the status as well, so one that
    // comes later only costs it an extra turn.
    drain(wifi_sem());
    // wifi_list_lock is taken inside this lock, by the open, the close and the scan's start; the
    // reverse order would allow a deadlock.
    wifi_hold g;
    if (!(wifi_status & WIFI_STATUS_OPENED) && wifi_open_locked() < 0) return -1;
    return eng_wifi_get_scan_result();
}

int wifi_wait_scan_end(int timeout_s) {
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeout_s;
    // The status decides and the post only wakes: without a scan this returns at once, and the
    // turns share one deadline.
    while (wifi_status & WIFI_STATUS_SCANNING) {
        if (sem_timedwait(wifi_sem(), &deadline) != 0 && errno != EINTR) {
            LOGE("no scan end within %d s\n", timeout_s);
            return -1;
        }
    }
    return 0;
}

int wifi_scan_list(wifi_ap_t* list, int max, int* status) {
    mutex_guard g(&wifi_list_lock);
    *status = wifi_status;
    // Copies at most max records but returns the full count. A negative count leaves list
    // untouched: -1 before a scan has ended, -2 after one that failed.
    if (wifi_ap_count > 0) memcpy(list, wifi_aps, sizeof(wifi_ap_t) * static_cast<size_t>(std::min(max, wifi_ap_count)));
    return wifi_ap_count;
}

int test_wifi_start(void) {
    const int w = fb_width(), h = fb_height();
    ui_clear_screen();
    ui_show_title("> test wifi");
    ui_set_color(COLOR_WHITE);
    ui_put_text(2, 0, "scanning...");
    fb_flip();
    // Stays a fail until a list with access points has been drawn.
    int ret = 2;
    if (eng_wifi_scan_start() < 0) {
        LOGE("the scan cannot start\n");
    } else {
        // The result is not needed: SCAN_FOUND is off until the scan ends well, so a time-out
        // shows as a fail below.
        wifi_wait_scan_end(kScanEndWaitS);
        wifi_ap_t aps[WIFI_MAX_AP];
        int status = 0;
        const int count = wifi_scan_list(aps, WIFI_MAX_AP, &status);
        if ((status & WIFI_STATUS_SCAN_FOUND) && count > 0) {
            static const int kColors[] = {COLOR_RED, COLOR_BLUE, COLOR_GREEN};
            ui_set_color(COLOR_YELLOW);
            int row = ui_put_text(3, 1, "bssid  freq  signal  ssid");
            for (int i = 0; i < std::min(count, WIFI_MAX_AP); i++) {
                char text[128];
                ui_set_color(kColors[i % 3]);
                snprintf(text, sizeof text, "%.31s %d", aps[i].bssid, aps[i].frequency);
                row = ui_put_text(row, 1, text);
                snprintf(text, sizeof text, "%d %.63s", aps[i].sig_level, aps[i].ssid);
                row = ui_put_text(row, 1, text);
            }
            ui_set_color(COLOR_WHITE);
            // The place follows the screen size: 720 x 1280 gives row 8 and column 14. The shorter
            // fail text starts one column further right.
            ui_put_text(h / 160, w / 36 - 6, "test success!");
            fb_flip();
            ret = 1;
        } else {
            LOGE("no access point found (count %d, status %d)\n", count, status);
        }
        sleep(1);
    }
    if (ret == 2) {
        ui_set_color(COLOR_WHITE);
        ui_put_text(h / 160, w / 36 - 5, "test fail!");
        fb_flip();
    }
    // Reached after a pass and a fail alike. It empties the shared list, which is why the case
    // drew from its own copy.
    eng_wifi_close();
    set_case_result(CASE_WIFI, ret);
    return ret;
}

int test_wifi_pretest(void) {
    wifi_ap_t aps[WIFI_MAX_AP];
    int status = 0;
    // A scan that has not ended yet counts as -1 here and so as a fail. Wi-Fi is left as it is.
    const int ret = wifi_scan_list(aps, WIFI_MAX_AP, &status) > 0 ? 1 : 2;
    set_case_result(CASE_WIFI, ret);
    return ret;
}

// ---- Bluetooth, exported ----

int eng_bt_scan_start(void) {
    int idle = 0;
    // The exchange lets one caller in, so a background run and the case on the screen cannot drive
    // the stack together. -2 tells a busy stack apart from a scan that found nothing.
    if (!bt_background.compare_exchange_strong(idle, 1)) {
        LOGE("a discovery runs already: none started\n");
        return -2;
    }
    // Clears away the stack's stored configuration before it is loaded; a file that does not exist
    // is no error.
    for (const char* file : kBtConfigFiles)
        if (unlink(device_path(file)) != 0 && errno != ENOENT) LOGE("remove %s failed" LC_ERR_FMT "\n", file, LC_ERR_ARGS);
    // Late posts of an earlier run must go before the stack is opened, or the waits below would
    // end on them.
    drain(bt_state_sem());
    drain(bt_discovery_sem());
    bt_clear_devices();
    if (eng_bt_open() == 0) {
        if (timed_wait(bt_state_sem(), kStateWaitS) == 0) {
            LOGD("enabled = %d\n", bt_enabled.load());
            sleep(1);
            eng_bt_start_discovery();
            if (timed_wait(bt_discovery_sem(), kDiscoveryWaitS) != 0)
                LOGE("discovery did not stop within %d s\n", kDiscoveryWaitS);
        } else {
            LOGE("the adapter did not come on within %d s\n", kStateWaitS);
        }
    }
    // Tests the interface and not the result of the open, so a stack that loaded but refused a
    // request is taken down too.
    if (bt_interface != nullptr) {
        eng_bt_disable();
        if (timed_wait(bt_state_sem(), kStateWaitS) != 0) LOGE("the adapter did not go off within %d s\n", kStateWaitS);
        eng_bt_cleanup();
    }
    // Given back after the cleanup, so the next scan starts without a stack. The devices found
    // stay in the list for the caller.
    bt_background = 0;
    mutex_guard g(&bt_list_lock);
    return bt_device_count > 0 ? 0 : -1;
}

int bt_device_list(bt_device_t* list, int max) {
    mutex_guard g(&bt_list_lock);
    // Unlike wifi_scan_list(), the return value is the number copied. max must not be negative,
    // because it becomes a size below.
    const int n = std::min(max, bt_device_count);
    memcpy(list, bt_devices, sizeof(bt_device_t) * static_cast<size_t>(n));
    return n;
}

void bt_clear_devices(void) {
    mutex_guard g(&bt_list_lock);
    memset(bt_devices, 0, sizeof bt_devices);
    bt_device_count = 0;
}

int test_bt_start(void) {
    ui_clear_screen();
    ui_show_title("> test bluetooth");
    ui_set_color(COLOR_WHITE);
    // Answers without trying when a scan is known to run; the -2 further down covers one that
    // began in between. Both return 0 and record no result.
    if (bt_background) {
        ui_put_text(3, 0, "bt testing in background ");
        fb_flip();
        return 0;
    }
    ui_put_text(2, 0, "scanning...");
    fb_flip();
    if (eng_bt_scan_start() == -2) {
        ui_put_text(3, 0, "bt testing in background ");
        fb_flip();
        return 0;
    }
    bt_device_t devices[BT_MAX_DEVICES];
    const int count = bt_device_list(devices, BT_MAX_DEVICES);
    for (int i = 0; i < count; i++) LOGD("device %d: %s %s\n", i, devices[i].addr_str, devices[i].name);
    int row = 4;
    for (int i = 0; i < count; i++) {
        // Five devices fit the picture, and dots stand for the rest; the log above has them all.
        if (i == 5) {
            ui_set_color(COLOR_WHITE);
            row = ui_put_text(row, 0, "... ...");
            break;
        }
        char text[32];
        snprintf(text, sizeof text, "%.17s :", devices[i].addr_str);
        ui_set_color(COLOR_GREEN);
        row = ui_put_text(row, 0, text);
        ui_set_color(COLOR_WHITE);
        row = ui_put_text(row, 0, devices[i].name);
    }
    const int ret = count > 0 ? 1 : 2;
    ui_set_color(ret == 1 ? COLOR_GREEN : COLOR_RED);
    ui_put_text(row, 0, ret == 1 ? "test success!" : "test fail!");
    fb_flip();
    // Emptied after the copy was shown, so a later pre-test does not pass on these devices.
    bt_clear_devices();
    sleep(1);
    set_case_result(CASE_BT, ret);
    return ret;
}

int test_bt_pretest(void) {
    bt_device_t devices[BT_MAX_DEVICES];
    // Judges what a background scan has collected so far.
    const int ret = bt_device_list(devices, BT_MAX_DEVICES) > 0 ? 1 : 2;
    set_case_result(CASE_BT, ret);
    return ret;
}

// ---- The background pre-tests of the automatic runs ----

void* eng_bt_wifi_start(void*) {
    // Wi-Fi goes first because its scan continues on a thread of its own, while the Bluetooth scan
    // keeps this one until it ends. A Wi-Fi failure is logged and does not hold up Bluetooth.
    if (case_enabled(CASE_WIFI) && eng_wifi_scan_start() < 0) LOGE("the wifi scan cannot start\n");
    if (case_enabled(CASE_BT)) eng_bt_scan_start();
    return nullptr;
}
