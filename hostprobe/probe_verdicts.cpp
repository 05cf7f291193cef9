// The stored verdicts of the on-device checks, for the life of the process.
#include <pthread.h>

#include <atomic>

#include "common/owners.h"
#include "probe_ui.h"

namespace {

// Keeps one verdict for each check selector and one FM result in process memory. The verdict
// functions go through find(), which picks the selector's row, and the row's atomic verdict lets
// threads write and read it without a lock. The FM result is three numbers that belong together,
// so a mutex guards them and a reader gets all three from the same call.
struct stored {
    int selector;
    std::atomic<int> verdict;
};

// Written by the request thread and by the check threads (touch, sensors).
stored g_verdicts[] = {
    {PROBE_SEL_LCD, PROBE_TEST_AGAIN},    {PROBE_SEL_BACKLIGHT, PROBE_TEST_AGAIN},
    {PROBE_SEL_CAMERA1, PROBE_TEST_AGAIN}, {PROBE_SEL_CAMERA0, PROBE_TEST_AGAIN},
    {PROBE_SEL_FLASH, PROBE_TEST_AGAIN},   {PROBE_SEL_TP, PROBE_FAIL},
    {PROBE_SEL_GSENSOR, PROBE_FAIL},       {PROBE_SEL_LSENSOR, PROBE_FAIL},
};

stored* find(int selector) {
    for (stored& s : g_verdicts)
        if (s.selector == selector) return &s;
    return nullptr;
}

pthread_mutex_t fm_lock = PTHREAD_MUTEX_INITIALIZER;
int fm_status = PROBE_TEST_AGAIN, fm_freq = 0, fm_rssi = 0;

}  // namespace

int probe_set_verdict(int selector, int verdict) {
    stored* s = find(selector);
    if (s == nullptr) return -1;
    // Only the low byte is kept, so a stored verdict reads back as 0 to 255 and cannot be taken
    // for the -1 of an unknown selector: storing -1 reads back as 255.
    s->verdict = verdict & 0xff;
    return 0;
}

int probe_get_verdict(int selector) {
    const stored* s = find(selector);
    return s != nullptr ? s->verdict.load() : -1;
}

void probe_set_fm_result(int status, int freq, int rssi) {
    mutex_guard hold(&fm_lock);
    fm_status = status;
    fm_freq = freq;
    fm_rssi = rssi;
}

void probe_get_fm_result(int* status, int* freq, int* rssi) {
    mutex_guard hold(&fm_lock);
    *status = fm_status;
    *freq = fm_freq;
    *rssi = fm_rssi;
}
