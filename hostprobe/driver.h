// The kernel test driver: loading and unloading its module, the reference
// count, and its ioctl requests on "/dev/hprobe".
#pragma once

#include <stdint.h>

#include <cstddef>

// Request codes ('A' requests of the test driver).
inline constexpr unsigned long HPROBE_I2C_READ = 0xC01A4100;
inline constexpr unsigned long HPROBE_GIO_DIR = 0xC0084110;
inline constexpr unsigned long HPROBE_GIO_GET = 0xC0084111;
inline constexpr unsigned long HPROBE_GIO_SET = 0x40084112;
inline constexpr unsigned long HPROBE_GIO_CLOSE = 0x40084113;
inline constexpr unsigned long HPROBE_LCD_SEND_DATA = 0x40044130;
inline constexpr unsigned long HPROBE_LCD_MIPI_ON = 0x40044131;
inline constexpr unsigned long HPROBE_LCD_MIPI_OFF = 0x40044132;
inline constexpr unsigned long HPROBE_GET_KPD_INFO = 0xC0084140;

// Records as the driver lays them out, byte for byte (little-endian fields).
inline constexpr size_t HPROBE_I2C_RECORD_SIZE = 26;
inline constexpr size_t HPROBE_GIO_RECORD_SIZE = 8;
inline constexpr size_t HPROBE_KPD_RECORD_SIZE = 8;

struct hprobe_i2c_record {
    uint8_t b[HPROBE_I2C_RECORD_SIZE];  // bus, 0, addr(2), reg(2), 8, 0, 0, 4, data[16]
};
struct hprobe_gio_record {
    uint8_t b[HPROBE_GIO_RECORD_SIZE];  // gpio(2), dir, level, level==1, 0, level==0, 0
};
struct hprobe_kpd_record {
    uint8_t b[HPROBE_KPD_RECORD_SIZE];  // key code(2), 0(2), 0(2), gio(2)
};
static_assert(sizeof(hprobe_i2c_record) == 26, "I2C record layout");
static_assert(sizeof(hprobe_gio_record) == 8, "GPIO record layout");
static_assert(sizeof(hprobe_kpd_record) == 8, "key record layout");

int drvOpen();
int drvClose();
int drvI2CRead(int bus, int addr, int reg, uint8_t* value);
int drvGIODir(int gpio, int level, int dir);
int drvGIOGet(int gpio, uint8_t* level);
int drvGIOSet(int gpio, int level);
int drvGIOClose(int gpio);
int drvLcdSendData(uint32_t word);
int drvLcd_mipi_on();
int drvLcd_mipi_off();
int drvGetKpdInfo(int key, int* row, int* col, int* gio);

// The open count, for the daemon's own checks and its tests.
int drvOpenCount();

// The driver's pauses (the settle after loading and after closing, the wait
// between unload attempts) in milliseconds. A test counts them instead of
// waiting; nullptr restores the real sleep.
typedef void (*DrvSleepFn)(unsigned ms);
void drvSetSleep(DrvSleepFn fn);
