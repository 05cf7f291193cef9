// The command line of a simulator tool: "[--root DIR] COMMAND ARGS...".
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "common/device_path.h"

namespace sim {

// Takes "--root DIR" (it sets DEVICE_ROOT) and leaves the command and its
// arguments in *args. -1 to go on; otherwise the exit status: usage shown, or
// no device root known.
inline int tool_args(int argc, char** argv, const char* tool, void (*usage)(), std::vector<std::string>* args) {
    args->assign(argv + 1, argv + argc);
    if (args->size() >= 2 && (*args)[0] == "--root") {
        setenv("DEVICE_ROOT", (*args)[1].c_str(), 1);
        args->erase(args->begin(), args->begin() + 2);
    }
    if (args->empty() || (*args)[0] == "-h" || (*args)[0] == "--help") {
        usage();
        return args->empty() ? 2 : 0;
    }
    if (device_root()[0] == '\0') {
        fprintf(stderr, "%s: no device root: give --root DIR or set DEVICE_ROOT\n", tool);
        return 1;
    }
    return -1;
}

}  // namespace sim
