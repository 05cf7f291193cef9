// The modem's AT command channels: the command exchange over the shared line
// buffer, the start-up sequence, the SIM pre-test and the SIM state query it
// shares with the SIM card case, and the reply field readers.
//
// Locks. modem_lock is held by the start-up sequence for its whole exchange
// and by the telephony test around its radio switch-on. at_lock is held by
// every single exchange (command, waits, reply lines), since all of them share
// one line buffer. The order is fixed: modem_lock, when taken, is taken
// before at_lock and never while at_lock is held; nothing else is locked
// inside at_lock.
//
// The channel descriptors and their count are atomics: the SIM pre-test reads
// them without the modem lock while the start-up thread may still be opening
// the channels. The count is published after the descriptors it covers.
#include "linecheck/modem.h"

#include <cutils/properties.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cctype>

#include "common/device_path.h"
#include "common/owners.h"
#include "linecheck/log.h"
#include "linecheck/result.h"
#include "modem_internal.h"

pthread_mutex_t modem_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<int> modem_channels[2] = {-1, -1};
std::atomic<int> modem_channel_count{0};
int (*at_select)(int, fd_set*, fd_set*, fd_set*, struct timeval*) = select;

namespace {

constexpr int kDefaultTimeout = 5;
constexpr int kSimCaseId = 15;
constexpr int kOpenLogEvery = 1000;  // tries of a missing channel node between two log lines (1 s)

pthread_mutex_t at_lock = PTHREAD_MUTEX_INITIALIZER;

// The shared line buffer: bytes [0, at_len) read so far, lines before at_pos
// already returned. at_skipping: the rest of a line too long for the buffer
// is being thrown away up to its line end. at_owner: the channel the bytes
// were read from; what one channel left over never answers another's command.
char at_buf[AT_LINE_BUFFER_SIZE + 1];
size_t at_len;
size_t at_pos;
bool at_skipping;
int at_owner = -1;

char modem_version[1024];
char cali_info[1024];
char cali_info1[1024];
char cali_info2[1024];
char imei1[128];
char imei2[128];
std::atomic<int> modem_init_done;

// Waits until fd is readable, at most timeout seconds each time; an
// interrupted wait starts again with the full time. 0 when readable. Logs
// under `name`, the exchange it waits for.
int wait_readable(const char* name, int fd, int timeout) {
    if (fd < 0 || fd >= FD_SETSIZE) {
        errno = EBADF;
        LOGE_AS(name, "mmitest select err " LC_ERR_FMT "\n", LC_ERR_ARGS);
        return -1;
    }
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        struct timeval tv = {timeout, 0};
        int r = at_select(fd + 1, &readable, nullptr, nullptr, &tv);
        if (r > 0) return 0;
        if (r == 0) {
            LOGE_AS(name, "mmitest select time out\n");
            return -1;
        }
        LOGE_AS(name, "mmitest select err " LC_ERR_FMT "\n", LC_ERR_ARGS);
        if (errno != EINTR && errno != EAGAIN) return -1;
    }
}

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

void skip_line_ends() {
    while (at_pos < at_len && is_line_end(at_buf[at_pos])) at_pos++;
}

// Where the line starting at at_pos ends, or null when it is not complete:
// a "> " prompt with nothing behind it, or the first "\r" or "\n".
char* find_line_end() {
    if (at_len - at_pos == 2 && at_buf[at_pos] == '>' && at_buf[at_pos + 1] == ' ') return at_buf + at_len;
    for (size_t i = at_pos; i < at_len; i++)
        if (is_line_end(at_buf[i])) return at_buf + i;
    return nullptr;
}

// Drops the rest of an over-long line that is in the buffer; true when its
// line end was found.
bool drop_skipped() {
    while (at_pos < at_len && !is_line_end(at_buf[at_pos])) at_pos++;
    if (at_pos == at_len) return false;
    at_skipping = false;
    return true;
}

