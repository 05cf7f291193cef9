/*
 * Starts threads detached, detached with a name, or joinable through an object that joins its
 * previous thread before starting another. Each start returns 0 or the pthread error code.
 */
#include "common/thread.h"

#include <pthread.h>

#include <cstdio>

int start_detached(void* (*body)(void*), void* arg) {
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) return rc;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    rc = pthread_create(&thread, &attr, body, arg);
    pthread_attr_destroy(&attr);
    return rc;
}

namespace {

struct named_start {
    void (*fn)(void*);
    void* arg;
};

void* run_named(void* p) {
    const named_start start = *static_cast<named_start*>(p);
    // Freed before the call, so a function that runs for ever holds no memory of the start.
    delete static_cast<named_start*>(p);
    start.fn(start.arg);
    return nullptr;
}

}  // namespace

int start_named_detached(const char* name, const char* fallback, void (*fn)(void*), void* arg, pthread_t* thread) {
    auto* start = new named_start{fn, arg};
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        rc = pthread_create(thread, &attr, run_named, start);
        pthread_attr_destroy(&attr);
    }
    // Once the thread exists, run_named owns and frees the record; only a failed start leaves it
    // to be freed here.
    if (rc != 0) {
        delete start;
        return rc;
    }
    // Linux allows 15 characters and the NUL and refuses a longer name, so it is cut here first.
    char short_name[16];
    snprintf(short_name, sizeof short_name, "%s", name != nullptr ? name : fallback);
    pthread_setname_np(*thread, short_name);
    return 0;
}

int joined_thread::start(void* (*body)(void*), void* arg) {
    // Overwriting the handle of a running thread would leave nobody able to join it.
    join();
    const int rc = pthread_create(&thread_, nullptr, body, arg);
    started_ = rc == 0;
    return rc;
}

void joined_thread::join() {
    if (started_) pthread_join(thread_, nullptr);
    started_ = false;
}
