// The daemon: device requests, AOZ trim registers, the offset file and the
// 20 ms sample loop.
#include "tiltcald.h"

#include <android/log.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/device_path.h"
#include "common/file_util.h"
#include "common/unique_fd.h"

#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, nullptr, __VA_ARGS__)

TiltcaldState g_tiltcald;

namespace {

const char kDevice[] = "/dev/tq7710";
const char kOffsetFile[] = "/data/misc/lookupaoz.dat";
const char kOffsetDir[] = "/data/misc";  // where the file is, named in the sync failure
const char kVersion[] = "1.0";

const int kPeriodUs = 20000;
const unsigned char kAozAccess = 0x93;  // written to register 0x0E before any AOZ register access

__attribute__((format(printf, 1, 2))) void cali_log(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    __android_log_vprint(ANDROID_LOG_ERROR, nullptr, fmt, ap);
    va_end(ap);
}

void log_version() { LOGE("calvix tq7710 dynamic calibration version %s\n", kVersion); }

int write_reg(int fd, unsigned char reg, unsigned char value) {
    unsigned char buf[2] = {reg, value};
    return ioctl(fd, TQ7710_ACC_IOCTL_WRITE_REG, buf) < 0 ? -1 : 0;
}

int read_reg(int fd, unsigned char reg, unsigned char* value) {
    unsigned char buf[4] = {reg, 0, 0, 0};
    if (ioctl(fd, TQ7710_ACC_IOCTL_READ_REG, buf) < 0) return -1;
    *value = buf[0];
    return 0;
}

// Opens the AOZ registers and reads `n` registers from `first` on.
int read_regs(int fd, unsigned char first, unsigned char* values, int n) {
    if (write_reg(fd, 0x0E, kAozAccess) != 0) return -1;
    for (int i = 0; i < n; i++)
        if (read_reg(fd, static_cast<unsigned char>(first + i), &values[i]) != 0) return -1;
    return 0;
}

int send_int(int fd, unsigned long request, int value) { return ioctl(fd, request, &value) < 0 ? -1 : 0; }

// Longest offset file: three numbers of the written form with a good margin.
constexpr size_t kOffsetFileMax = 96;

// A plain decimal number at *p, "-" allowed: digits, then "." and digits; the
// form "%f" writes. With `whole`, every digit after the "." must be 0.
bool read_number(const char** p, bool whole, double* out) {
    const char* s = *p;
    const char* q = s + (*s == '-' ? 1 : 0);
    const char* digits = q;
    while (*q >= '0' && *q <= '9') q++;
    if (q == digits) return false;
    if (*q == '.') {
        const char* frac = ++q;
        while (*q >= '0' && *q <= '9') {
            if (whole && *q != '0') return false;
            q++;
        }
        if (q == frac) return false;
    }
    *out = strtod(s, nullptr);
    *p = q;
    return true;
}

// The offset file's line "T R23 R24" with its line end: the temperature of a
// calibration (0-50 degrees, the only ones ever stored) and two whole register
// values 0-255; nothing else may follow. `len` guards against zero bytes.
bool parse_offset_line(const char* text, size_t len, double* t, double* r23, double* r24) {
    if (strlen(text) != len) return false;
    const char* p = text;
    double* values[3] = {t, r23, r24};
    for (int i = 0; i < 3; i++) {
        if (i > 0) {
            if (*p != ' ' && *p != '\t') return false;
            while (*p == ' ' || *p == '\t') p++;
        }
        if (!read_number(&p, i > 0, values[i])) return false;
    }
    while (*p == ' ' || *p == '\t') p++;
    if (*p == '\r') p++;
    if (*p == '\n') p++;
    return *p == '\0' && *t >= 0 && *t <= 50 && *r23 >= 0 && *r23 <= 255 && *r24 >= 0 && *r24 <= 255;
}

long elapsed_us(const timespec& since) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since.tv_sec) * 1000000L + (now.tv_nsec - since.tv_nsec) / 1000;
}

}  // namespace

void tiltcald_init_state() {
    memset(&g_tiltcald, 0, sizeof g_tiltcald);
    g_tiltcald.fd = -1;
    g_tiltcald.enable = -1;
    g_tiltcald.first_start = 1;
    g_tiltcald.layout = -1;
    g_tiltcald.direction = 1;
    cali_power_on(&g_cali, cali_log);
}

void CleanBuffer() {
    static bool version_logged = false;
    if (!version_logged) {
        version_logged = true;
        log_version();
    }
    g_cali.reset_request = 1;
    LOGE("calvix CleanBuffer acc restart \n");
}