// The exchange of modem_send_at (tel false) and tel_send_at (tel true); its
// log lines carry the caller's name.
int exchange(const char* name, int fd, const char* cmd, char* reply, int reply_size, int timeout, bool tel) {
    if (cmd == nullptr) {
        LOGE_AS(name, "mmitest no command\n");
        return -1;
    }
    mutex_guard hold(&at_lock);
    LOGD_AS(name, "[fd:%d] >>>> at_cmd: %s\n", fd, cmd);
    const int cmd_len = static_cast<int>(strlen(cmd));
    int ret = static_cast<int>(write(fd, cmd, static_cast<size_t>(cmd_len)));
    if (ret == cmd_len && write(fd, "\r", 1) != 1) ret = -1;
    if (ret != cmd_len) {
        if (tel)
            LOGE_AS(name, "mmitest write err, ret=%d, cmd_len=%d" LC_ERR_FMT "\n", ret, cmd_len, LC_ERR_ARGS);
        else
            LOGE_AS(name, "mmitest write err, ret=%d, cmd_len=%d\n" LC_ERR_FMT "\n", ret, cmd_len, LC_ERR_ARGS);
        return -1;
    }
    if (timeout < 1) timeout = kDefaultTimeout;
    if (wait_readable(name, fd, timeout) != 0) return -1;
    int collected = 0;
    for (;;) {
        char* line = at_read_line(fd, timeout, name);
        if (line == nullptr) return -1;
        LOGD_AS(name, "mmitest %s [fd:%d] <<<< at_rsp: %s\n", cmd, fd, line);
        if (strstr(line, "OK") != nullptr) return collected;
        if (strstr(line, "ERROR") != nullptr) return -1;
        if (reply == nullptr) continue;
        const int len = static_cast<int>(strlen(line));
        if (len > reply_size - collected) {
            if (tel)
                LOGE_AS(name, "mmitest recv too many word, (%d) > (%d)\n", collected + len, reply_size);
            else
                LOGE_AS(name, "mmitest  recv too many word, (%d) > (%d)\n\n", collected + len, reply_size);
            return -1;
        }
        memcpy(reply + collected, line, static_cast<size_t>(len));
        collected += len;
    }
}

// Sends cmd on channel 0 into buf (sized for the text and `room` more bytes)
// and terminates the reply; its length or -1.
int collect(const char* cmd, char* buf, size_t size, size_t room, int channel = 0) {
    int n = modem_send_at(modem_channels[channel], cmd, buf, static_cast<int>(size - 1 - room), 0);
    buf[n < 0 ? 0 : n] = '\0';
    return n;
}

int collect_cali(const char* cmd, char* buf, size_t size) {
    int n = collect(cmd, buf, size, 3);
    if (n >= 0) strcat(buf, "BIT");
    return n;
}

// Opens channel n, trying until its node opens; logs under `name`, the
// start-up sequence's.
void open_channel(const char* name, int n, const char* path) {
    for (long tries = 0;; tries++) {
        int fd = open(device_path(path), O_RDWR | O_CLOEXEC);
        if (fd >= 0 || tries % kOpenLogEvery == 0) LOGD_AS(name, "open %s = %d\n", path, fd);
        if (fd >= 0) {
            modem_channels[n] = fd;
            return;
        }
        usleep(1000);
    }
}

