// The USB OTG port of the simulated phone: the nodes of its controller
// driver (dwc_otg, "/sys/devices/20200000.usb") and the USB disk a cable
// brings. `devsim init` lays them out (sim/devsim/storage_cmd.cpp) and
// `devsim otg` drives them; programs read and write them as plain files.
//
//   is_support_otg  "1\n" with OTG support, "0\n" without
//   otg_status      the ID pin as the driver spells it: "low\n" with an OTG
//                   cable in, "hign\n" without one (sic); any other text when
//                   set with `devsim otg status TEXT` ("high\n")
//   mode            "Mode = 0x1\n" host, "Mode = 0x0\n" device
//   host_enable     "enabled\n" or "disabled\n": a store of "enable" or
//                   "disable" (a newline after it may follow) switches it, any
//                   other store is EINVAL; every store is recorded
//   vbus_control    store-only: reads what was stored last; every store is recorded
//   /sys/block/sda  the USB disk, with its "size" in 512-byte sectors
//
// The records of host_enable and vbus_control: kOtgWrites (node_history.h).
#pragma once

#include <cstddef>

namespace sim {

inline constexpr const char kOtgModel[] = "otg";
inline constexpr const char kOtgSupport[] = "/sys/bus/platform/drivers/dwc_otg/is_support_otg";
inline constexpr const char kOtgStatus[] = "/sys/devices/20200000.usb/otg_status";
inline constexpr const char kOtgMode[] = "/sys/devices/20200000.usb/mode";
inline constexpr const char kOtgHostEnable[] = "/sys/devices/20200000.usb/host_enable";
inline constexpr const char kOtgVbus[] = "/sys/devices/20200000.usb/vbus_control";
inline constexpr const char kUsbDisk[] = "/sys/block/sda";
inline constexpr const char kUsbDiskSize[] = "/sys/block/sda/size";
inline constexpr const char kOtgWrites[] = "/sim/otg/writes";

inline constexpr const char kOtgCableIn[] = "low\n";
inline constexpr const char kOtgCableOut[] = "hign\n";
inline constexpr const char kOtgModeHost[] = "Mode = 0x1\n";
inline constexpr const char kOtgModeDevice[] = "Mode = 0x0\n";
inline constexpr const char kOtgHostEnabled[] = "enabled\n";
inline constexpr const char kOtgHostDisabled[] = "disabled\n";

// host_enable's store (see attributes.h): 1 with what it shows now in `shown`,
// -1 with EINVAL for a value the driver does not take.
int otg_host_enable_store(const unsigned char* value, size_t n, char* shown, size_t cap, size_t* shown_len);

}  // namespace sim
