// The guard that keeps the simulated phone's commands inside its tree.
//
// A program of the phone that runs a command (through the shell or by exec)
// names phone paths; on a workstation each must have gone through
// device_path(). The guard finds a phone path that did not: a path beginning
// with /sys, /dev, /data, /productinfo, /system, /vendor, /storage, /sdcard or
// /cache, or a written /proc path (an output redirection target, or under
// /proc/sys), wherever a path can start in the text (after a blank, a quote,
// '=', ':', a redirection, a separator or "$(" / "`"). The devices a shell uses
// for itself (/dev/null, /dev/zero, /dev/tty, /dev/std*, /dev/fd/*, ...) and
// paths under the device root pass. It does not parse the shell language: it
// errs on the side of refusing.
//
// Plain system calls only: this runs inside the phone's programs, also between
// fork and exec.
#pragma once

#include <stddef.h>

namespace simguard {

// The first phone path outside `root` in `text` (the root as given, "" for
// none), copied into `path` (cut to `len`); false when there is none.
bool find_phone_path(const char* text, const char* root, char* path, size_t len);

// Checks `text` against the device root as given and as resolved. When it holds
// a phone path, logs the refusal of `call` ("system", "execve", ...) naming the
// command, sets errno to EPERM and returns false.
bool command_allowed(const char* call, const char* text);

// The same for a program started with `argv` (argv[0] is its name and is not
// checked): every argument, joined into the command text of the log line.
bool argv_allowed(const char* call, const char* file, char* const argv[]);

// Whether `path` (existing or not) lies under the device root, resolved.
bool under_root(const char* path);

// Writes "shellguard: MESSAGE" to standard error and an error record of tag
// "shellguard" to the phone's log store.
void log_refusal(const char* message);

}  // namespace simguard