// Steps of the start-up sequence on the open channels, under modem_lock;
// true when all succeeded. Logs under `name`, the start-up sequence's.
bool start_up_sequence(const char* name, bool lte) {
    if (modem_send_at(modem_channels[0], "AT", nullptr, 0, 0) < 0) return false;
    if (modem_channel_count == 2 && modem_send_at(modem_channels[0], "AT+SMMSWAP=0", nullptr, 0, 0) < 0) return false;
    int n = collect("AT+CGMR", modem_version, sizeof modem_version, 0);
    if (n < 0) return false;
    LOGD_AS(name, "get modem version[%d]: %s\n", n, modem_version);
    if ((n = collect_cali("AT+SGMR=1,0,3,0", cali_info, sizeof cali_info)) < 0) return false;
    LOGD_AS(name, "get cali info[%d]: %s\n", n, cali_info);
    if ((n = collect_cali("AT+SGMR=1,0,3,1", cali_info1, sizeof cali_info1)) < 0) return false;
    LOGD_AS(name, "get cali info1[%d]: %s\n", n, cali_info1);
    if (lte) {
        if ((n = collect_cali("AT+SGMR=1,0,3,3", cali_info2, sizeof cali_info2)) < 0) return false;
        LOGD_AS(name, "get cali info2[%d]: %s\n", n, cali_info2);
    }
    if ((n = collect("AT+CGSN", imei1, sizeof imei1, 0)) < 0) return false;
    LOGD_AS(name, "get imei[%d]: %s\n", n, imei1);
    if (modem_channel_count == 2) {
        if ((n = collect("AT+CGSN", imei2, sizeof imei2, 0, 1)) < 0) return false;
        LOGD_AS(name, "get imei[%d]: %s\n", n, imei2);
    }
    return true;
}

}  // namespace

char* at_read_line(int fd, int timeout, const char* caller) {
    if (at_owner != fd) {
        if (at_pos < at_len) LOGD_AS(caller, "mmitest %zu bytes left by fd %d dropped\n", at_len - at_pos, at_owner);
        at_len = at_pos = 0;
        at_skipping = false;
        at_owner = fd;
    }
    if (at_pos >= at_len) at_len = at_pos = 0;
    for (;;) {
        if (at_skipping && !drop_skipped()) at_len = at_pos = 0;  // all of it belongs to the long line
        if (!at_skipping) {
            skip_line_ends();
            if (char* end = find_line_end()) {
                char* line = at_buf + at_pos;
                at_pos = static_cast<size_t>(end - at_buf) + (end < at_buf + at_len ? 1 : 0);
                *end = '\0';
                return line;
            }
        }
        if (at_pos > 0) {  // the partial line goes to the front
            memmove(at_buf, at_buf + at_pos, at_len - at_pos);
            at_len -= at_pos;
            at_pos = 0;
        }
        if (at_len == AT_LINE_BUFFER_SIZE) {
            LOGE_AS(caller, "mmitest reply line longer than %d bytes, discarded\n", AT_LINE_BUFFER_SIZE);
            at_len = 0;
            at_skipping = true;
        }
        if (wait_readable(caller, fd, timeout) != 0) return nullptr;
        ssize_t n;
        do {
            n = read(fd, at_buf + at_len, AT_LINE_BUFFER_SIZE - at_len);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            LOGE_AS(caller, "mmitest read %s " LC_ERR_FMT "\n", n == 0 ? "ended" : "failed", LC_ERR_ARGS);
            return nullptr;
        }
        at_len += static_cast<size_t>(n);
        at_buf[at_len] = '\0';
    }
}

int modem_send_at(int fd, const char* cmd, char* reply, int reply_size, int timeout) {
    if (fd < 0) {
        fd = modem_channels[0];
        if (fd < 0) {
            LOGE("mmitest modem channel 0 is not open, %s not sent\n", cmd ? cmd : "(null)");
            return -1;
        }
    }
    return exchange(__func__, fd, cmd, reply, reply_size, timeout, false);
}

int tel_send_at(int fd, const char* cmd, char* reply, int reply_size, int timeout) {
    return exchange(__func__, fd, cmd, reply, reply_size, timeout, true);
}

