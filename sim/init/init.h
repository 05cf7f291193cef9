// The init of the simulated phone: starts the services of "/init.rc" with the
// sockets they ask for, keeps "init.svc.<name>" up to date, restarts services
// that exit unless they are one-shot, serves ctl.start / ctl.stop and
// sys.powerctl, and stops everything on SIGTERM.
#pragma once

namespace siminit {

// Where the running init leaves its process id.
inline constexpr const char* kInitPidFile = "/sim/init/pid";

// Runs init in this process until it is told to stop; the exit status.
// `ready_fd` (if >= 0) gets one byte and is closed once the boot services
// were started.
int run_init(int ready_fd);

}  // namespace siminit
