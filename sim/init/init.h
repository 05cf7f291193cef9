// The init of the simulated phone: starts the services of "/init.rc" with the
// sockets they ask for, keeps "init.svc.<name>" up to date, restarts services
// that exit unless they are one-shot, serves ctl.start / ctl.stop and
// sys.powerctl, and stops everything on SIGTERM.
#pragma once

namespace siminit {

// Where the running init leaves its process id.
inline constexpr const char* kInitPidFile = "/sim/init/pid";
// The phone's environment, which init and every program of the phone get.
inline constexpr const char* kEnvironRc = "/init.environ.rc";

// Sets the variables /init.environ.rc exports in this process's environment
// (a variable set already is kept: the caller's choice), for the programs it
// starts.
void export_phone_environment();

// Runs init in this process until it is told to stop; the exit status.
// `ready_fd` (if >= 0) gets one byte and is closed once the boot services
// were started.
int run_init(int ready_fd);

}  // namespace siminit
