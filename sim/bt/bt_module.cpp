// The simulated phone's "bluetooth" hardware module (bluetooth.sim.so):
// a stack whose adapter and discovery follow the model state of bt_sim.h.
// Its callbacks come from the stack's own thread, which init starts and
// cleanup ends; requests only queue what that thread reports later, so a
// program may make them from inside a callback.
#include <hardware/bluetooth.h>
#include <hardware/hardware.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "bt_sim.h"
#include "common/owners.h"
#include "sim/model.h"

namespace {

enum class Report { AdapterOn, AdapterOff, DiscoveryStarted, Devices, DiscoveryStopped };

// A report waiting for its time. `due_ms` is a point on the clock now_ms reads, not a delay.
struct Job {
    long due_ms;
    Report what;
};

// The stack: everything below changes under `lock`.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t wake;  // on CLOCK_MONOTONIC, made at init
// Kept by pointer and not copied, so the program's table must stay valid until the stack thread
// has made its last callback.
bt_callbacks_t* callbacks = nullptr;
bt_os_callouts_t* callouts = nullptr;
// Stays true while cleanup joins the thread, so an init made in that time answers BT_STATUS_DONE
// and starts no second thread.
bool initialised = false;
// Once set, the thread delivers what is still queued without waiting for the due times, then ends.
bool stopping = false;
pthread_t stack_thread;
bool powered = false;     // the adapter is on
// True from the accepted request on, before the start is reported, until the stop job leaves the
// queue. disable and cleanup clear it too.
bool discovering = false;
std::vector<Job> jobs;

long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

long state_delay() { return sim::state_get_long(btsim::kModel, "state_delay_ms", btsim::kDefaultStateDelayMs); }
// The value 1 alone turns a switch on; an unset key counts as off. The state is read again at each
// call.
bool switch_on(const char* key) { return sim::state_get_long(btsim::kModel, key, 0) == 1; }

// Under `lock`.
void queue(long delay_ms, Report what) {
    jobs.push_back({now_ms() + delay_ms, what});
    // The stable sort keeps jobs due in the same millisecond in the order they were queued.
    std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.due_ms < b.due_ms; });
    // The thread may be asleep until a later job's time, so it must look at the front again.
    pthread_cond_broadcast(&wake);
}

// Picks the jobs that cancel, disable and cleanup drop. A burst already taken off the queue is not
// touched and runs to its end.
bool is_discovery(const Job& j) { return j.what == Report::Devices || j.what == Report::DiscoveryStopped; }

void report_devices(bt_callbacks_t* cb) {
    // A zero or negative count still reports each device once.
    const long repeat = std::max(1L, sim::state_get_long(btsim::kModel, "repeat", 1));
    // The list is read when the burst is delivered, so a change made after start_discovery still
    // counts.
    for (const btsim::Device& d : btsim::devices()) {
        bt_bdaddr_t addr;
        std::copy(d.address, d.address + 6, addr.address);
        std::string name = d.name;
        int8_t rssi = static_cast<int8_t>(d.rssi);
        // The properties point at the locals above, so a program must copy what it wants to keep
        // before its callback returns. The name's length leaves out the terminating zero.
        bt_property_t props[] = {
            {BT_PROPERTY_BDNAME, static_cast<int>(name.size()), name.data()},
            {BT_PROPERTY_BDADDR, static_cast<int>(sizeof addr), &addr},
            {BT_PROPERTY_REMOTE_RSSI, 1, &rssi},
        };
        for (long r = 0; r < repeat; r++) {
            btsim::record("report: device " + btsim::format_address(d.address) + " " + std::to_string(d.rssi) + " " +
                          d.name);
            if (cb->device_found_cb != nullptr) cb->device_found_cb(3, props);
        }
    }
}

