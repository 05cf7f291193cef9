/*
 * Holds the fixed table of simulated light, vibrator and power nodes and answers what was written
 * into them. The work on nodes and records is done by simnodes code, which is handed kTable or the
 * records path in it. Nothing is cached here, so each query asks for the history afresh.
 */
#include "lights_sim.h"

#include <iterator>

namespace lightsim {
namespace {

const Node kNodes[] = {
    {"vibrator", "/sys/class/timed_output/vibrator/enable", "", true},
    {"lcd-max", "/sys/class/backlight/zelk_backlight/max_brightness", "255\n", false},
    {"lcd", "/sys/class/backlight/zelk_backlight/brightness", "", true},
    {"key-max", "/sys/class/leds/keyboard-backlight/max_brightness", "255\n", false},
    {"key", "/sys/class/leds/keyboard-backlight/brightness", "", true},
    {"red-max", "/sys/class/leds/red/max_brightness", "255\n", false},
    {"red", "/sys/class/leds/red/brightness", "", true},
    {"green-max", "/sys/class/leds/green/max_brightness", "255\n", false},
    {"green", "/sys/class/leds/green/brightness", "", true},
    {"blue-max", "/sys/class/leds/blue/max_brightness", "255\n", false},
    {"blue", "/sys/class/leds/blue/brightness", "", true},
    {"flash", "/sys/class/flash_test/flash_test/flash_value", "", true},
    {"front-flash", "/sys/class/flash_test/flash_test/front_flash_value", "", true},
    // The LEDs' switches ("1" on, "0" off) beside their brightness.
    {"red-on", "/sys/class/leds/red/on_off", "", true},
    {"green-on", "/sys/class/leds/green/on_off", "", true},
    {"blue-on", "/sys/class/leds/blue/on_off", "", true},
    // The screen's power state ("on", "mem") the power library writes.
    {"screen", "/sys/power/state", "", true},
};

// std::size keeps the count in step with kNodes, so a new node needs only its row above.
const simnodes::NodeTable kTable = {"lightsim", "/sim/lights/writes", kNodes, std::size(kNodes)};

}  // namespace

const simnodes::NodeTable& default_nodes() { return kTable; }

std::vector<simnodes::Write> writes(const std::string& node) { return simnodes::history(kTable.records, node); }

// Unlike writes, which passes its argument on as it stands, this resolves a short name first:
// "red" becomes /sys/class/leds/red/brightness, and the values keep the order of the history.
std::vector<std::string> values(const std::string& node) {
    std::vector<std::string> out;
    for (const simnodes::Write& w : writes(resolve(node))) out.push_back(w.value);
    return out;
}

}  // namespace lightsim
