// devsim's Wi-Fi and Bluetooth commands: what the simulated supplicant,
// driver and Bluetooth module find and how they fail, and what they were asked.
#pragma once

#include <string>
#include <vector>

namespace devsim {

// `devsim wifi ARGS`: 0, 1 on failure, 2 on a usage error (the usage shown).
int wifi_command(const std::vector<std::string>& args);
// `devsim bt ARGS`, the same.
int bt_command(const std::vector<std::string>& args);

}  // namespace devsim
