#include "common/thread.h"

#include <pthread.h>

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

int joined_thread::start(void* (*body)(void*), void* arg) {
    join();
    const int rc = pthread_create(&thread_, nullptr, body, arg);
    started_ = rc == 0;
    return rc;
}

void joined_thread::join() {
    if (started_) pthread_join(thread_, nullptr);
    started_ = false;
}
