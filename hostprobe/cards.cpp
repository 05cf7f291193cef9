// The SIM check over a modem channel and the memory card's lookup in /sys.
#include "cards.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "common/device_path.h"
#include "common/io.h"
#include "common/owners.h"
#include "common/unique_fd.h"
#include "hp_clock.h"
#include "hprobe_log.h"

namespace {

// ---------------------------------------------------------------- SIM

struct Channel {
    // The channel number is appended to it: with 13 the first entry gives "/dev/CHNPTYW13".
    const char* prefix;
    const char* kind;  // as the open failure names it
};
// The order is the order of the attempts in open_channel; the first that opens is used and the
// rest are not touched.
const Channel kChannels[] = {
    {"/dev/CHNPTYW", "w"}, {"/dev/CHNPTYT", "t"}, {"/dev/CHNPTYTL", "tl"}, {"/dev/CHNPTYLF", "lf"}, {"/dev/CHNPTYL", "l"},
};

const char kEuiccQuery[] = "AT+EUICC?\r\n";
// One less than simCheck's reply buffer, so the terminator has room even when the reply fills it.
constexpr size_t kReplyMax = 63;

// The first channel of number n that opens read-write; the last failure's
// negative descriptor when none does.
unique_fd open_channel(int n, int* failure) {
    for (const Channel& c : kChannels) {
        char name[32];
        snprintf(name, sizeof name, "%s%d", c.prefix, n);
        // O_NOCTTY keeps a terminal device from becoming the daemon's controlling terminal.
        unique_fd fd(open(device_path(name), O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (fd.ok()) return fd;
        *failure = fd.get();
        HP_LOGE("%s(): open %s %s fail: %s", __func__, c.kind, name, strerror(errno));
    }
    return unique_fd();
}

// Searches all the text so far, not just the latest piece, so an "OK" split over two reads is
// still recognised.
bool reply_complete(const char* reply) { return strstr(reply, "OK") != nullptr || strstr(reply, "ERROR") != nullptr; }

// Reads the reply into `reply` (kReplyMax + 1 bytes) until it is complete,
// full, or the bound passed: 0, or the check's failure code.
int read_reply(int fd, char* reply) {
    // Fixed once for the whole reply, so pieces that trickle in or interrupted polls do not extend
    // it: after a piece at 300 ms the next poll waits at most 700 ms.
    const long long deadline = hp_now_ms() + kSimReplyMs;
    size_t got = 0;
    reply[0] = '\0';
    // A full buffer also ends the loop, with result 0, and judge_reply works on the 63 bytes it
    // has.
    while (got < kReplyMax && !reply_complete(reply)) {
        const long long left = deadline - hp_now_ms();
        pollfd p{fd, POLLIN, 0};
        // Once the time is used up poll must not be called, as a negative timeout would make it
        // wait without limit; 0 stands for a timeout.
        const int r = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
        if (r < 0) {
            if (errno == EINTR) continue;
            HP_LOGE("%s(): poll() error: %s", __func__, strerror(errno));
            return r;
        }
        if (r == 0) {
            HP_LOGE("%s(): poll() timeout: %d ms", __func__, kSimReplyMs);
            // What came so far is judged; nothing at all is no reply.
            return got > 0 ? 0 : -1;
        }
        // Tested before the read, so a hang-up gives -2 even if bytes came with it.
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            HP_LOGE("%s(): poll() returned  success (%d), but with an unexpected revents bitmask: %#x", __func__, r,
                    p.revents);
            return -2;
        }
        const ssize_t n = read(fd, reply + got, kReplyMax - got);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            HP_LOGE("%s(): read fail: %s", __func__, n < 0 ? strerror(errno) : "end of file");
            return -3;
        }
        // Terminated after each piece, because reply_complete searches the buffer as a string
        // before the next read.
        got += static_cast<size_t>(n);
        reply[got] = '\0';
    }
    HP_LOGD("%s(): read OK: %s", __func__, reply);
    return 0;
}

int judge_reply(const char* reply) {
    // For "+EUICC: 1" the search stops behind "EUICC", the loop skips ": " and the 1 gives 0. An
    // echoed "AT+EUICC?" in front does no harm, since it has no digit and the loop runs on to the
    // answer's. A 2, or no digit at all, gives -4.
    const char* at = strstr(reply, "EUICC");
    if (at == nullptr) return -5;
    at += strlen("EUICC");
    while (*at != '\0' && (*at < '0' || *at > '9')) at++;
    HP_LOGD("%s(): %s", __func__, at);
    return *at == '0' || *at == '1' ? 0 : -4;
}

// ---------------------------------------------------------------- T-card

// The first entry of directory `dir` (a device path) whose name passes
// `match` with `text`; false when none does or the directory does not open.
bool find_entry(const std::string& dir, bool (*match)(const char* name, const char* text), const char* text,
                std::string* name) {
    unique_dir d(opendir(device_path(dir.c_str())));
    if (!d) {
        HP_LOGE("%s(): %s open fail", __func__, dir.c_str());
        return false;
    }
    while (const dirent* e = readdir(d.get())) {
        // Skips "." and ".." along with hidden names. What remains comes in the directory's own
        // order, so with several matches the first one read wins.
        if (e->d_name[0] == '.') continue;
        if (match(e->d_name, text)) {
            *name = e->d_name;
            return true;
        }
    }
    return false;
}

bool starts_with(const char* name, const char* text) { return strncmp(name, text, strlen(text)) == 0; }
bool contains(const char* name, const char* text) { return strstr(name, text) != nullptr; }

// The host name is cut to this length before it is used both as a directory and as the text to
// find the card by; "mmc1" is far below it.
constexpr size_t kHostNameMax = 15;

}  // namespace