// Makes one report, without `lock`.
void deliver(Report what, bt_callbacks_t* cb) {
    switch (what) {
    case Report::AdapterOn:
    case Report::AdapterOff: {
        const bool on = what == Report::AdapterOn;
        {
            // Set before the callback, so a program can start a discovery from inside it. The
            // guard must end first: that request takes the same lock, which is not recursive.
            mutex_guard g(&lock);
            powered = on;
        }
        btsim::record(on ? "report: adapter on" : "report: adapter off");
        if (cb->adapter_state_changed_cb != nullptr) cb->adapter_state_changed_cb(on ? BT_STATE_ON : BT_STATE_OFF);
        break;
    }
    case Report::DiscoveryStarted:
    case Report::DiscoveryStopped: {
        const bool started = what == Report::DiscoveryStarted;
        btsim::record(started ? "report: discovery started" : "report: discovery stopped");
        if (cb->discovery_state_changed_cb != nullptr)
            cb->discovery_state_changed_cb(started ? BT_DISCOVERY_STARTED : BT_DISCOVERY_STOPPED);
        break;
    }
    case Report::Devices:
        report_devices(cb);
        break;
    }
}

void* stack_main(void*) {
    bt_callbacks_t* cb;
    {
        // init holds the lock until it returns, so the thread gets past this point only when the
        // state is filled in.
        mutex_guard g(&lock);
        cb = callbacks;
    }
    if (cb->thread_evt_cb != nullptr) cb->thread_evt_cb(BT_THREAD_ATTACHED);
    pthread_mutex_lock(&lock);
    for (;;) {
        if (jobs.empty()) {
            if (stopping) break;
            pthread_cond_wait(&wake, &lock);
            continue;
        }
        const long wait = jobs.front().due_ms - now_ms();
        // A stopping stack skips the wait, so cleanup is not held up by jobs due later.
        if (wait > 0 && !stopping) {
            timespec deadline;
            clock_gettime(CLOCK_MONOTONIC, &deadline);
            deadline.tv_sec += wait / 1000;
            deadline.tv_nsec += (wait % 1000) * 1000000L;
            // The nanoseconds must stay below one second. With a wait of 1250 ms at 900000000 ns,
            // the sum is 1150000000 ns, which becomes one more second and 150000000 ns.
            if (deadline.tv_nsec >= 1000000000L) {
                deadline.tv_sec++;
                deadline.tv_nsec -= 1000000000L;
            }
            pthread_cond_timedwait(&wake, &lock, &deadline);
            // Starts over instead of delivering, because the wake may mean a new front job, a
            // dropped one or a stop.
            continue;
        }
        const Job job = jobs.front();
        jobs.erase(jobs.begin());
        // Cleared before the callback, so a program can start the next discovery from inside the
        // stop report without getting BT_STATUS_BUSY.
        if (job.what == Report::DiscoveryStopped) discovering = false;
        pthread_mutex_unlock(&lock);
        deliver(job.what, cb);
        pthread_mutex_lock(&lock);
    }
    pthread_mutex_unlock(&lock);
    if (cb->thread_evt_cb != nullptr) cb->thread_evt_cb(BT_THREAD_DETACHED);
    return nullptr;
}

// The wake alarm the module asks for at enable: the adapter's power-up goes on from it.
void alarm_fired(void*) {
    btsim::record("callout: alarm fired");
    mutex_guard g(&lock);
    // An alarm that fires once cleanup has begun queues nothing. With the default delay, the
    // adapter comes on about 20 + 50 = 70 ms after enable.
    if (initialised && !stopping && !switch_on("never_on")) queue(state_delay(), Report::AdapterOn);
}