int LoadAOZData() {
    unique_fd fd(open(device_path(kOffsetFile), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) {
        LOGE("calvix %s: fail to open %s\n", "LoadAOZData", kOffsetFile);
        return -1;
    }
    // The whole file: the line and nothing after it. One byte more than the
    // buffer's text tells a longer file.
    char buf[kOffsetFileMax + 2];
    size_t len = 0;
    for (ssize_t n; len < kOffsetFileMax + 1; len += static_cast<size_t>(n)) {
        n = read(fd.get(), buf + len, kOffsetFileMax + 1 - len);
        if (n < 0 && errno == EINTR) n = 0;
        else if (n <= 0) break;
    }
    if (len == 0) {
        LOGE("calvix LoadAOZData: no data in %s\n", kOffsetFile);
        return -1;
    }
    buf[len] = '\0';
    // A damaged file restores nothing: the chip keeps its trim.
    double t, r23, r24;
    if (len > kOffsetFileMax || !parse_offset_line(buf, len, &t, &r23, &r24)) {
        LOGE("calvix LoadAOZData: malformed offset in %s, not restored\n", kOffsetFile);
        return -1;
    }
    g_tiltcald.pre_t = static_cast<float>(t);
    g_tiltcald.reg23 = static_cast<unsigned char>(r23);
    g_tiltcald.reg24 = static_cast<unsigned char>(r24);
    return 1;
}

// The file always holds exactly the new line: it is written beside the old one
// and renamed over it, so a shorter line leaves no tail and a failed write
// keeps the last calibration. The line is on disk before the rename, and the
// rename itself once the directory is synced, so a power cut leaves the old
// file or the new one.
int SaveAOZData(float t, unsigned char reg23, unsigned char reg24) {
    char line[96];
    const int len = snprintf(line, sizeof line, "%f %f %f\r\n", static_cast<double>(t), static_cast<double>(reg23),
                             static_cast<double>(reg24));
    if (len < 0 || static_cast<size_t>(len) >= sizeof line) {
        LOGE("calvix SaveAOZData: fail to write %s: %s\n", kOffsetFile, strerror(EOVERFLOW));
        return -1;
    }
    replace_options options;
    options.mode = 0666;
    options.sync = true;
    options.sync_dir = true;
    options.temp_suffix = ".tmp";  // one writer: a temporary left by a crash is reused
    switch (replace_file(device_path(kOffsetFile), line, static_cast<size_t>(len), options)) {
        case replace_result::done: return 0;
        case replace_result::no_temp: LOGE("calvix %s: fail to open %s\n", "SaveAOZData", kOffsetFile); return -1;
        case replace_result::dir_not_synced:
            // The new file is in place; only its survival of a power cut is in doubt.
            LOGE("calvix SaveAOZData: fail to sync %s: %s\n", kOffsetDir, strerror(errno));
            return 0;
        case replace_result::short_write:
        case replace_result::not_synced:
        case replace_result::not_renamed: break;
    }
    LOGE("calvix SaveAOZData: fail to write %s: %s\n", kOffsetFile, strerror(errno));
    return -1;
}

int WriteAOZReg(int fd) {
    const unsigned char regs[3][2] = {{0x0E, kAozAccess}, {0x23, g_tiltcald.reg23}, {0x24, g_tiltcald.reg24}};
    for (const auto& r : regs) {
        if (write_reg(fd, r[0], r[1]) != 0) {
            LOGE("calvix WriteAOZReg fail to write register 0x%02x\n", r[0]);
            return -1;
        }
    }
    return 1;
}

int StartSensor(int fd) {
    log_version();
    LOGE("calvix StartSensor --- \n");
    int layout = 0;
    if (ioctl(fd, TQ7710_ACC_IOCTL_GET_LAYOUT, &layout) < 0) {
        LOGE("calvaoz  TQ7710_ACC_IOCTL_GET_LAYOUT  ioctl failed\n");
    } else {
        g_tiltcald.layout = layout;
        if (layout > 7) {
            LOGE("calvaoz get sensor_layout failed\n");
            LOGE("calvaoz get layout fail\n");
        }
    }
    LOGE("calvix StartSensor SetDefaultFaceUp = %d\n", SetDefaultFaceUp(1));

    if (LoadAOZData() != 1) return -1;

    unsigned char chip[2];
    if (read_regs(fd, 0x23, chip, 2) != 0) {
        LOGE("calvix StartSensor can not match with saved para, delete saved file\n");
        return -1;
    }
    // Only a file written for this chip's other settings is restored.
    if ((chip[0] & 0x03) == (g_tiltcald.reg23 & 0x03) && (chip[1] & 0xF8) == (g_tiltcald.reg24 & 0xF8)) {
        if (WriteAOZReg(fd) == 1) return 1;
        LOGE("calvix StartSensor can not operate register\n");
        return -1;
    }
    unlink(device_path(kOffsetFile));
    LOGE("calvix StartSensor can not match with saved para, delete saved file\n");
    return -1;
}

int AccAozHandle(float t, float offset) {
    if (t - 25 < -25 || t - 25 > 25) {
        LOGE("calvix AccAozHandle temperature = %f > 50 or < 0\n", static_cast<double>(t));
        return -1;
    }
    if (std::fabs(t - 25) > std::fabs(g_tiltcald.pre_t - 25)) {
        LOGE("calvix AccAozHandle AbsValue(tmpr-25) >= AbsValue(preTmpr-25), tmpr = %f, preTmpr = %f\n",
             static_cast<double>(t), static_cast<double>(g_tiltcald.pre_t));
        return 0;
    }
    g_tiltcald.pre_t = t;
    g_tiltcald.direction = g_tiltcald.layout >= 4 && g_tiltcald.layout <= 7 ? -1 : 1;

    unsigned char reg[4];  // 0x23 to 0x26
    if (read_regs(g_tiltcald.fd, 0x23, reg, 4) != 0) {
        LOGE("calvix AccAozHandle can not operate register\n");
        return -1;
    }
    int aoz = ((reg[0] >> 2) & 0x3F) | ((reg[1] & 0x07) << 6);
    if (aoz > 255) aoz -= 512;
    int agz = ((reg[2] >> 5) & 0x07) | ((reg[3] & 0x03) << 3);
    if (agz > 15) agz -= 32;

    // One AOZ step is (1 + AGZ/32)/16 g.
    const float a = static_cast<float>(g_tiltcald.direction) * offset * 16 / (1 + static_cast<float>(agz) / 32);
    int r = 0;
    if (a > 0) r = static_cast<int>((10 * a + 5) / 10);
    if (a < 0) r = static_cast<int>((10 * a - 5) / 10);
    short nw = static_cast<short>(aoz - r);
    if (nw < 0) nw = static_cast<short>(nw + 512);

    g_tiltcald.reg23 = static_cast<unsigned char>(((nw << 2) & 0xFF) | (reg[0] & 0x03));
    g_tiltcald.reg24 = static_cast<unsigned char>(((nw >> 6) & 0x07) | (reg[1] & 0xF8));
    if (WriteAOZReg(g_tiltcald.fd) != 1) return -1;
    SaveAOZData(t, g_tiltcald.reg23, g_tiltcald.reg24);
    return 1;
}

int tiltcald_cycle() {
    TiltcaldState& g = g_tiltcald;
    int delay = 0;
    ioctl(g.fd, TQ7710_ACC_IOCTL_GET_DELAY, &delay);  // the period stays 20 ms whatever it says

    int flag = 0;
    g.active = ioctl(g.fd, TQ7710_ACC_IOCTL_GET_ACTIVE, &flag) < 0 ? 0 : (flag & 0xFFFF) & 1;
    if (g.prev_active && !g.active) {
        g.enable = 0;
        if (send_int(g.fd, TQ7710_ACC_IOCTL_SET_ENABLE, g.enable) != 0)
            LOGE("calvix calvix tq7710 failed to disable !\n");
        else
            LOGE("calvix stop algo!!!!\n");
    } else if (!g.prev_active && g.active) {
        g.enable = 1;
        if (send_int(g.fd, TQ7710_ACC_IOCTL_SET_ENABLE, g.enable) != 0)
            LOGE("calvix calvix tq7710 failed to enable !\n");
        else
            LOGE("calvix start algo---\n");
    }

    if (g.active && g.enable != 0) {
        int raw[3];
        if (ioctl(g.fd, TQ7710_ACC_IOCTL_GET_RAW, raw) < 0) {
            LOGE("calvix calvix tq7710 failed to get raw data !\n");
            return -1;
        }
        int temp = 0;
        if (ioctl(g.fd, TQ7710_ACC_IOCTL_GET_TEMP, &temp) < 0)
            LOGE("calvix calvix tq7710 failed to get temperature !\n");
        else
            g.temp_raw = temp;

        float sample[3];
        for (int i = 0; i < 3; i++) sample[i] = static_cast<float>(raw[i]) / 1024;

        if (!g.prev_active) {
            if (g.first_start) {
                g.first_start = 0;
                printf("calvix tq7710 firstStart\n");
                fflush(stdout);
                if (StartSensor(g.fd) == 1) CleanBuffer();
            } else {
                printf("calvix tq7710 reStart---\n");
                fflush(stdout);
                CleanBuffer();
            }
        }

        if (dynamicCali(sample, &g.out) == 2) {
            const float t = static_cast<float>(static_cast<signed char>(g.temp_raw & 0xFF) * 586) / 1000 + 25;
            if (AccAozHandle(t, g.out.valid_offset) == 1) CleanBuffer();
        }
        if (send_int(g.fd, TQ7710_ACC_IOCTL_SET_CALI_Z, static_cast<int>(g.out.corrected_z * 1024)) != 0)
            LOGE("calvix calvix tq7710 failed to set calibrated z !\n");
    }
    g.prev_active = g.active;
    return 0;
}

int tiltcald_main() {
    tiltcald_init_state();
    g_tiltcald.fd = open(device_path(kDevice), O_RDWR | O_CLOEXEC);
    if (g_tiltcald.fd < 0) {
        LOGE("calvix Open tq7710 device failed! fd_acc = %d\n", g_tiltcald.fd);
        return -1;
    }
    for (;;) {
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        if (tiltcald_cycle() != 0) return -1;
        const long elapsed = elapsed_us(start);
        if (elapsed >= 1 && elapsed < kPeriodUs) usleep(static_cast<useconds_t>(kPeriodUs - elapsed));
    }
}