int simCheck(int n) {
    HP_ENTER();
    int failure = -1;
    unique_fd fd = open_channel(n, &failure);
    if (!fd.ok()) {
        HP_EXIT();
        return failure;
    }
    int ret;
    char reply[kReplyMax + 1];
    // The query must be written in full before the reply is awaited. Each later step runs only if
    // the one before succeeded, so judge_reply gets only a terminated reply.
    if (!write_all(fd.get(), kEuiccQuery, strlen(kEuiccQuery))) {
        HP_LOGE("%s(): write fail: %s", __func__, strerror(errno));
        ret = -1;
    } else if ((ret = read_reply(fd.get(), reply)) == 0) {
        ret = judge_reply(reply);
    }
    fd.reset();
    HP_LOGD("%s(): simCheck: ret = %d", __func__, ret);
    HP_EXIT();
    return ret;
}

int tcard_get_dev_path(char* path, size_t size) {
    // Two paths grow side by side: `work` is absolute and used for the lookups, `rel` is the same
    // place as seen from a link in /sys/block and becomes the result. Each step must extend both.
    std::string work = "/sys/devices", rel = "../devices", name;
    if (!find_entry(work, starts_with, "sdio_sd", &name)) {
        work += "/platform";
        rel += "/platform";
        // The second place for the controller. A failed find_entry leaves `name` alone, so the
        // first miss does no harm.
        if (!find_entry(work, starts_with, "sdio_sd", &name)) {
            HP_LOGE("%s(): zelk-sdhci.0 is not found ", __func__);
            return -1;
        }
    }
    work += "/" + name;
    rel += "/" + name;
    std::string host;
    if (!find_entry(work + "/mmc_host", contains, "mmc", &host)) return -1;
    host.resize(std::min(host.size(), kHostNameMax));
    work += "/mmc_host/" + host;
    rel += "/mmc_host/" + host;
    std::string card;
    // The card's directory carries its host's name: for host "mmc1" this finds "mmc1:0001".
    if (!find_entry(work, contains, host.c_str(), &card)) {
        HP_LOGD("%s(): the tcard dir is not found ", __func__);
        return -1;
    }
    work += "/" + card;
    rel += "/" + card;
    std::string block;
    // The block part is optional: without it the path ends at the card's directory and the result
    // is still 0. tcardIsPresent can match the shorter path too, as it looks for a part of the
    // link target.
    if (find_entry(work + "/block", contains, "mmcblk", &block)) rel += "/block/" + block;
    // The terminator needs a byte as well: with kTcardPathMax of 128, 127 characters fit and 128
    // do not. `path` is written only after this test.
    if (rel.size() >= size) {
        HP_LOGE("%s(): the tcard dir %s is longer than %zu bytes", __func__, rel.c_str(), size - 1);
        return -1;
    }
    memcpy(path, rel.c_str(), rel.size() + 1);
    HP_LOGD("%s(): the tcard dir is %s ", __func__, path);
    return 0;
}

int tcardOpen(char* path, size_t size) {
    const int ret = tcard_get_dev_path(path, size);
    HP_LOGD("%s(): ret %d ", __func__, ret);
    return ret;
}

int tcardIsPresent(const char* path) {
    const char kBlock[] = "/sys/block";
    unique_dir d(opendir(device_path(kBlock)));
    if (!d) {
        HP_LOGE("%s(): opendir '%s' fail: %s(%d)", __func__, kBlock, strerror(errno), errno);
        return -1;
    }
    while (const dirent* e = readdir(d.get())) {
        if (e->d_name[0] == '.') continue;
        const std::string entry = std::string(kBlock) + "/" + e->d_name;
        struct stat st{};
        // lstat looks at the link itself, where stat would follow it to the device and S_ISLNK
        // would never hold.
        if (lstat(device_path(entry.c_str()), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
        char target[256];
        // readlink does not terminate the text, so one byte is kept back for the terminator.
        const ssize_t n = readlink(device_path(entry.c_str()), target, sizeof target - 1);
        if (n < 0) {
            HP_LOGE("%s(): readlink error: %s(%d)", __func__, strerror(errno), errno);
            // One unreadable link does not end the search; the card may be behind another.
            continue;
        }
        target[n] = '\0';
        HP_LOGD("%s(): link name = %s, real name = %s, TCARD_DEV_NAME=%s", __func__, e->d_name, target, path);
        // The path may be any part of the target, so a path ending at ".../mmc1:0001" matches a
        // link to ".../mmc1:0001/block/mmcblk1".
        if (strstr(target, path) != nullptr) {
            HP_LOGD("%s(): TCard is present.", __func__);
            return 1;
        }
    }
    return -2;
}

int testTCard(const unsigned char*, int, unsigned char*, int) {
    HP_ENTER();
    char path[kTcardPathMax];
    int ret = -1;
    // The order matters: `path` is filled only when tcardOpen returns 0. A missing card (-2) and
    // an unreadable directory (-1) both end as -1.
    if (tcardOpen(path, sizeof path) == 0 && tcardIsPresent(path) == 1) ret = 0;
    HP_EXIT();
    return ret;
}

int testSIM(const unsigned char* req, int, unsigned char*, int) {
    HP_ENTER();
    // The request must hold at least one byte: 0 selects channel 13, 1 selects 14. The separate
    // failure codes of simCheck reach only the log; the answer is -1 for each.
    const int ret = simCheck(req[0] + 13) == 0 ? 0 : -1;
    HP_EXIT();
    return ret;
}
