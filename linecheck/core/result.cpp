// The result store: the two 256-byte result files and their in-memory arrays.
#include "linecheck/result.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/device_path.h"
#include "common/unique_fd.h"
#include "linecheck/config.h"
#include "linecheck/log.h"

unsigned char pcba_phone;
unsigned char pcba_result_buf[RESULT_FILE_SIZE];
unsigned char phone_result_buf[RESULT_FILE_SIZE];
pthread_mutex_t result_lock = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr int kRecordCount = RESULT_FILE_SIZE / 4;
constexpr int kOverallByte = RESULT_FILE_SIZE - 1;

class result_lock_guard {
public:
    result_lock_guard() { pthread_mutex_lock(&result_lock); }
    ~result_lock_guard() { pthread_mutex_unlock(&result_lock); }
    result_lock_guard(const result_lock_guard&) = delete;
    result_lock_guard& operator=(const result_lock_guard&) = delete;
};

// Cases that never count for the overall verdict: real-time clock, OTG,
// telephony, eMMC.
bool never_counts(int id) { return id == 24 || id == 25 || id == 26 || id == 45; }

void overall_verdict(unsigned char* buf) {
    int considered = 0, passed = 0;
    for (int n = 0; n < kRecordCount - 1; n++) {
        const unsigned char* rec = buf + 4 * n;
        if (rec[2] != 1 || never_counts(rec[1])) continue;
        considered++;
        if (rec[3] == RESULT_FAIL) {
            buf[kOverallByte] = RESULT_FAIL;
            return;
        }
        if (rec[3] == RESULT_SUCCESS) passed++;
    }
    if (passed == considered) buf[kOverallByte] = RESULT_SUCCESS;
}

// Puts the whole image at `path` (a host path) or leaves the file as it was:
// the bytes go to a temporary file beside it that replaces it only once all
// of them are on disk. The number of bytes written, or -1 when not even the
// temporary file could be made.
ssize_t replace_whole(const char* path, const unsigned char* buf, mode_t mode) {
    char tmp[PATH_MAX];
    if (snprintf(tmp, sizeof(tmp), "%s.tmp", path) >= static_cast<int>(sizeof(tmp))) {
        errno = ENAMETOOLONG;
        return -1;
    }
    unique_fd fd(open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd.ok()) return -1;
    fchmod(fd.get(), mode);
    ssize_t len = 0;
    while (len < RESULT_FILE_SIZE) {
        const ssize_t n = write(fd.get(), buf + len, RESULT_FILE_SIZE - len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        len += n;
    }
    if (len == RESULT_FILE_SIZE && fsync(fd.get()) == 0 && rename(tmp, path) == 0) return len;
    const int saved = errno;
    unlink(tmp);
    errno = saved;
    return len == RESULT_FILE_SIZE ? -1 : len;
}

// The fresh image of a result file: {marker, n, enable(n), 0} for every case.
void fresh_image(unsigned char* buf, unsigned char marker) {
    for (int n = 0; n < kRecordCount; n++) {
        buf[4 * n] = marker;
        buf[4 * n + 1] = static_cast<unsigned char>(n);
        buf[4 * n + 2] = static_cast<unsigned char>(case_enabled(n));
        buf[4 * n + 3] = RESULT_NOT_TEST;
    }
}

// Reads the 256 bytes of one file into `array`, which keeps its contents
// unless all of them were read.
void read_one(const char* path, unsigned char* array) {
    unique_fd fd(open(device_path(path), O_RDWR | O_CLOEXEC));
    if (!fd.ok()) {
        LOGE("mmitest open %s failed" LC_ERR_FMT "\n", path, LC_ERR_ARGS);
        return;
    }
    unsigned char buf[RESULT_FILE_SIZE];
    ssize_t len;
    {
        result_lock_guard lock;
        len = pread(fd.get(), buf, sizeof(buf), 0);
        if (len == RESULT_FILE_SIZE) memcpy(array, buf, sizeof(buf));
    }
    if (len != RESULT_FILE_SIZE) LOGE("read %s failed,len = %d" LC_ERR_FMT "\n", path, static_cast<int>(len), LC_ERR_ARGS);
}

}  // namespace

