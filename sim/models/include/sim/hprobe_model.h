// The kernel test driver of the simulated board: the module "hprobe" (loaded
// from "/system/lib/modules/hprobe.ko") and its node "/dev/hprobe".
//
// The board behind it is model state (`devsim state hprobe KEY [VALUE]`):
//   i2c.BUS.ADDR.REG   register value of an I2C device (decimal numbers)
//   gpio.N.dir         "in" or "out" after a direction request, "closed" after release
//   gpio.N.level       0 or 1: read by a level request, written by a set
//   key.CODE.gio       GPIO number of a key (the keypad's 116, 115, 114: 58, 59, 60)
//   lcd.words          every LCD data word received, hex, one per line
//   mipi               "on" or "off", the last MIPI request
//   received           every request: code and record bytes (or argument value), hex
//   loaded             1 while the module is loaded
//   load_calls, unload_calls   how often the module was asked to load and unload
//   unload_busy        unload attempts that still find the module busy (EAGAIN)
//   no_node            1: loading makes no node (a driver that failed to probe)
//   fail               requests that fail with EIO, by name, blank-separated: i2c,
//                      gio_dir, gio_get, gio_set, gio_close, lcd, mipi_on, mipi_off, kpd
#pragma once

#include <stdint.h>

namespace sim {

// The image the simulated phone ships as "/system/lib/modules/hprobe.ko".
inline constexpr char kHprobeModuleImage[] = "simulated kernel module: hprobe\n";

inline constexpr unsigned long kHprobeI2cRead = 0xC01A4100;
inline constexpr unsigned long kHprobeGioDir = 0xC0084110;
inline constexpr unsigned long kHprobeGioGet = 0xC0084111;
inline constexpr unsigned long kHprobeGioSet = 0x40084112;
inline constexpr unsigned long kHprobeGioClose = 0x40084113;
inline constexpr unsigned long kHprobeLcdSendData = 0x40044130;
inline constexpr unsigned long kHprobeMipiOn = 0x40044131;
inline constexpr unsigned long kHprobeMipiOff = 0x40044132;
inline constexpr unsigned long kHprobeGetKpdInfo = 0xC0084140;

// The kernel's module loader and unloader for the simulated phone's modules
// (this one and the Wi-Fi driver, sim/wifi_module.h): 0, or -1 with errno as
// the kernel sets it.
int module_init(const void* image, unsigned long len, const char* params);
int module_delete(const char* name, unsigned int flags);

}  // namespace sim
