// A program of this tree running in the background for a test (the sink, or
// the benchmark tool in its endless mode), with its standard output in a file.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

extern char** environ;

class BackgroundProgram {
public:
    explicit BackgroundProgram(const std::vector<std::string>& argv) {
        char out_tmpl[] = "/tmp/jotter_out.XXXXXX";
        char err_tmpl[] = "/tmp/jotter_err.XXXXXX";
        int fd = mkstemp(out_tmpl);
        int err = mkstemp(err_tmpl);
        if (fd < 0 || err < 0) return;
        out_path_ = out_tmpl;
        err_path_ = err_tmpl;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fd, 1);
        posix_spawn_file_actions_adddup2(&fa, err, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fd);
        close(err);
    }
    ~BackgroundProgram() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (!out_path_.empty()) unlink(out_path_.c_str());
        if (!err_path_.empty()) unlink(err_path_.c_str());
    }
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    bool started() const { return pid_ > 0; }
    std::string out() const {
        std::ifstream in(out_path_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool wait_for_output(const std::string& text, int timeout_ms = 5000) const {
        return testsupport::wait_until([&] { return out().find(text) != std::string::npos; }, timeout_ms);
    }
    // Exit status (or 128 + signal) once it has ended, -1 if it is still running after the timeout.
    int wait_exit(int timeout_ms = 10000) {
        int status = 0;
        bool ended = testsupport::wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout_ms);
        if (!ended) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    int stop() {
        if (pid_ > 0) kill(pid_, SIGTERM);
        return wait_exit();
    }

private:
    pid_t pid_ = -1;
    std::string out_path_;
    std::string err_path_;  // the log records the program writes to standard error
};

// The sink listening on `name`, ready for clients.
inline std::vector<std::string> sink_argv(const std::string& name, std::vector<std::string> more = {}) {
    std::vector<std::string> argv = {testsupport::program_path("jotter_sink"), "-s", name};
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
}
