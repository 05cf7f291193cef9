// The Wi-Fi driver of the simulated phone: the kernel module "wlan", loaded
// from "/system/lib/modules/wlan.ko" by the Wi-Fi library. Its state is the
// model state "wifi" it shares with the simulated supplicant (wifi_sim.h):
//   driver          "loaded" or "unloaded"
//   driver_fails    1: loading fails as for a chip that does not answer (ENODEV)
//   received        the journal: "driver: load", "driver: unload" beside the
//                   supplicant's lines
#pragma once

namespace sim {

// The image the simulated phone ships as "/system/lib/modules/wlan.ko".
inline constexpr char kWifiModuleImage[] = "simulated kernel module: wlan\n";
inline constexpr char kWifiModel[] = "wifi";

bool is_wifi_module_image(const void* image, unsigned long len);
// The kernel's answers: 0, or -1 with errno (EEXIST loaded already, ENODEV
// failing, ENOENT not loaded).
int wifi_module_init();
int wifi_module_delete();

}  // namespace sim
