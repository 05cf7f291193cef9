// Owner of one file descriptor: closes it when it goes out of scope.
#pragma once

#include <unistd.h>

#include <utility>

// Can be moved but not copied, so two owners never close the same descriptor. A negative value
// means nothing is held.
class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    ~unique_fd() { reset(); }
    unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;

    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // The caller must close what it gets; this object now holds nothing.
    int release() { return std::exchange(fd_, -1); }
    // Don't pass the descriptor already held: it would be closed and then kept.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};
