#include "phone_exec.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/unique_fd.h"

namespace siminit {

namespace {
constexpr const char* kQemuArm = "qemu-arm-static";
}

bool is_arm_executable(const char* path) {
    unique_fd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return false;
    Elf32_Ehdr h;
    if (read(fd.get(), &h, sizeof h) != static_cast<ssize_t>(sizeof h)) return false;
    return memcmp(h.e_ident, ELFMAG, SELFMAG) == 0 && h.e_ident[EI_CLASS] == ELFCLASS32 && h.e_machine == EM_ARM;
}

int exec_phone_program(const char* path, char* const argv[]) {
#if !defined(__arm__)
    if (is_arm_executable(path)) {
        // qemu-arm-static -0 ARGV0 PATH ARGS...: the guest sees its own argv[0];
        // qemu gives the guest its environment (LD_PRELOAD included) as it is.
        std::vector<char*> q = {const_cast<char*>(kQemuArm), const_cast<char*>("-0"), argv[0], const_cast<char*>(path)};
        for (int i = 1; argv[i] != nullptr; i++) q.push_back(argv[i]);
        q.push_back(nullptr);
        execvp(kQemuArm, q.data());
        return -1;
    }
#endif
    return execv(path, argv);
}

}  // namespace siminit
