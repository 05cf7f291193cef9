/*
 * Gives tests a private device tree, ways to run programs against it and ways to read what was
 * logged. TempDeviceRoot publishes its directory through the DEVICE_ROOT variable, which started
 * programs inherit and the log readers here look up, so it must exist before either is used. run()
 * and Child both prepare their arguments with Exec; run() collects the output to the end, while
 * Child leaves the program running and remembers its status once reaped. LogCapture instead sees
 * the records of this process itself, through the log hook.
 */
#include "testsupport/testsupport.h"

#include "common/device_path.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;

TempDeviceRoot::TempDeviceRoot() {
    // The earlier value is put back by the destructor, so nested roots must end in the reverse
    // order of their making.
    if (const char* old = getenv("DEVICE_ROOT")) {
        had_root_ = true;
        saved_root_ = old;
    }
    std::string tmpl = (fs::temp_directory_path() / "devroot.XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl then holds the real path.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    setenv("DEVICE_ROOT", path_.c_str(), 1);
}

TempDeviceRoot::~TempDeviceRoot() {
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (had_root_)
        setenv("DEVICE_ROOT", saved_root_.c_str(), 1);
    else
        unsetenv("DEVICE_ROOT");
}

void TempDeviceRoot::write(const std::string& device_path, const std::string& data) const {
    fs::path p = at(device_path);
    fs::create_directories(p.parent_path());
    // Replaces any earlier content. The temporary stream closes at the end of the statement, so a
    // program started next finds the data in the file.
    std::ofstream(p, std::ios::binary) << data;
}

void TempDeviceRoot::install(const std::string& device_path, const std::string& host_file) const {
    fs::path p = at(device_path);
    fs::create_directories(p.parent_path());
    fs::copy_file(host_file, p, fs::copy_options::overwrite_existing);
}

// A file that is missing or cannot be opened reads as an empty string.
std::string TempDeviceRoot::read(const std::string& device_path) const {
    std::ifstream in(at(device_path), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

namespace {

// argv and environment (this process's, with `env` "NAME=VALUE" replacing or
// adding entries) in the form exec takes them.
struct Exec {
    // The pointer lists point into the strings held here, so they are filled only once both string
    // lists are complete, and the object must outlive the exec or spawn call that uses them.
    Exec(const std::vector<std::string>& args, const std::vector<std::string>& env) : strings(args) {
        for (char** e = environ; *e; e++) envs.emplace_back(*e);
        for (const std::string& add : env) {
            // The key keeps its "=", so "PATH=/x" replaces PATH but not PATH_INFO. Each entry
            // needs an "=": an empty key would match every variable.
            std::string key = add.substr(0, add.find('=') + 1);
            std::erase_if(envs, [&](const std::string& s) { return s.rfind(key, 0) == 0; });
            envs.push_back(add);
        }
        for (std::string& a : strings) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    std::vector<std::string> strings, envs;
    std::vector<char*> argv, envp;
};

}  // namespace

std::string program_path(const std::string& name) { return std::string(FT_BIN_DIR) + "/" + name; }

std::string phone_arch() {
    const char* arch = getenv("DEVSIM_ARCH");
    return arch != nullptr && std::string(arch) == "armhf" ? "armhf" : "host";
}

std::string phone_program_path(const std::string& name) {
    if (phone_arch() != "armhf") return program_path(name);
    const char* bin = getenv("DEVSIM_ARMHF_BIN");
    // A variable that is set but empty counts as unset.
    return (bin != nullptr && *bin != '\0' ? std::string(bin) : std::string(FT_BIN_DIR) + "/../../armhf/bin") + "/" + name;
}

ProcessResult run_program(const std::string& name, const std::vector<std::string>& args,
                          const std::vector<std::string>& env) {
    std::vector<std::string> argv{program_path(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, env);
}

ProcessResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& input) {
    ProcessResult res;
    int in[2], out[2], err[2];
    // Close-on-exec keeps the spare pipe ends out of the child; the copies made by dup2 below lose
    // the flag and stay open. If a pipe cannot be made, the result keeps its status of -1.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return res;

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);

    Exec ex(argv, env);
    char** cargv = ex.argv.data();
    char** cenv = ex.envp.data();

    pid_t pid;
    // argv[0] must be a path, as PATH is not searched. The error comes back as the return value,
    // not in errno.
    int rc = posix_spawn(&pid, cargv[0], &fa, nullptr, cargv, cenv);
    posix_spawn_file_actions_destroy(&fa);
    // The child's ends must be closed here, or the reads below would never see end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        res.err = std::string("spawn failed: ") + strerror(rc);
        return res;
    }
    // If the child stops reading its input, the write then fails with an error instead of killing
    // the test. The setting holds for the whole process from here on.
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    // With nothing to send, closing at once lets a child that reads its input see end of file.
    if (input.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    // poll passes over negative descriptors, so setting an entry to -1 retires it without moving
    // the others.
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    int open_outputs = 2;
    // Ends when both outputs reach end of file, not when the child exits: a background process
    // that inherited them keeps run() waiting.
    while (open_outputs > 0) {
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? res.out : res.err).append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_outputs--;
            }
        }
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(fds[2].fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // A failed write means that the input can no longer be delivered, so the rest is
            // dropped. Closing after the last byte gives the child its end of file.
            if (n <= 0 || written == input.size()) {
                close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
    }
    if (fds[2].fd >= 0) close(fds[2].fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit with 3 gives 3; death by SIGKILL (9) gives 137.
    res.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return res;
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::vector<int>& keep_fds, const std::string& output) {
    // Built before the fork, since in a process with threads the child may only make
    // async-signal-safe calls until it execs, which excludes allocating memory.
    Exec ex(argv, env);
    char** cargv = ex.argv.data();
    char** cenv = ex.envp.data();

    pid_ = fork();
    if (pid_ == 0) {
        // Clears close-on-exec in the child alone; the parent's descriptors keep their flags.
        for (int fd : keep_fds) fcntl(fd, F_SETFD, 0);
        if (!output.empty()) {
            // Appending lets several programs, or one started again, share a file. If it cannot be
            // opened, the child keeps the parent's output.
            int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
        }
        execve(cargv[0], cargv, cenv);
        // Reached only when execve fails. The constructor does not report this: it shows up later
        // as status 127. _exit keeps the child from running the parent's exit handlers and
        // flushing its copied stdio buffers.
        _exit(127);
    }
}

Child::~Child() { kill(); }

// Not a mere query: a program found to have ended is reaped here and its status kept.
bool Child::running() { return wait_exit(0) < 0; }

int Child::stop(int timeout_ms) {
    if (status_ < 0 && pid_ > 0) ::kill(pid_, SIGTERM);
    return wait_exit(timeout_ms) >= 0 ? status_ : kill();
}

int Child::kill() {
    // Once reaped, the pid may belong to another process and must not be signalled. A failed fork
    // leaves -1, which ::kill would take as every process it may signal.
    if (status_ >= 0 || pid_ <= 0) return status_;
    ::kill(pid_, SIGKILL);
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
}

int Child::wait_exit(int timeout_ms) {
    if (status_ >= 0 || pid_ <= 0) return status_;
    wait_until(
        [&] {
            int st;
            // With WNOHANG the result is 0 while the program still runs, so polling goes on.
            if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return true;
        },
        timeout_ms);
    return status_;
}

std::vector<platform_host::LogRecord> stored_log(const std::string& tag, int pid) {
    std::vector<platform_host::LogRecord> out;
    const char* root = getenv("DEVICE_ROOT");
    if (root == nullptr) return out;
    platform_host::sync_log();  // what a booted phone's log service still holds
    std::ifstream in(std::string(root) + platform_host::kLogStore);
    std::string line;
    while (std::getline(in, line)) {
        platform_host::LogRecord rec;
        // Lines that do not parse as a record are passed over.
        if (platform_host::parse_log_record(line, &rec) && rec.tag == tag && (pid == 0 || rec.pid == pid))
            out.push_back(rec);
    }
    return out;
}

std::vector<std::string> stored_messages(const std::string& tag, int pid) {
    std::vector<std::string> out;
    for (const auto& r : stored_log(tag, pid)) out.push_back(r.msg);
    return out;
}

std::unique_ptr<Child> start_log_service(std::string* why) {
    const std::string sock = std::string(device_path(platform_host::kLogSocket).c_str());
    fs::create_directories(fs::path(sock).parent_path());
    fs::create_directories(fs::path(std::string(device_path(platform_host::kLogStore).c_str())).parent_path());
    unlink(sock.c_str());  // a stale one refuses: a sync would not wait for the new service
    // The service finds its tree through the DEVICE_ROOT it inherits, so that must be set by now.
    auto svc = std::make_unique<Child>(std::vector<std::string>{program_path("logsvc")});
    // Up once its socket is bound and it answers a sync request.
    const bool up = wait_until([&] {
        struct stat st;
        // The socket file is looked for first, so no sync is tried before the service has made it.
        return stat(sock.c_str(), &st) == 0 && platform_host::sync_log(1000);
    }, 10000);
    // A service that has ended since answering counts as failed. On failure, svc kills and reaps
    // what was started as it goes out of scope.
    if (up && svc->running()) return svc;
    *why = "the log service did not come up at " + sock;
    return nullptr;
}

LogCapture::LogCapture() { platform_host::set_log_hook(&LogCapture::hook, this); }
// Clears the hook rather than restoring an earlier one, so captures must not overlap.
LogCapture::~LogCapture() { platform_host::set_log_hook(nullptr, nullptr); }

void LogCapture::hook(const platform_host::LogRecord& rec, void* ctx) {
    auto* self = static_cast<LogCapture*>(ctx);
    // Records may be logged from other threads while a test reads them, so every access to
    // records_ holds the lock.
    std::lock_guard<std::mutex> lock(self->mu_);
    self->records_.push_back(rec);
}

std::vector<platform_host::LogRecord> LogCapture::records() const {
    std::lock_guard<std::mutex> lock(mu_);
    return records_;
}

std::vector<std::string> LogCapture::messages(const std::string& tag) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (const auto& r : records_)
        if (r.tag == tag) out.push_back(r.msg);
    return out;
}

bool enter_private_netns(std::string* why) {
    // unshare moves the calling thread, and threads and programs it starts later follow, so call
    // this before starting any. Nothing here moves back: later tests in the same process stay in
    // the new namespace.
    if (unshare(CLONE_NEWNET) == 0) return true;
    *why = std::string("needs its own network namespace (root): unshare(CLONE_NEWNET): ") + strerror(errno);
    return false;
}

}  // namespace testsupport
