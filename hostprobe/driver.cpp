/*
 * Loads a kernel module, opens its device and sends hardware requests to it by ioctl. drvOpen must
 * succeed first; the I2C, GPIO, display and key functions then share g_fd and return -1 while it
 * is negative. Nested opens only raise g_open_count, and the module stays loaded until drvClose
 * brings the count back down. Requests with several fields are packed by hand into zeroed byte
 * records, and answers are read back from the same record.
 */
#include "driver.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "common/device_path.h"
#include "common/unique_fd.h"
#include "hprobe_log.h"

// The kernel's module loader (exported by the C library, not declared by it).
extern "C" int init_module(void* image, unsigned long len, const char* params);
extern "C" int delete_module(const char* name, unsigned int flags);

namespace {

const char kModuleImage[] = "/system/lib/modules/hprobe.ko";
const char kModuleName[] = "hprobe";
const char kDevice[] = "/dev/hprobe";
const int kUnloadAttempts = 10;
const unsigned kUnloadPauseMs = 500;

int g_fd = -1;
int g_open_count = 0;

void real_sleep(unsigned ms) { usleep(static_cast<useconds_t>(ms) * 1000); }
DrvSleepFn g_sleep = real_sleep;

// Stores the low byte first and drops anything above 16 bits: 300 (0x012C) becomes 2C 01.
void put16(uint8_t* p, int v) {
    p[0] = static_cast<uint8_t>(v & 0xff);
    p[1] = static_cast<uint8_t>((v >> 8) & 0xff);
}

bool read_image(const char* path, std::vector<char>* image) {
    unique_fd fd(open(device_path(path), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return false;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return false;
    // The size from fstat only sets the buffer. The loop goes on after short reads and interrupted
    // calls until the buffer is full or the file ends.
    image->resize(static_cast<size_t>(st.st_size));
    size_t off = 0;
    while (off < image->size()) {
        ssize_t n = read(fd.get(), image->data() + off, image->size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        off += static_cast<size_t>(n);
    }
    // If the file ended early, this cuts off the unread tail, so that init_module gets only bytes
    // that were read.
    image->resize(off);
    return true;
}

int insmod(const char* path) {
    std::vector<char> image;
    if (!read_image(path, &image)) {
        HP_LOGE("%s(): load file '%s' fail: %s", __func__, path, strerror(errno));
        return -1;
    }
    if (init_module(image.data(), image.size(), "") != 0) {
        HP_LOGE("%s(): init_module '%s' fail: %s", __func__, path, strerror(errno));
        return -1;
    }
    return 0;
}

// A busy module is asked again after a pause, ten attempts in all; no pause
// follows the last one.
int rmmod(const char* name) {
    int rc = -1;
    for (int attempt = 1;; attempt++) {
        // O_NONBLOCK makes the kernel answer at once with EAGAIN for a module in use, instead of
        // waiting inside the call.
        rc = delete_module(name, O_NONBLOCK | O_EXCL);
        if (rc == 0 || errno != EAGAIN || attempt == kUnloadAttempts) break;
        // Ten attempts leave nine pauses, so a module that stays busy holds the caller for about
        // 4.5 seconds.
        g_sleep(kUnloadPauseMs);
    }
    if (rc != 0) HP_LOGE("%s(): Unable to unload driver module \"%s\": %s", __func__, name, strerror(errno));
    return rc;
}

// Every operation but open and close needs the device.
bool ready(const char* op) {
    if (g_fd >= 0) return true;
    HP_LOGE("%s(): uninialize!", op);
    return false;
}

// Callers pass their own __func__ as op, so the log names the public operation. The ioctl result
// is handed back unchanged.
int do_ioctl(const char* op, unsigned long request, void* arg) {
    int rc = ioctl(g_fd, request, arg);
    if (rc < 0) HP_LOGE("%s(): ioctl error: %s", op, strerror(errno));
    return rc;
}

}  // namespace

int drvOpen() {
    if (g_fd >= 0) {
        g_open_count++;
        HP_LOGD("%s(): already opened: cnt = %d", __func__, g_open_count);
        return 0;
    }
    if (insmod(kModuleImage) != 0) {
        HP_LOGE("%s(): install driver '%s' error!", __func__, kModuleImage);
        return -1;
    }
    g_sleep(100);
    int fd = open(device_path(kDevice), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        HP_LOGE("%s(): open '%s' error: %s", __func__, kDevice, strerror(errno));
        // The module is already loaded here. Left in place, it would make init_module fail on the
        // next drvOpen.
        rmmod(kModuleName);
        return -2;
    }
    g_fd = fd;
    g_open_count = 1;
    return 0;
}

int drvClose() {
    HP_ENTER();
    HP_LOGD("%s(): open count = %d", __func__, g_open_count);
    int before = g_open_count--;
    // Tests the count from before the decrement: after two opens, the first close sees 2 and
    // leaves the device open, the second sees 1 and unloads.
    if (before <= 1) {
        if (g_fd >= 0) {
            // The descriptor goes before rmmod, since an open device normally keeps its module in
            // use.
            close(g_fd);
            g_fd = -1;
            g_sleep(100);
        }
        rmmod(kModuleName);
    }
    HP_EXIT();
    return 0;
}

int drvOpenCount() { return g_open_count; }

void drvSetSleep(DrvSleepFn fn) { g_sleep = fn != nullptr ? fn : real_sleep; }

int drvI2CRead(int bus, int addr, int reg, uint8_t* value) {
    if (!ready(__func__)) return -1;
    hprobe_i2c_record rec{};
    rec.b[0] = static_cast<uint8_t>(bus);
    put16(rec.b + 2, addr);
    put16(rec.b + 4, reg);
    rec.b[6] = 8;
    rec.b[9] = 4;
    int rc = do_ioctl(__func__, HPROBE_I2C_READ, rec.b);
    *value = rec.b[10];
    // The data starts at byte 10. The caller's value is set even when the ioctl fails, so check rc
    // before using it.
    HP_LOGD("%s(): data = 0x%x, 0x%x", __func__, rec.b[10], rec.b[11]);
    return rc;
}

int drvGIODir(int gpio, int level, int dir) {
    if (!ready(__func__)) return -1;
    hprobe_gio_record rec{};
    put16(rec.b, gpio);
    rec.b[2] = static_cast<uint8_t>(dir);
    // Two separate flags carry the level: 1 sets byte 4, 0 sets byte 6, and any other value leaves
    // both clear.
    rec.b[4] = level == 1 ? 1 : 0;
    rec.b[6] = level == 0 ? 1 : 0;
    return do_ioctl(__func__, HPROBE_GIO_DIR, rec.b);
}

int drvGIOGet(int gpio, uint8_t* level) {
    if (!ready(__func__)) return -1;
    hprobe_gio_record rec{};
    put16(rec.b, gpio);
    int rc = do_ioctl(__func__, HPROBE_GIO_GET, rec.b);
    *level = rec.b[3];
    return rc;
}

int drvGIOSet(int gpio, int level) {
    if (!ready(__func__)) return -1;
    hprobe_gio_record rec{};
    put16(rec.b, gpio);
    rec.b[3] = static_cast<uint8_t>(level);
    return do_ioctl(__func__, HPROBE_GIO_SET, rec.b);
}

int drvGIOClose(int gpio) {
    if (!ready(__func__)) return -1;
    hprobe_gio_record rec{};
    put16(rec.b, gpio);
    return do_ioctl(__func__, HPROBE_GIO_CLOSE, rec.b);
}

int drvLcdSendData(uint32_t word) {
    if (!ready(__func__)) return -1;
    // The word itself is the argument, not a pointer to it.
    return do_ioctl(__func__, HPROBE_LCD_SEND_DATA, reinterpret_cast<void*>(static_cast<uintptr_t>(word)));
}

int drvLcd_mipi_on() {
    if (!ready(__func__)) return -1;
    return do_ioctl(__func__, HPROBE_LCD_MIPI_ON, nullptr);
}

int drvLcd_mipi_off() {
    if (!ready(__func__)) return -1;
    return do_ioctl(__func__, HPROBE_LCD_MIPI_OFF, nullptr);
}

int drvGetKpdInfo(int key, int* row, int* col, int* gio) {
    if (!ready(__func__)) return -1;
    hprobe_kpd_record rec{};
    put16(rec.b, key);
    int rc = do_ioctl(__func__, HPROBE_GET_KPD_INFO, rec.b);
    // Row and column do not come from the driver: key 115 is row 1, other keys are row 0, and the
    // column is 0. Only the GPIO number is read from the record. Callers may pass nullptr for
    // outputs they don't need.
    if (row != nullptr) *row = key == 115 ? 1 : 0;
    if (col != nullptr) *col = 0;
    if (gio != nullptr) *gio = rec.b[6] | (rec.b[7] << 8);
    return rc;
}
