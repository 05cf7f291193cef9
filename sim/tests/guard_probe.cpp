// A program of the phone that starts commands and mounts as the product code
// does, with whatever paths it is given:
//
//   sim_guard_probe system|popen TEXT
//   sim_guard_probe CALL PROGRAM [ARG [ARG]]
//       CALL: execv, execve, execvp, execvpe, execl, execlp, execle, fexecve,
//       posix_spawn or posix_spawnp
//   sim_guard_probe mount SOURCE TARGET TYPE
//   sim_guard_probe umount TARGET
//
// It prints "CALL: RESULT" ("-1 Operation not permitted"); a successful exec
// prints whatever the program started prints.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int report(const char* call, int rc, int err) {
    if (rc == 0) {
        printf("%s: 0\n", call);
        return 0;
    }
    printf("%s: %d %s\n", call, rc, strerror(err));
    return 1;
}

int exec_with(const std::string& call, char* program, char* arg, char* arg2) {
    char* argv[] = {program, arg, arg2, nullptr};
    char* const envp[] = {nullptr};
    int rc = -1;
    if (call == "execv") rc = execv(program, argv);
    if (call == "execve") rc = execve(program, argv, envp);
    if (call == "execvp") rc = execvp(program, argv);
    if (call == "execvpe") rc = execvpe(program, argv, envp);
    if (call == "execl") rc = execl(program, program, arg, arg2, static_cast<char*>(nullptr));
    if (call == "execlp") rc = execlp(program, program, arg, arg2, static_cast<char*>(nullptr));
    if (call == "execle") rc = execle(program, program, arg, arg2, static_cast<char*>(nullptr), envp);
    if (call == "fexecve") {
        const int fd = open(program, O_RDONLY | O_CLOEXEC);
        rc = fd < 0 ? -1 : fexecve(fd, argv, envp);
    }
    return report(call.c_str(), rc, errno);
}

int spawn_with(const std::string& call, char* program, char* arg, char* arg2) {
    char* argv[] = {program, arg, arg2, nullptr};
    char* const envp[] = {nullptr};
    pid_t pid = -1;
    const int rc = call == "posix_spawn" ? posix_spawn(&pid, program, nullptr, nullptr, argv, envp)
                                         : posix_spawnp(&pid, program, nullptr, nullptr, argv, envp);
    if (rc == 0) waitpid(pid, nullptr, 0);
    return report(call.c_str(), rc, rc);
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);  // printed before any exec replaces the process
    if (argc < 3) return 2;
    const std::string call = argv[1];
    if (call == "system") {
        const int rc = system(argv[2]);
        return report("system", rc == -1 ? -1 : WEXITSTATUS(rc), errno);
    }
    if (call == "popen") {
        FILE* f = popen(argv[2], "r");
        if (f == nullptr) return report("popen", -1, errno);
        char buf[256];
        std::string out;
        while (fgets(buf, sizeof buf, f)) out += buf;
        const int rc = pclose(f);
        printf("popen: %s", out.c_str());
        return rc == 0 ? 0 : 1;
    }
    if (call == "mount" && argc == 5) {
        const int rc = mount(argv[2], argv[3], argv[4], 0, nullptr);
        return report("mount", rc, errno);
    }
    if (call == "umount") {
        const int rc = umount(argv[2]);
        return report("umount", rc, errno);
    }
    char* arg = argc > 3 ? argv[3] : nullptr;
    char* arg2 = argc > 4 ? argv[4] : nullptr;
    if (call == "posix_spawn" || call == "posix_spawnp") return spawn_with(call, argv[2], arg, arg2);
    return exec_with(call, argv[2], arg, arg2);
}