int bt_init(bt_callbacks_t* cb) {
    btsim::record("call: init");
    mutex_guard g(&lock);
    if (initialised) return BT_STATUS_DONE;
    // The size check refuses a program whose callback table has another layout than this module's.
    if (cb == nullptr || cb->size != sizeof(bt_callbacks_t)) return BT_STATUS_PARM_INVALID;
    static bool made = false;  // the condition lives as long as the library
    if (!made) {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        // The deadlines in stack_main are monotonic times. On the default realtime clock they
        // would lie far in the past, and the timed wait would return at once, again and again.
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&wake, &attr);
        pthread_condattr_destroy(&attr);
        made = true;
    }
    callbacks = cb;
    stopping = false;
    powered = discovering = false;
    jobs.clear();
    // The state is set before the thread exists. If the thread cannot be made, `initialised` stays
    // false and init can be tried again.
    if (pthread_create(&stack_thread, nullptr, stack_main, nullptr) != 0) return BT_STATUS_NOMEM;
    initialised = true;
    return BT_STATUS_SUCCESS;
}

int bt_set_os_callouts(bt_os_callouts_t* c) {
    btsim::record("call: set_os_callouts");
    mutex_guard g(&lock);
    if (c == nullptr || c->size != sizeof(bt_os_callouts_t)) return BT_STATUS_PARM_INVALID;
    // Does not depend on init, so the callouts may be set before it. The pointer is kept, not
    // copied.
    callouts = c;
    return BT_STATUS_SUCCESS;
}

int bt_enable(bool guest_mode) {
    btsim::record(std::string("call: enable ") + (guest_mode ? "guest" : "normal"));
    bt_os_callouts_t* c;
    {
        mutex_guard g(&lock);
        if (!initialised) return BT_STATUS_NOT_READY;
        if (switch_on("enable_fails")) return BT_STATUS_FAIL;
        c = callouts;
    }
    // Asked outside the lock: the program's alarm may fire at once.
    bool alarm = false;
    if (c != nullptr && c->set_wake_alarm != nullptr) {
        btsim::record("callout: set_wake_alarm " + std::to_string(btsim::kAlarmMs));
        alarm = c->set_wake_alarm(btsim::kAlarmMs, true, alarm_fired, nullptr);
        if (!alarm) btsim::record("callout: set_wake_alarm refused");
    }
    // Without callouts, or when the alarm is refused, power-up starts here and takes the state
    // delay alone, 50 ms by default.
    if (!alarm) {
        mutex_guard g(&lock);
        if (!switch_on("never_on")) queue(state_delay(), Report::AdapterOn);
    }
    return BT_STATUS_SUCCESS;
}

int bt_disable() {
    btsim::record("call: disable");
    mutex_guard g(&lock);
    if (!initialised) return BT_STATUS_NOT_READY;
    jobs.erase(std::remove_if(jobs.begin(), jobs.end(), is_discovery), jobs.end());
    discovering = false;
    // `powered` does not change here; deliver clears it when the report is made.
    if (!switch_on("never_on")) queue(state_delay(), Report::AdapterOff);
    return BT_STATUS_SUCCESS;
}

void bt_cleanup() {
    btsim::record("call: cleanup");
    pthread_t thread;
    {
        mutex_guard g(&lock);
        if (!initialised) return;
        // Discovery ends with the stack; the state changes under way are still reported.
        jobs.erase(std::remove_if(jobs.begin(), jobs.end(), is_discovery), jobs.end());
        stopping = true;
        pthread_cond_broadcast(&wake);
        // Copied out because the join must run without the lock: the thread needs it to empty the
        // queue, and holding it would deadlock.
        thread = stack_thread;
    }
    // From one of its own callbacks the stack ends after that callback.
    if (pthread_equal(thread, pthread_self()))
        pthread_detach(thread);
    else
        pthread_join(thread, nullptr);
    mutex_guard g(&lock);
    initialised = false;
    powered = discovering = false;
}

int bt_get_adapter_property(bt_property_type_t type) {
    btsim::record("call: get_adapter_property " + std::to_string(static_cast<int>(type)));
    return BT_STATUS_UNSUPPORTED;
}

