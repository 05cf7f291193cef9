/*
 * Turns each step of a test into a devsim command line, a read of the tree's own files or a call
 * into the simulator's library within the test process. Commands pass through devsim(), which puts
 * the tree's root on the line, while programs inside the phone pass through in_phone_argv(). The
 * log checks build on one another: logged() polls count(), which searches a fresh log() each time.
 */
#include "testsupport/phone.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/device_path.h"
#include "common/owners.h"
#include "init.h"
#include "platform_host/host.h"
#include "sim/fb_model.h"
#include "store_only.h"

namespace testsupport {

void PhoneTest::SetUp() {
    std::string why;
    // The skip returns from here, so no tree is laid out and the test body does not run; TearDown
    // still does.
    if (options_.own_netns && !enter_private_netns(&why)) GTEST_SKIP() << why;
    if (!options_.init) return;
    const ProcessResult r = devsim({"init"});
    ASSERT_EQ(r.status, 0) << r.err;
}

void PhoneTest::TearDown() {
    // The init pid file is the sign of a booted phone, so a test that never booted one, or was
    // skipped, sends no shutdown.
    if (access(root.at(siminit::kInitPidFile).c_str(), F_OK) == 0) devsim({"shutdown"});
}

ProcessResult PhoneTest::devsim(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {program_path("devsim")};
    if (!args.empty()) {
        argv.push_back(args[0]);
        // For example, {"key", "114"} becomes "devsim key --root ROOT 114", and {"init",
        // "--modem", "w"} becomes "devsim init ROOT --modem w".
        if (args[0] != "init") argv.push_back("--root");
        argv.push_back(root.path());
        argv.insert(argv.end(), args.begin() + 1, args.end());
    }
    return run(argv);
}

void PhoneTest::act(const std::vector<std::string>& args) const {
    const ProcessResult r = devsim(args);
    // A failed ASSERT returns from act() only. The caller runs on unless it wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
}

std::vector<std::string> PhoneTest::in_phone_argv(const std::vector<std::string>& argv) const {
    std::vector<std::string> all = {program_path("devsim"), "run", "--root", root.path()};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
}

ProcessResult PhoneTest::in_phone(const std::vector<std::string>& argv, const std::vector<std::string>& env) const {
    return run(in_phone_argv(argv), env);
}

std::unique_ptr<Child> PhoneTest::start_in_phone(const std::vector<std::string>& argv,
                                                 const std::vector<std::string>& env,
                                                 const std::string& output) const {
    return std::make_unique<Child>(in_phone_argv(argv), env, std::vector<int>{}, output);
}

void PhoneTest::end_phone_processes() const { end_processes_of(root.path()); }

void end_processes_of(const std::string& root) {
    // Compared with whole entries, so a tree whose path merely begins with this one is left alone.
    const std::string mine = "DEVICE_ROOT=" + root;
    unique_dir proc(opendir("/proc"));
    if (!proc) return;
    while (const dirent* e = readdir(proc.get())) {
        // Entries of /proc that are not processes, such as "meminfo", give 0 here and are passed
        // over.
        const pid_t pid = static_cast<pid_t>(atoi(e->d_name));
        if (pid <= 0 || pid == getpid()) continue;
        // Entries in environ end in NUL, not newline. A process that has gone or may not be read
        // yields no entries.
        std::ifstream in(std::string("/proc/") + e->d_name + "/environ", std::ios::binary);
        for (std::string var; std::getline(in, var, '\0');)
            if (var == mine) {
                ::kill(pid, SIGKILL);
                break;
            }
    }
}

std::string PhoneTest::log() const {
    platform_host::sync_log();  // what a booted phone's log service still holds
    return root.read(platform_host::kLogStore);
}

size_t PhoneTest::count(const std::string& text) const {
    const std::string l = log();
    size_t n = 0;
    // The search resumes one character on, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) n++;
    return n;
}

bool PhoneTest::logged(const std::string& text, size_t n, int timeout_ms) const {
    return wait_until([&] { return count(text) >= n; }, timeout_ms);
}

void PhoneTest::key(int code) const { act({"key", std::to_string(code)}); }

void PhoneTest::touch(int x, int y) const { act({"touch", std::to_string(x), std::to_string(y)}); }

std::vector<simnodes::Write> PhoneTest::node_writes(const std::string& node) const {
    // The registry names the records file of each node: "<dev> <ino> <node> <records>".
    std::ifstream registry(root.at(simnodes::kRegistry));
    for (std::string line; std::getline(registry, line);) {
        std::istringstream fields(line);
        std::string dev, ino, name, records;
        // A node without a registry line gives the same empty list as one with no recorded writes.
        if (fields >> dev >> ino >> name >> records && name == node) return simnodes::history(records.c_str(), node);
    }
    return {};
}

sim::Picture PhoneTest::screen() const {
    sim::Picture p;
    std::string err;
    // Not fatal: on failure the test is marked failed and still gets the picture p as it stands.
    EXPECT_TRUE(sim::fb_visible_picture(&p, &err)) << err;
    return p;
}

std::vector<sim::Flip> PhoneTest::flips() const { return sim::fb_flips(); }

}  // namespace testsupport
