/*
 * Runs a case's worker from its start to its join around the wait for a verdict, and finds an
 * input device by part of its name. The caller of get_sensor_name owns the descriptor it gets and
 * must close it.
 */
#include "shared.h"

#include <fcntl.h>
#include <linux/input.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/device_path.h"
#include "common/unique_fd.h"
#include "linecheck/log.h"
#include "toolkit/ui.h"

int run_worker_case(const worker_case& c) {
    // Cleared before the worker starts; later it could wipe a verdict already posted.
    ui_clear_verdict();
    *c.running = 1;
    pthread_t thread;
    const int rc = pthread_create(&thread, nullptr, c.body, nullptr);
    if (rc != 0) {
        errno = rc;
        LOGE("create thread failed" LC_ERR_FMT "\n", LC_ERR_ARGS);
    }
    if (c.settle_ms > 0) usleep(static_cast<useconds_t>(c.settle_ms) * 1000);
    const int ret = rc != 0 && c.worker_decides ? 2 : ui_handle_button(c.pass, c.middle, c.fail);
    *c.running = 0;
    // Joined before the resets below, so the worker cannot set either again.
    if (rc == 0) pthread_join(thread, nullptr);
    pass_blocked = 0;
    ui_clear_verdict();
    return ret;
}

int get_sensor_name(const char* pattern) {
    for (int n = 0; n <= 9; n++) {
        char path[32];
        snprintf(path, sizeof path, "/dev/input/event%d", n);
        struct stat st;
        if (stat(device_path(path), &st) != 0) return -1;
        unique_fd fd(open(device_path(path), O_RDONLY | O_CLOEXEC));
        if (!fd.ok()) {
            LOGE("open %s failed" LC_ERR_FMT "\n", path, LC_ERR_ARGS);
            continue;
        }
        char name[32] = "";
        const int len = ioctl(fd.get(), EVIOCGNAME(sizeof name), name);
        // Ends the text even if the name filled the whole buffer.
        name[sizeof name - 1] = '\0';
        if (len > 0 && strstr(name, pattern) != nullptr) {
            const int flags = fcntl(fd.get(), F_GETFL);
            // A failure is only logged: the descriptor is still handed over, in blocking mode.
            if (flags < 0 || fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0)
                LOGE("set %s non-blocking failed" LC_ERR_FMT "\n", path, LC_ERR_ARGS);
            LOGD("%s is %s\n", path, name);
            return fd.release();
        }
    }
    return -1;
}