int bt_set_adapter_property(const bt_property_t* p) {
    // Tested before the journal line, which reads the property's type, so a null call leaves no
    // record.
    if (p == nullptr) return BT_STATUS_PARM_INVALID;
    long value = 0;
    // The journal shows the first byte of the value alone, and 0 when there is none. The value is
    // not stored.
    if (p->val != nullptr && p->len >= 1) value = *static_cast<const uint8_t*>(p->val);
    btsim::record("call: set_adapter_property " + std::to_string(static_cast<int>(p->type)) + " " +
                  std::to_string(value));
    mutex_guard g(&lock);
    return initialised ? BT_STATUS_SUCCESS : BT_STATUS_NOT_READY;
}

int bt_start_discovery() {
    btsim::record("call: start_discovery");
    mutex_guard g(&lock);
    if (!initialised || !powered) return BT_STATUS_NOT_READY;
    if (discovering) return BT_STATUS_BUSY;
    // Set now and not at the start report, so a second request within those first 10 ms is already
    // answered BT_STATUS_BUSY.
    discovering = true;
    // The delays fix the order of the reports: a request at 1000 ms gives the start at 1010, the
    // devices at 1100 and the stop at 1200.
    queue(10, Report::DiscoveryStarted);
    queue(100, Report::Devices);
    if (!switch_on("endless_discovery")) queue(200, Report::DiscoveryStopped);
    return BT_STATUS_SUCCESS;
}

int bt_cancel_discovery() {
    btsim::record("call: cancel_discovery");
    mutex_guard g(&lock);
    if (!initialised) return BT_STATUS_NOT_READY;
    // Cancelling when nothing runs succeeds and reports nothing.
    if (!discovering) return BT_STATUS_SUCCESS;
    // The pending stop goes too, so the one queued below is the only stop reported. `discovering`
    // stays true until that job is taken, and a new start is refused until then.
    jobs.erase(std::remove_if(jobs.begin(), jobs.end(), is_discovery), jobs.end());
    queue(0, Report::DiscoveryStopped);
    return BT_STATUS_SUCCESS;
}

const void* bt_get_profile_interface(const char* id) {
    btsim::record(std::string("call: get_profile_interface ") + (id ? id : "(null)"));
    return nullptr;
}

// Filled in by position, so the order must match the fields of bt_interface_t.
const bt_interface_t kInterface = {
    sizeof(bt_interface_t), bt_init,           bt_enable,           bt_disable,          bt_cleanup,
    bt_get_adapter_property, bt_set_adapter_property, bt_start_discovery, bt_cancel_discovery, bt_set_os_callouts,
    bt_get_profile_interface,
};

const bt_interface_t* get_bluetooth_interface() { return &kInterface; }

int close_device(hw_device_t*) { return 0; }

// One device serves every open, and each successful open fills it in afresh. It is static, so
// close_device has nothing to free.
bluetooth_device_t device;

int open_device(const hw_module_t* module, const char* id, hw_device_t** out) {
    btsim::record(std::string("call: open ") + (id ? id : "(null)"));
    // A refused open leaves `*out` as it was.
    if (id == nullptr || std::string(id) != BT_STACK_MODULE_ID) return -EINVAL;
    device = {};
    device.common.tag = HARDWARE_DEVICE_TAG;
    device.common.version = 0;
    device.common.module = const_cast<hw_module_t*>(module);
    device.common.close = close_device;
    device.get_bluetooth_interface = get_bluetooth_interface;
    *out = &device.common;
    return 0;
}

hw_module_methods_t methods = {open_device};

}  // namespace

extern "C" {
// The hardware loader finds the module by looking this symbol up by name, so it has to stay
// exported and unmangled.
__attribute__((visibility("default"))) bluetooth_module_t HAL_MODULE_INFO_SYM = {{
    .tag = HARDWARE_MODULE_TAG,
    .module_api_version = 1,
    .hal_api_version = HARDWARE_HAL_API_VERSION,
    .id = BT_HARDWARE_MODULE_ID,
    .name = "simulated Bluetooth stack",
    .author = "zelkora factory tools",
    .methods = &methods,
    .dso = nullptr,
    .reserved = {},
}};
}
