// Test helpers shared by every area's tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform_host/host.h"

namespace testsupport {

// A fresh directory as DEVICE_ROOT for the life of the object; removed after.
class TempDeviceRoot {
public:
    TempDeviceRoot();
    ~TempDeviceRoot();
    TempDeviceRoot(const TempDeviceRoot&) = delete;
    TempDeviceRoot& operator=(const TempDeviceRoot&) = delete;

    const std::string& path() const { return path_; }
    // Host path of a device path ("/proc/cmdline" -> "<root>/proc/cmdline").
    std::string at(const std::string& device_path) const { return path_ + device_path; }
    // Writes a file at a device path, making its directories.
    void write(const std::string& device_path, const std::string& data) const;
    std::string read(const std::string& device_path) const;

private:
    std::string path_;
    std::string saved_root_;
    bool had_root_ = false;
};

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// A built program of this tree (bin/NAME).
std::string program_path(const std::string& name);

// Runs argv[0] with the rest as arguments and the current environment plus
// `env` ("NAME=VALUE"); waits for it and collects its output.
ProcessResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                  const std::string& input = "");

// Collects every log record written in this process while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<platform_host::LogRecord> records() const;
    // Messages of `tag`, in order.
    std::vector<std::string> messages(const std::string& tag) const;

private:
    static void hook(const platform_host::LogRecord& rec, void* ctx);
    mutable std::mutex mu_;
    std::vector<platform_host::LogRecord> records_;
};

// Moves this process into a network namespace of its own, so that fixed
// abstract socket names and netlink groups are private to the test. Needs
// root; returns false (and the test should skip) without it.
bool enter_private_netns(std::string* why);

// Polls `cond` every 10 ms until it holds or `timeout_ms` passes.
template <typename F>
bool wait_until(F cond, int timeout_ms = 5000);

}  // namespace testsupport

#include "testsupport/wait_until.inl"
