// Test helpers shared by every area's tests.
#pragma once

#include <sys/types.h>

#include <memory>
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
    // Copies a built file (a module's library) to a device path, making its directories.
    void install(const std::string& device_path, const std::string& host_file) const;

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

// The build the phones of the tests run as their own ("armhf" when
// $DEVSIM_ARCH says so, as in the test command's armhf stage; else "host"),
// and a program of the phone of that build: the armhf preset's
// (build/armhf/bin beside this one, or $DEVSIM_ARMHF_BIN) or this tree's.
std::string phone_arch();
std::string phone_program_path(const std::string& name);
// Skips the test with `why` on a phone of the armhf build (what qemu-user lacks).
#define SKIP_ON_ARMHF_PHONE(why) \
    do {                                                                                \
        if (testsupport::phone_arch() == "armhf") GTEST_SKIP() << "armhf phone: " << (why); \
    } while (0)

// Runs argv[0] with the rest as arguments and the current environment plus
// `env` ("NAME=VALUE"); waits for it and collects its output.
ProcessResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                  const std::string& input = "");
// Runs the built program NAME (program_path) with `args`.
ProcessResult run_program(const std::string& name, const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {});

// A program running in the background for the length of a test; killed and
// reaped when the object goes. Descriptors in `keep_fds` are passed on open;
// its standard output and error go to `output` when that names a file.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
          const std::vector<int>& keep_fds = {}, const std::string& output = "");
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Waits up to `timeout_ms` for the exit: its status (128 + signal if killed), or -1.
    int wait_exit(int timeout_ms);
    // SIGTERM, and SIGKILL when it has not ended within `timeout_ms`; its status.
    int stop(int timeout_ms = 15000);
    // SIGKILL; its status.
    int kill();

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// Log records stored on the simulated phone (DEVICE_ROOT), in order; those of
// `tag`, and of `pid` unless it is 0.
std::vector<platform_host::LogRecord> stored_log(const std::string& tag, int pid = 0);
std::vector<std::string> stored_messages(const std::string& tag, int pid = 0);

// The log service (logsvc) of the tree at DEVICE_ROOT, as a booted phone runs
// it; nullptr (with the reason in *why) when it did not come up.
std::unique_ptr<Child> start_log_service(std::string* why);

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

// Real monotonic time in milliseconds, whatever DEVSIM_TIME_SCALE says.
inline long long real_ms();

// Polls `cond` every 10 ms of real time until it holds or `timeout_ms` of real
// time pass.
template <typename F>
bool wait_until(F cond, int timeout_ms = 15000);

}  // namespace testsupport

#include "testsupport/wait_until.inl"
