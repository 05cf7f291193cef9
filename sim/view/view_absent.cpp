// devsim view in a build without the HTTP server (the phone's cross build,
// whose devsim only runs the unit tests): it says so.
#include <android/log.h>

#include <cstdio>

#include "view.h"

int devsim::view_command(std::vector<std::string>&) {
    __android_log_print(ANDROID_LOG_ERROR, "devsim", "devsim view is not built in this build (no HTTP server library)");
    fprintf(stderr, "devsim: view is not built in this build (the workstation's host build has it)\n");
    return 1;
}
