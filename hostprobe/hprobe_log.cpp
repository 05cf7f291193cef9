#include "hprobe_log.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "common/device_path.h"
#include "common/owners.h"

std::atomic<int> hprobe_log_enabled{0};

namespace {

const char kTag[] = "HProbe";
const long kMaxLogFile = 0x80000;  // 512 KiB
pthread_mutex_t g_file_lock = PTHREAD_MUTEX_INITIALIZER;  // the file and its messages, one at a time
FILE* g_log_file = nullptr;

// Empties the open file when it outgrew 512 KiB.
void keep_size_rule() {
    struct stat st;
    if (fstat(fileno(g_log_file), &st) == 0 && st.st_size > kMaxLogFile) {
        fclose(g_log_file);
        g_log_file = fopen(device_path("/data/hprobe.log"), "w");
    }
}

void open_locked() {
    if (g_log_file != nullptr) return;
    g_log_file = fopen(device_path("/data/hprobe.log"), "a");
    if (g_log_file != nullptr) keep_size_rule();
}

}  // namespace

void dbgMsg2FileOpen() {
    mutex_guard g(&g_file_lock);
    open_locked();
}

void dbgMsg2FileClose() {
    mutex_guard g(&g_file_lock);
    if (g_log_file != nullptr) fclose(g_log_file);
    g_log_file = nullptr;
}

void hprobe_log(int prio, char letter, const char* fmt, ...) {
    char msg[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, 4091, fmt, ap);  // at most 4090 characters
    va_end(ap);
    __android_log_write(prio, kTag, msg);

    if (!hprobe_log_enabled) return;
    mutex_guard g(&g_file_lock);
    // The size rule holds while the daemon runs, not only at the open: a
    // file that outgrew it is emptied before the next message.
    if (g_log_file != nullptr)
        keep_size_rule();
    else
        open_locked();
    if (g_log_file == nullptr) return;  // no file: this message goes to the Android log only
    size_t len = strlen(msg);
    bool has_end = len > 0 && (msg[len - 1] == '\n' || msg[len - 1] == '\r');
    if (letter != 0) fprintf(g_log_file, "%c ", letter);
    fprintf(g_log_file, "%s%s", msg, has_end ? "" : "\n");
    fflush(g_log_file);
}
