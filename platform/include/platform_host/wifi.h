// Host side of the Wi-Fi library stand-in: where the driver module, the
// supplicant service and its control interface are, for the simulated
// supplicant and driver that answer it. Product code never includes this.
#pragma once

namespace platform_host {

// The driver: a kernel module loaded from this image, named kWifiModuleName.
inline constexpr const char* kWifiModulePath = "/system/lib/modules/wlan.ko";
inline constexpr const char* kWifiModuleName = "wlan";
// "ok" while the driver is loaded, "unloaded" after an unload.
inline constexpr const char* kWifiDriverProp = "wlan.driver.status";
// The init service of the supplicant.
inline constexpr const char* kSupplicantService = "wpa_supplicant";
// The supplicant's control interface: a datagram socket per interface in this
// directory ("wlan0"); clients bind their own sockets beside it.
inline constexpr const char* kWifiSocketDir = "/data/misc/wifi/sockets";
inline constexpr const char* kWifiInterface = "wlan0";
inline constexpr const char* kWifiCtrlSocket = "/data/misc/wifi/sockets/wlan0";

}  // namespace platform_host
