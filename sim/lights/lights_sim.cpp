#include "lights_sim.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/device_path.h"
#include "common/io.h"
#include "common/unique_fd.h"

namespace lightsim {
namespace {

const char kHistory[] = "/sim/lights/writes";

}  // namespace

const std::vector<Node>& default_nodes() {
    static const std::vector<Node> nodes = {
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
    };
    return nodes;
}

std::string resolve(const std::string& name_or_path) {
    for (const Node& n : default_nodes())
        if (name_or_path == n.alias) return n.path;
    return name_or_path;
}

int lay_out() {
    int rc = 0;
    for (const Node& n : default_nodes()) {
        const std::string host = device_path(n.path).c_str();
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(host).parent_path(), ec);
        unique_fd fd(open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!fd.ok()) {
            if (errno != EEXIST) {
                fprintf(stderr, "lightsim: cannot make %s: %s\n", n.path, strerror(errno));
                rc = -1;
            }
            continue;
        }
        if (!write_all(fd.get(), n.text, strlen(n.text))) rc = -1;
    }
    for (const Node& n : default_nodes())
        if (n.written && simnodes::register_node(n.path, kHistory, "lightsim") != 0) rc = -1;
    return rc;
}

std::vector<simnodes::Write> writes(const std::string& node) { return simnodes::history(kHistory, node); }

std::vector<std::string> values(const std::string& node) {
    std::vector<std::string> out;
    for (const simnodes::Write& w : writes(resolve(node))) out.push_back(w.value);
    return out;
}

}  // namespace lightsim
