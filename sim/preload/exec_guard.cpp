// Commands and mounts of the simulated phone's programs. Inside a phone tree
// every command a program starts (system, popen, the exec family,
// posix_spawn) is checked for phone paths that did not go through
// device_path() (shell_guard.h): such a call fails with EPERM and a log line
// instead of reaching the workstation. mount, umount and umount2 of nodes and
// directories under the device root go to the mount model; any other mount is
// refused the same way. Outside a phone tree every call goes to the C library
// or the kernel unchanged.
#include <dlfcn.h>
#include <limits.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "phone_root.h"
#include "shell_guard.h"
#include "sim/mount_model.h"

namespace {

using SystemFn = int (*)(const char*);
using PopenFn = FILE* (*)(const char*, const char*);
using ExecveFn = int (*)(const char*, char* const[], char* const[]);
using ExecvFn = int (*)(const char*, char* const[]);
using FexecveFn = int (*)(int, char* const[], char* const[]);
using SpawnFn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                        char* const[], char* const[]);

struct Real {
    SystemFn system;
    PopenFn popen;
    ExecveFn execve;
    ExecvFn execv;
    ExecvFn execvp;
    ExecveFn execvpe;
    FexecveFn fexecve;
    SpawnFn posix_spawn;
    SpawnFn posix_spawnp;
};
Real g_real;

template <typename F>
void next(F* fn, const char* name) {
    *fn = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Looked up once at load: dlsym must not run between fork and exec.
__attribute__((constructor)) void find_real_calls() {
    next(&g_real.system, "system");
    next(&g_real.popen, "popen");
    next(&g_real.execve, "execve");
    next(&g_real.execv, "execv");
    next(&g_real.execvp, "execvp");
    next(&g_real.execvpe, "execvpe");
    next(&g_real.fexecve, "fexecve");
    next(&g_real.posix_spawn, "posix_spawn");
    next(&g_real.posix_spawnp, "posix_spawnp");
}

int missing() {
    errno = ENOSYS;
    return -1;
}

// The phone's shell is the workstation's: the tree has none of its own.
const char* program_of(const char* file) {
    return simroot::phone_root() != nullptr && file != nullptr && strcmp(file, "/system/bin/sh") == 0 ? "/bin/sh"
                                                                                                         : file;
}

// The arguments of an execl-style call, up to the null one; false (E2BIG) when too many.
constexpr size_t kMaxListArgs = 1024;
bool collect(const char* first, va_list ap, char** argv, char*** envp) {
    size_t n = 0;
    for (const char* a = first; a != nullptr; a = va_arg(ap, const char*)) {
        if (n + 1 >= kMaxListArgs) {
            errno = E2BIG;
            return false;
        }
        argv[n++] = const_cast<char*>(a);
    }
    argv[n] = nullptr;
    if (envp != nullptr) *envp = va_arg(ap, char**);
    return true;
}

// A mount of anything not under the device root would be the workstation's.
int refuse_mount(const char* call, const char* source, const char* target) {
    char message[PATH_MAX * 2 + 128];
    snprintf(message, sizeof message, "refused %s of %s on %s: outside the device root %s", call,
             source ? source : "(none)", target ? target : "(none)", simroot::phone_root());
    simguard::log_refusal(message);
    errno = EPERM;
    return -1;
}

// The exec calls under the name the program called them by.
int checked_execve(const char* call, const char* file, char* const argv[], char* const envp[]) {
    file = program_of(file);
    if (!simguard::argv_allowed(call, file, argv)) return -1;
    return g_real.execve ? g_real.execve(file, argv, envp) : missing();
}

int checked_execv(const char* call, const char* file, char* const argv[]) {
    file = program_of(file);
    if (!simguard::argv_allowed(call, file, argv)) return -1;
    return g_real.execv ? g_real.execv(file, argv) : missing();
}

int checked_execvp(const char* call, const char* file, char* const argv[]) {
    file = program_of(file);
    if (!simguard::argv_allowed(call, file, argv)) return -1;
    return g_real.execvp ? g_real.execvp(file, argv) : missing();
}

}  // namespace

extern "C" {

int system(const char* command) {
    if (command != nullptr && !simguard::command_allowed("system", command)) return -1;
    return g_real.system ? g_real.system(command) : missing();
}

FILE* popen(const char* command, const char* mode) {
    if (!simguard::command_allowed("popen", command)) return nullptr;
    if (g_real.popen == nullptr) {
        errno = ENOSYS;
        return nullptr;
    }
    return g_real.popen(command, mode);
}

int execve(const char* file, char* const argv[], char* const envp[]) {
    return checked_execve("execve", file, argv, envp);
}

int execv(const char* file, char* const argv[]) { return checked_execv("execv", file, argv); }

int execvp(const char* file, char* const argv[]) { return checked_execvp("execvp", file, argv); }

int execvpe(const char* file, char* const argv[], char* const envp[]) {
    file = program_of(file);
    if (!simguard::argv_allowed("execvpe", file, argv)) return -1;
    return g_real.execvpe ? g_real.execvpe(file, argv, envp) : missing();
}

int fexecve(int fd, char* const argv[], char* const envp[]) {
    if (!simguard::argv_allowed("fexecve", nullptr, argv)) return -1;
    return g_real.fexecve ? g_real.fexecve(fd, argv, envp) : missing();
}

int execl(const char* file, const char* arg, ...) {
    char* argv[kMaxListArgs];
    va_list ap;
    va_start(ap, arg);
    const bool ok = collect(arg, ap, argv, nullptr);
    va_end(ap);
    return ok ? checked_execv("execl", file, argv) : -1;
}

int execlp(const char* file, const char* arg, ...) {
    char* argv[kMaxListArgs];
    va_list ap;
    va_start(ap, arg);
    const bool ok = collect(arg, ap, argv, nullptr);
    va_end(ap);
    return ok ? checked_execvp("execlp", file, argv) : -1;
}

int execle(const char* file, const char* arg, ...) {
    char* argv[kMaxListArgs];
    char** envp = nullptr;
    va_list ap;
    va_start(ap, arg);
    const bool ok = collect(arg, ap, argv, &envp);
    va_end(ap);
    return ok ? checked_execve("execle", file, argv, envp) : -1;
}

int posix_spawn(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
    file = program_of(file);
    if (!simguard::argv_allowed("posix_spawn", file, argv)) return EPERM;
    return g_real.posix_spawn ? g_real.posix_spawn(pid, file, actions, attr, argv, envp) : ENOSYS;
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
    file = program_of(file);
    if (!simguard::argv_allowed("posix_spawnp", file, argv)) return EPERM;
    return g_real.posix_spawnp ? g_real.posix_spawnp(pid, file, actions, attr, argv, envp) : ENOSYS;
}

int mount(const char* source, const char* target, const char* fstype, unsigned long flags, const void* data) {
    if (simroot::phone_root() == nullptr)
        return static_cast<int>(syscall(SYS_mount, source, target, fstype, flags, data));
    if (!simguard::under_root(target) || (source != nullptr && !simguard::under_root(source)))
        return refuse_mount("mount", source, target);
    return sim::mount_attach(source, target, fstype, flags, data);
}

int umount2(const char* target, int flags) {
    if (simroot::phone_root() == nullptr) return static_cast<int>(syscall(SYS_umount2, target, flags));
    if (!simguard::under_root(target)) return refuse_mount("umount", nullptr, target);
    return sim::mount_detach(target, flags);
}

int umount(const char* target) { return umount2(target, 0); }

}  // extern "C"
