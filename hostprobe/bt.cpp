// The Bluetooth layer over the "bluetooth" hardware module. The stack's
// callbacks run on its threads: the adapter state is atomic; the inquiry
// state, the device list and whether the layer is open change under the list
// mutex, so a discovery report that comes during or after a close is dropped.
#include "bt.h"

#include <hardware/bluetooth.h>
#include <hardware/hardware.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "common/owners.h"
#include "common/wake_alarm.h"
#include "hprobe_log.h"

namespace {

// The number of one-second sleeps in wait_adapter. btOpen and btClose both wait through it, so
// their callers must be able to block that long.
constexpr int kStateWaits = 3;

// Both pointers are set by load() and stay set across btClose, so a later btOpen skips the load
// and calls init on the same interface.
std::atomic<const bt_interface_t*> s_interface{nullptr};
std::atomic<hw_device_t*> s_device{nullptr};
// Follows the stack's reports, but btOpen and btClose also overwrite it after their wait, so it
// can differ from the last state the stack reported.
std::atomic<int> s_adapter{0};
std::atomic<int> s_inquiry{kBtInqIdle};  // read without the lock
pthread_mutex_t s_list_lock = PTHREAD_MUTEX_INITIALIZER;
bool s_open = false;  // from the end of an open to the start of a close
BtDevice s_devices[kBtMaxDevices];
// Only entries below s_count are valid. btAsyncInquire resets the count alone, so old devices may
// still lie behind it.
int s_count = 0;

void adapter_state_changed(bt_state_t state) {
    const int s = static_cast<int>(state);
    // Only 0 (off) and 1 (on) are taken over; another value is logged and leaves the state that
    // wait_adapter polls unchanged.
    if (s == 0 || s == 1) {
        s_adapter = s;
        HP_LOGD("%s(): BT Adapter State Changed: %d", __func__, s);
    } else {
        HP_LOGE("%s(): err State Changed: %d", __func__, s);
    }
}

void discovery_state_changed(bt_discovery_state_t state) {
    HP_LOGD("%s(): BT discovery state: %d", __func__, static_cast<int>(state));
    // Testing s_open and writing the state must be one step: a late report could otherwise replace
    // the idle state that btClose sets under the same lock.
    mutex_guard g(&s_list_lock);
    if (!s_open) return;  // the discovery of a closed adapter
    if (state == BT_DISCOVERY_STARTED) s_inquiry = kBtInquiring;
    if (state == BT_DISCOVERY_STOPPED) s_inquiry = kBtInqEnded;
}

void device_found(int num_properties, bt_property_t* properties) {
    // Zeroed because the properties may come in any number and order: a missing name stays an
    // empty string, a missing RSSI stays 0, and the name's last byte stays its terminator.
    BtDevice dev = {};
    bool has_addr = false;
    for (int i = 0; properties != nullptr && i < num_properties; i++) {
        const bt_property_t& p = properties[i];
        // Besides empty values this drops negative lengths, which the cast to size_t in the name
        // copy would turn into huge ones.
        if (p.val == nullptr || p.len <= 0) continue;
        if (p.type == BT_PROPERTY_BDADDR && p.len >= static_cast<int>(sizeof dev.addr)) {
            memcpy(dev.addr, p.val, sizeof dev.addr);
            has_addr = true;
        } else if (p.type == BT_PROPERTY_REMOTE_RSSI) {
            // The RSSI is one signed byte, so it must be read as int8_t before it is widened: the
            // byte 0xc4 gives -60, not 196.
            dev.rssi = *static_cast<const int8_t*>(p.val);
            HP_LOGD("%s(): bt rssi_value = %d", __func__, dev.rssi);
        } else if (p.type == BT_PROPERTY_BDNAME) {
            // The name is not terminated by the stack: keep what fits beside our terminator.
            memcpy(dev.name, p.val, std::min(sizeof dev.name - 1, static_cast<size_t>(p.len)));
        }
    }
    // The address is the key of the list, so a report without one cannot be told from a duplicate
    // and is dropped.
    if (!has_addr) return;
    const uint8_t* a = dev.addr;
    snprintf(dev.addr_str, sizeof dev.addr_str, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    mutex_guard g(&s_list_lock);
    if (!s_open) {
        HP_LOGD("%s(): BT closed: device %s dropped", __func__, dev.addr_str);
        return;
    }
    // Tested before the search for duplicates, so with 12 devices stored a known device gets this
    // log line too. The list stays as it is in both cases.
    if (s_count >= kBtMaxDevices) {
        HP_LOGE("%s(): BT inquiry device list was full!", __func__);
        return;
    }
    // The first report of an address wins: a later one changes neither the stored name nor the
    // RSSI.
    for (int i = 0; i < s_count; i++)
        if (memcmp(s_devices[i].addr, a, sizeof dev.addr) == 0) {
            HP_LOGD("%s(): BT inquiry device was OLD:%d:%d:%d:%d:%d:%d", __func__, a[0], a[1], a[2], a[3], a[4], a[5]);
            return;
        }
    s_devices[s_count++] = dev;
    HP_LOGD("%s(): BT inquiry device was NEW:%d:%d:%d:%d:%d:%d, RSSI=%d", __func__, a[0], a[1], a[2], a[3], a[4],
            a[5], dev.rssi);
    HP_LOGD("%s(): BT totally found (%d) device(s).", __func__, s_count);
}

// Handed to the stack by btOpen and called after btOpen has returned, so the table needs static
// storage. Of the stack's events only adapter state, found devices and discovery state are
// handled.
bt_callbacks_t s_callbacks = {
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
    .thread_evt_cb = nullptr,
    .test_mode_receive_cb = nullptr,
    .le_test_result_cb = nullptr,
    .energy_info_cb = nullptr,
    .link_quality_cb = nullptr,
};

// The wake alarm: a re-arm takes the callback and data of the latest request.
bool set_wake_alarm(uint64_t delay_millis, bool, alarm_cb cb, void* data) {
    const char* call = "";
    const int err = wake_alarm_set(delay_millis, cb, data, &call);
    if (err != 0) HP_LOGE("%s(): %s failed: %s", __func__, call, strerror(err));
    return err == 0;
}

// Stands for both acquire and release in the table below; it reports success without taking a
// lock.
int wake_lock(const char*) { return BT_STATUS_SUCCESS; }

bt_os_callouts_t s_callouts = {sizeof(bt_os_callouts_t), set_wake_alarm, wake_lock, wake_lock};

// DONE must count as success: btClose only disables the adapter, so the init of a second btOpen
// can meet a stack that is already initialised.
bool done(int rc) { return rc == BT_STATUS_SUCCESS || rc == BT_STATUS_DONE; }

int load() {
    HP_LOGD("Loading HAL lib + extensions");
    const hw_module_t* module = nullptr;
    hw_device_t* device = nullptr;
    int rc = hw_get_module(BT_HARDWARE_MODULE_ID, &module);
    // Each step runs only while rc is 0, so neither the module nor the device is used after the
    // call that should deliver it failed.
    if (rc == 0) rc = module->methods->open(module, BT_STACK_MODULE_ID, &device);
    const bt_interface_t* bt = nullptr;
    if (rc == 0 && device != nullptr) bt = reinterpret_cast<bluetooth_device_t*>(device)->get_bluetooth_interface();
    // Calls that succeed without delivering an interface become an error here, so the one test of
    // rc below covers this case too.
    if (rc == 0 && bt == nullptr) rc = -EINVAL;
    HP_LOGD("%s(): HAL library loaded (%s)", __func__, strerror(-rc));
    if (rc < 0) {
        HP_LOGE("%s(): BT load lib Fail", __func__);
        return -1;
    }
    s_device = device;
    s_interface = bt;
    return 0;
}

// Waits up to 3 s for the adapter state `want`.
bool wait_adapter(int want) {
    // The state is tested before each sleep and once more at the end. An adapter already in the
    // wanted state costs no wait; one that changes after 1.4 s is noticed after 2 s.
    for (int i = 0; i < kStateWaits && s_adapter != want; i++) sleep(1);
    return s_adapter == want;
}

}  // namespace

int btOpen() {
    if (s_adapter != 0) {
        if (s_interface == nullptr || s_device == nullptr) {
            HP_LOGE("%s(): sBtInterface=%s,sBtDevice=%s", __func__, s_interface ? "Not NULL" : "NULL",
                    s_device ? "Not NULL" : "NULL");
            return -1;
        }
    } else if (s_interface == nullptr && load() != 0) {
        return -1;
    }
    const bt_interface_t* bt = s_interface;
    HP_LOGD("INIT BT ");
    // init comes before enable because it registers adapter_state_changed, the callback that
    // wait_adapter relies on to see the adapter come on.
    const int init = bt->init(&s_callbacks);
    HP_LOGD("%s(): BT init: %d", __func__, init);
    if (!done(init) || !done(bt->set_os_callouts(&s_callouts))) return -1;
    const int rc = bt->enable(false);
    // A refused enable is only logged; the wait below decides the result. If the adapter was
    // already on, btOpen still returns 0.
    if (rc != 0) {
        HP_LOGE("%s(): HAL REQUEST FAILED ", __func__);
        HP_LOGE("%s(): BT enable Fail(%d)!", __func__, rc);
    } else {
        HP_LOGD("%s(): HAL REQUEST SUCCESS", __func__);
    }
    const bool on = wait_adapter(1);
    s_adapter = 1;
    {
        // The list is emptied and s_open set under one lock, so the first report let in finds an
        // empty list and an idle state.
        mutex_guard g(&s_list_lock);
        s_count = 0;
        memset(s_devices, 0, sizeof s_devices);
        s_inquiry = kBtInqIdle;
        s_open = true;
    }
    return on ? 0 : -1;
}

int btClose() {
    {
        // Closed before disable() is called, so reports that the shutdown itself sets off are
        // dropped and the state stays idle.
        mutex_guard g(&s_list_lock);
        s_open = false;
        s_inquiry = kBtInqIdle;
    }
    const bt_interface_t* bt = s_interface;
    if (bt != nullptr) bt->disable();
    const bool off = wait_adapter(0);
    s_adapter = 0;
    if (!off) {
        HP_LOGE("%s(): BT disable Fail(%d)!", __func__, -1);
        return -1;
    }
    HP_LOGD("BT disable OK");
    return 0;
}

int btAsyncInquire() {
    const bt_interface_t* bt = s_interface;
    if (s_adapter != 1 || bt == nullptr) {
        HP_LOGE("%s(): Device is not available", __func__);
        return -1;
    }
    {
        // Emptied before discovery starts, so a device reported at once is not wiped. The inquiry
        // state is left alone here; discovery_state_changed sets it when the stack reports the
        // start.
        mutex_guard g(&s_list_lock);
        s_count = 0;
    }
    bt->start_discovery();
    return 0;
}

int btGetInquireResult(BtDevice* dst, int max) {
    // Held over the state, the count and the copy, so a device being added is seen whole or not at
    // all.
    mutex_guard g(&s_list_lock);
    const int state = s_inquiry;
    // The inquiry states are negative, so the caller can tell them from a device count, where 0
    // means nothing found so far.
    if (state != kBtInquiring && state != kBtInqEnded) {
        HP_LOGE("%s(): BT get INQ result failed! sInqStatus = %d", __func__, state);
        return state;
    }
    // Clamped at both ends: with 3 devices found, a max of 20 gives 3 and a max of -1 gives 0,
    // which also keeps the copy size from wrapping.
    const int n = std::max(0, std::min(max, s_count));
    memcpy(dst, s_devices, sizeof *dst * static_cast<size_t>(n));
    HP_LOGD("%s(): BT found device num = %d", __func__, n);
    if (n > 0) HP_LOGD("%s(): first device %s", __func__, dst[0].addr_str);
    return n;
}

int btAdapterState() { return s_interface == nullptr ? 0 : s_adapter.load(); }
int btInquiryState() { return s_inquiry; }
void btSetInquiryState(int state) {
    mutex_guard g(&s_list_lock);
    s_inquiry = state;
}
