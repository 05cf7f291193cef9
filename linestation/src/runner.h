// A station's run: the plan on every phone at once, one thread and one
// connection at a time per phone, progress shown as it goes, every step stored.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "plan.h"
#include "store.h"

namespace linestation {

struct Phone {
    std::string label;   // how the station names it (the root's or socket's file name, or NAME=)
    std::string socket;  // the engineering service's PC socket
};

// "NAME=PATH" or "PATH" (a phone's root directory or its PC socket).
Phone phone_from_arg(const std::string& arg);

struct PhoneResult {
    std::string label, serial;
    std::string status;  // "passed", "failed", "incomplete", "unreachable"
    int passed = 0, failed = 0;
    std::string first_failure;  // the step and why
    int64_t elapsed_ms = 0;
    int64_t run_id = -1;
};

struct StationRun {
    const Plan* plan = nullptr;
    std::vector<Phone> phones;
    std::string station, session;
    Store* store = nullptr;
    FILE* out = stdout;
    bool live = false;  // redraw one line per phone (a terminal); else plain lines as steps end
};

// Runs the plan on every phone; one result per phone, in order. 0 when every
// phone passed, 1 otherwise.
int run_station(const StationRun& run, std::vector<PhoneResult>* results);

// The summary table of a run.
void print_summary(FILE* out, const std::vector<PhoneResult>& results);

int64_t wall_ms();

}  // namespace linestation
