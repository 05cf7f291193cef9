// Owners of the C library's handles, beside unique_fd: each closes what it
// holds when it goes out of scope.
#pragma once

#include <dirent.h>
#include <pthread.h>

#include <cstdio>
#include <memory>

struct dir_closer {
    void operator()(DIR* d) const { closedir(d); }
};
using unique_dir = std::unique_ptr<DIR, dir_closer>;

struct file_closer {
    void operator()(FILE* f) const { fclose(f); }
};
using unique_file = std::unique_ptr<FILE, file_closer>;

// Holds a pthread mutex for its scope.
class mutex_guard {
public:
    explicit mutex_guard(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
    ~mutex_guard() { pthread_mutex_unlock(m_); }
    mutex_guard(const mutex_guard&) = delete;
    mutex_guard& operator=(const mutex_guard&) = delete;

private:
    pthread_mutex_t* m_;
};
