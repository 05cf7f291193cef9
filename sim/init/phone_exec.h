// Starting a program of the phone, whichever build it is: an executable of
// the phone's 32-bit ARM build runs under qemu-arm-static (the workstation
// has no binfmt entry for it), any other one is executed as it is.
#pragma once

namespace siminit {

// Whether `path` is an ELF executable for 32-bit ARM.
bool is_arm_executable(const char* path);

// execv of `path` with `argv`, through qemu-arm-static (its argv[0] kept)
// for an ARM executable. Returns only on failure, with errno set.
int exec_phone_program(const char* path, char* const argv[]);

}  // namespace siminit
