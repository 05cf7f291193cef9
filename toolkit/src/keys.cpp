// The key queue: one list of key codes under one lock, signalled through one
// condition variable.
#include <errno.h>
#include <linux/input-event-codes.h>
#include <pthread.h>
#include <string.h>

#include "common/owners.h"
#include "input_internal.h"
#include "toolkit/ui.h"

namespace {

constexpr int kQueueSize = 256;
constexpr int kKeyCodes = 768;

pthread_mutex_t key_queue_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t key_queue_cond = PTHREAD_COND_INITIALIZER;
int key_queue[kQueueSize];
int key_queue_len = 0;
int key_states[kKeyCodes];  // last value of each key code from hardware
int posted_verdict_key = 0;  // the key of a posted verdict not taken yet, 0: none

// Appends under the lock held by the caller; the key is dropped when the queue is full.
void append_locked(int code) {
    if (key_queue_len < kQueueSize) key_queue[key_queue_len++] = code;
}

}  // namespace

int keys_wait(const struct timespec* deadline, int none) {
    mutex_guard lock(&key_queue_mutex);
    int rc = 0;
    while (key_queue_len == 0 && rc == 0) {  // a deadline the call refuses ends the wait like one passed
        if (deadline != nullptr)
            rc = pthread_cond_timedwait(&key_queue_cond, &key_queue_mutex, deadline);
        else
            pthread_cond_wait(&key_queue_cond, &key_queue_mutex);
    }
    int key = none;
    if (key_queue_len > 0) {
        key = key_queue[0];
        key_queue_len--;
        memmove(key_queue, key_queue + 1, sizeof key_queue[0] * static_cast<size_t>(key_queue_len));
    }
    return key;
}

int ui_wait_key(const struct timespec* deadline) { return keys_wait(deadline, UI_KEY_TIMEOUT); }

void ui_flush_keys() {
    mutex_guard lock(&key_queue_mutex);
    key_queue_len = 0;
}

void ui_queue_key(int code) {
    mutex_guard lock(&key_queue_mutex);
    append_locked(code);
    pthread_cond_signal(&key_queue_cond);
}

namespace {

int verdict_key(int verdict) {
    if (verdict == 1) return KEY_VOLUMEDOWN;
    if (verdict == 2) return KEY_POWER;
    if (verdict == 0) return KEY_BACK;
    return 0;
}

void push_result(int verdict, bool keep) {
    mutex_guard lock(&key_queue_mutex);
    const int key = verdict_key(verdict);
    if (key != 0) append_locked(key);
    if (key != 0 && keep) posted_verdict_key = key;
    pthread_cond_signal(&key_queue_cond);
}

}  // namespace

void ui_push_result(int verdict) { push_result(verdict, false); }

void ui_post_verdict(int verdict) { push_result(verdict, true); }

void ui_clear_verdict() {
    mutex_guard lock(&key_queue_mutex);
    posted_verdict_key = 0;
}

int keys_flush_take_verdict() {
    mutex_guard lock(&key_queue_mutex);
    key_queue_len = 0;
    const int key = posted_verdict_key;
    posted_verdict_key = 0;
    return key;
}

void input_report_key(int code, int value, int from_motion) {
    if (code < 0 || code >= kKeyCodes) return;
    mutex_guard lock(&key_queue_mutex);
    if (!from_motion) key_states[code] = value;
    if (value > 0 && key_queue_len < kQueueSize) {
        key_queue[key_queue_len++] = code;
        pthread_cond_signal(&key_queue_cond);
    }
}

void input_store_key_state(int code, int value) {
    if (code < 0 || code >= kKeyCodes) return;
    mutex_guard lock(&key_queue_mutex);
    key_states[code] = value;
}

int input_key_state(int code) {
    if (code < 0 || code >= kKeyCodes) return 0;
    mutex_guard lock(&key_queue_mutex);
    const int v = key_states[code];
    return v;
}
