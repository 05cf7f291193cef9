// devsim's storage and OTG commands: the SD card, the eMMC, the OTG port and
// its USB disk, and their nodes in a fresh tree.
#pragma once

#include <string>
#include <vector>

namespace devsim {

// The storage and OTG nodes of a fresh phone: an SD card inserted, the eMMC,
// OTG support without a cable; /proc/mounts and the mount points. What exists
// is kept, and a card or eMMC taken out stays out. 0 or -1.
int storage_lay_out();

// Runs `devsim CMD ARGS` for CMD sdcard, emmc, otg: 0, 1 on failure, 2 on a
// usage error (the usage shown).
int storage_command(const char* cmd, std::vector<std::string>& args);

}  // namespace devsim
