// The SD card and the eMMC of the simulated phone as the kernel shows them.
// `devsim init` lays them out (sim/devsim/storage_cmd.cpp), `devsim sdcard`
// and `devsim emmc` change them; the card's files are the mount model's
// medium "mmcblk1p1" (sim/mount_model.h).
//
//   /dev/block/mmcblk1p1                     the card's partition (a plain file)
//   /dev/block/platform/sdio_sd/mmcblk1p1    its by-path link (to ../../mmcblk1p1),
//                                            which may appear late (sim/late_nodes.h)
//   /sys/block/mmcblk1                       a link to the card's block device,
//                                            ../devices/sdio_sd/mmc_host/mmc1/mmc1:0001/block/mmcblk1
//   /sys/block/mmcblk1/size                  the card's size in 512-byte sectors
//   /sys/devices/sdio_sd/mmc_host/mmc1       the card slot's host; its card directory
//                                            mmc1:0001 goes with the card
//   /sys/block/mmcblk0/size                  the eMMC's
//
// State (`devsim state storage KEY`): `sdcard` ("inserted" or "removed") and
// `emmc` ("present" or "none"), what `devsim init` keeps.
#pragma once

namespace sim {

inline constexpr const char kStorageModel[] = "storage";
inline constexpr const char kSdNode[] = "/dev/block/mmcblk1p1";
inline constexpr const char kSdByPath[] = "/dev/block/platform/sdio_sd/mmcblk1p1";
inline constexpr const char kSdByPathTarget[] = "../../mmcblk1p1";
inline constexpr const char kSdBlock[] = "/sys/block/mmcblk1";
inline constexpr const char kSdBlockTarget[] = "../devices/sdio_sd/mmc_host/mmc1/mmc1:0001/block/mmcblk1";
inline constexpr const char kSdCardDir[] = "/sys/devices/sdio_sd/mmc_host/mmc1/mmc1:0001";
inline constexpr const char kSdBlockDevice[] = "/sys/devices/sdio_sd/mmc_host/mmc1/mmc1:0001/block/mmcblk1";
inline constexpr const char kSdSize[] = "/sys/block/mmcblk1/size";
inline constexpr const char kSdMedium[] = "mmcblk1p1";
inline constexpr const char kEmmcBlock[] = "/sys/block/mmcblk0";
inline constexpr const char kEmmcSize[] = "/sys/block/mmcblk0/size";

// A fresh phone's card: 7580 MB; its eMMC: 14.56 GiB.
inline constexpr long long kSdDefaultSectors = 15523840;
inline constexpr long long kEmmcDefaultSectors = 30535680;

// The mount points the phone's programs use, and the storage environment
// init gives them (/init.environ.rc).
inline constexpr const char kSdMountPoint[] = "/storage/sdcard0";
inline constexpr const char kSdcardDir[] = "/sdcard";

}  // namespace sim
