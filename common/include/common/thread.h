// Threads the program never joins, and threads their owner waits for.
#pragma once

#include <pthread.h>

// Starts `body(arg)` on a detached thread. 0, or the error number
// pthread_create gave (the caller logs it).
int start_detached(void* (*body)(void*), void* arg);

// Starts `fn(arg)` on a detached thread named `name` (`fallback` when it is
// null; cut to the kernel's 15 characters), as a hardware module's
// create-thread callout asks. 0 with *thread set, or the error number
// pthread_create gave (the caller logs it).
int start_named_detached(const char* name, const char* fallback, void (*fn)(void*), void* arg, pthread_t* thread);

// A thread its owner waits for: join() (or the owner's end) waits until the
// body has returned; a thread that did not start is not waited for.
class joined_thread {
public:
    joined_thread() = default;
    ~joined_thread() { join(); }
    joined_thread(const joined_thread&) = delete;
    joined_thread& operator=(const joined_thread&) = delete;

    // Starts `body(arg)`: 0, or the error number pthread_create gave (the
    // caller logs it). A thread still held is waited for first.
    int start(void* (*body)(void*), void* arg);
    void join();

private:
    pthread_t thread_{};
    bool started_ = false;
};
