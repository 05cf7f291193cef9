// The result store: the two 256-byte result files and their in-memory arrays.
#include "linecheck/result.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/device_path.h"
#include "common/file_util.h"
#include "common/owners.h"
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

// Puts the whole image at `path` (a host path) or leaves the file as it was
// (replace_file: all bytes on disk before the file is replaced). The length
// the callers' log lines report: all of it, the bytes a short write got out,
// or -1 when not even the temporary file could be made or the full image did
// not replace the file.
ssize_t put_image(const char* path, const unsigned char* buf, mode_t mode) {
    size_t written = 0;
    const replace_result r =
        replace_file(path, buf, RESULT_FILE_SIZE, {.mode = mode, .exact_mode = true, .sync = true}, &written);
    if (r == replace_result::done) return RESULT_FILE_SIZE;
    return r == replace_result::short_write ? static_cast<ssize_t>(written) : -1;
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
// unless all of them were read; logs under `caller`, the start-up's read.
void read_one(const char* caller, const char* path, unsigned char* array) {
    unique_fd fd(open(device_path(path), O_RDWR | O_CLOEXEC));
    if (!fd.ok()) {
        LOGE_AS(caller, "mmitest open %s failed" LC_ERR_FMT "\n", path, LC_ERR_ARGS);
        return;
    }
    unsigned char buf[RESULT_FILE_SIZE];
    ssize_t len;
    {
        mutex_guard lock(&result_lock);
        len = pread(fd.get(), buf, sizeof(buf), 0);
        if (len == RESULT_FILE_SIZE) memcpy(array, buf, sizeof(buf));
    }
    if (len != RESULT_FILE_SIZE)
        LOGE_AS(caller, "read %s failed,len = %d" LC_ERR_FMT "\n", path, static_cast<int>(len), LC_ERR_ARGS);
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
        const ssize_t len = put_image(board, image, 0777);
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
        const ssize_t len = put_image(phone, image, 0777);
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
    read_one(__func__, PHONE_RESULT_FILE, phone_result_buf);
    read_one(__func__, PCBA_RESULT_FILE, pcba_result_buf);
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

    mutex_guard lock(&result_lock);
    overall_verdict(array);
    const ssize_t len = put_image(host_path, array, mode);
    if (len != RESULT_FILE_SIZE) {
        LOGE("write %s failed,len = %d" LC_ERR_FMT "\n", path, static_cast<int>(len), LC_ERR_ARGS);
        return;
    }
    sync();
    LOGD("%s pcba_phone = %d,len = %d\n", path, pcba_phone, static_cast<int>(len));
}