int test_result_mkdir() {
    if (chmod(device_path("/productinfo"), 0777) != 0) {
        LOGE("mmitest chmod /productinfo failed." LC_ERR_FMT "\n", LC_ERR_ARGS);
        return 0;
    }
    unsigned char image[RESULT_FILE_SIZE];
    const device_path_buf board = device_path(PCBA_RESULT_FILE);
    if (access(board, F_OK) != 0) {
        fresh_image(image, 1);
        image[2] = 0;  // the LCD case is never a board case
        const ssize_t len = replace_whole(board, image, 0777);
        if (len < 0) {
            LOGE("mmitest,create %s failed." LC_ERR_FMT "\n", PCBA_RESULT_FILE, LC_ERR_ARGS);
            return 0;
        }
        if (len != RESULT_FILE_SIZE) {
            LOGE("mmitest %s write_len = %d." LC_ERR_FMT "\n", PCBA_RESULT_FILE, static_cast<int>(len), LC_ERR_ARGS);
            return 0;
        }
    }
    const device_path_buf phone = device_path(PHONE_RESULT_FILE);
    if (access(phone, F_OK) != 0) {
        fresh_image(image, 0);
        const ssize_t len = replace_whole(phone, image, 0777);
        if (len < 0) {
            LOGE("mmitest create %s failed." LC_ERR_FMT "\n", PHONE_RESULT_FILE, LC_ERR_ARGS);
            return 0;
        }
        if (len != RESULT_FILE_SIZE) {
            LOGE("mmitest write %s failed! write_len = %d." LC_ERR_FMT "\n", PHONE_RESULT_FILE, static_cast<int>(len),
                 LC_ERR_ARGS);
            return 0;
        }
    }
    return 0;
}

int read_bin() {
    read_one(PHONE_RESULT_FILE, phone_result_buf);
    read_one(PCBA_RESULT_FILE, pcba_result_buf);
    return 0;
}

mmi_result* get_case_result(int id) {
    if (id < 0 || id >= kRecordCount) return nullptr;
    unsigned char* array = pcba_phone == 1 ? pcba_result_buf : phone_result_buf;
    return reinterpret_cast<mmi_result*>(array + 4 * id);
}

void set_case_result(int id, int verdict) {
    if (verdict != RESULT_SUCCESS && verdict != RESULT_FAIL) return;
    mmi_result* rec = get_case_result(id);
    if (rec != nullptr) rec->result = static_cast<unsigned char>(verdict);
}

void write_bin(const char* path) {
    unsigned char* array;
    if (strcmp(path, PCBA_RESULT_FILE) == 0) {
        array = pcba_result_buf;
    } else if (strcmp(path, PHONE_RESULT_FILE) == 0) {
        array = phone_result_buf;
    } else {
        LOGE("mmitest %s is no result file\n", path);
        return;
    }
    const device_path_buf host_path = device_path(path);
    unique_fd fd(open(host_path, O_RDWR | O_CLOEXEC));
    if (!fd.ok()) {
        LOGE("mmitest open %s failed." LC_ERR_FMT "\n", path, LC_ERR_ARGS);
        return;
    }
    struct stat st;
    const mode_t mode = fstat(fd.get(), &st) == 0 ? (st.st_mode & 07777) : 0777;

    result_lock_guard lock;
    overall_verdict(array);
    const ssize_t len = replace_whole(host_path, array, mode);
    if (len != RESULT_FILE_SIZE) {
        LOGE("write %s failed,len = %d" LC_ERR_FMT "\n", path, static_cast<int>(len), LC_ERR_ARGS);
        return;
    }
    sync();
    LOGD("%s pcba_phone = %d,len = %d\n", path, pcba_phone, static_cast<int>(len));
}