void* modem_init_func(void*) {
    char value[PROPERTY_VALUE_MAX];
    property_get("persist.modem.l.enable", value, "not_find");
    const bool lte = strcmp(value, "1") == 0;
    const char* count_name = lte ? "ro.modem.l.count" : "ro.modem.w.count";
    property_get(count_name, value, "");
    const int count = atoi(value);
    LOGD("mmitest get %s = %d\n", count_name, count);
    if (count != 1 && count != 2) {
        LOGE("mmitest %s = %d: no modem channels, no modem start-up\n", count_name, count);
        return nullptr;
    }
    const char* paths[2] = {lte ? "/dev/stty_lte1" : "/dev/stty_w1", lte ? "/dev/stty_lte4" : "/dev/stty_w4"};
    for (int n = 0; n < count; n++) open_channel(__func__, n, paths[n]);
    modem_channel_count = count;

    mutex_guard hold(&modem_lock);
    const bool ok = start_up_sequence(__func__, lte);
    if (ok && !lte) {
        for (int n = 0; n < count; n++)
            if (modem_send_at(modem_channels[n], "AT+SFUN=2", nullptr, 0, 10) < 0)
                LOGE("AT+SFUN=2 open sim card %d failed\n", n);
    }
    if (ok) modem_init_done = 1;
    LOGD("mmitest modem start-up %s\n", ok ? "done" : "stopped at a failed command");
    return nullptr;
}

const char* get_modem_version() { return modem_version; }
const char* get_cali_info() { return cali_info; }
const char* get_cali_info1() { return cali_info1; }
const char* get_cali_info2() { return cali_info2; }
const char* get_imei1() { return imei1; }
const char* get_imei2() { return imei2; }
int get_modem_init_done() { return modem_init_done; }

int at_skip_prefix(char** cursor) {
    char* colon = *cursor ? strchr(*cursor, ':') : nullptr;
    if (colon == nullptr) return -1;
    *cursor = colon + 1;
    return 0;
}

int at_next_int(char** cursor, int* value) {
    *value = 0;
    char* p = *cursor;
    if (p == nullptr) return -1;
    while (isspace(static_cast<unsigned char>(*p))) p++;
    if (*p == '\0') {
        *cursor = p;
        return -1;
    }
    char* field = p;
    char* next;
    if (*p == '"') {
        field = p + 1;
        char* quote = strchr(field, '"');
        char* after = quote ? quote : field + strlen(field);
        char* comma = strchr(after, ',');
        next = comma ? comma + 1 : after + strlen(after);
    } else {
        char* comma = strchr(p, ',');
        next = comma ? comma + 1 : p + strlen(p);
    }
    *cursor = next;
    char* end = nullptr;
    errno = 0;
    long v = strtol(field, &end, 10);
    if (end == field) return -1;
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    *value = static_cast<int>(v);
    return 0;
}

int get_modem_channel_count() { return modem_channel_count; }

int modem_sim_state(const char* caller, int n) {
    char reply[512 + 1];
    int state = -1;
    const int ret = n >= 0 && n < modem_channel_count ? modem_send_at(modem_channels[n], "AT+EUICC?", reply, 512, 0) : -1;
    if (ret >= 0) {
        reply[ret] = '\0';
        if (strstr(reply, "EUICC") != nullptr) {
            LOGD_AS(caller, "%s   line =%s\n", caller, reply);
            char* cursor = reply;
            if (at_skip_prefix(&cursor) != 0 || at_next_int(&cursor, &state) != 0) state = -1;
        }
    }
    LOGD_AS(caller, "mmitest get sim%d, state=%d\n", n, state);
    return state;
}

int test_sim_pretest() {
    int ready = 0;
    const int count = modem_channel_count;  // the channels below it are open
    for (int i = 0; i < count; i++)
        if (modem_sim_state(__func__, i) == 0) ready++;
    // No modem channel means no SIM was seen: not a pass.
    const int verdict = count > 0 && ready == count ? 1 : 2;
    set_case_result(kSimCaseId, verdict);
    return verdict;
}

void modem_reset() {
    mutex_guard hold(&at_lock);
    modem_channel_count = 0;
    for (std::atomic<int>& channel : modem_channels) {
        const int fd = channel.exchange(-1);
        if (fd >= 0) close(fd);
    }
    at_len = at_pos = 0;
    at_skipping = false;
    at_owner = -1;
    modem_init_done = 0;
    for (char* s : {modem_version, cali_info, cali_info1, cali_info2, imei1, imei2}) s[0] = '\0';
}
