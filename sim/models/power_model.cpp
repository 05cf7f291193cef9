// The power-supply driver of the simulated phone (see sim/power_model.h). It
// runs inside the phone's programs, from the preload library's open: plain
// system calls on the tree, no messages.
#include "sim/power_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/unique_fd.h"
#include "sim/model.h"

namespace sim {
namespace {

const char kPowerDir[] = "/sys/class/power_supply";

std::string host(const char* device) {
    const char* root = getenv("DEVICE_ROOT");
    return std::string(root ? root : "") + device;
}

long number(const char* key) { return strtol(power_state(key).c_str(), nullptr, 10); }

bool online() {
    const std::string c = power_state("charger");
    return c == "usb" || c == "ac";
}

// The switch's first byte, '0' when it cannot be read.
char switch_value() {
    unique_fd fd(open_file(host(kPowerStopCharge).c_str(), O_RDONLY));
    char c = '0';
    if (!fd.ok() || pread(fd.get(), &c, 1, 0) != 1) return '0';
    return c;
}

std::string decimal(long v) { return std::to_string(v) + "\n"; }

// The charging current of one read: with noise, one read in five is high and
// one low, so the 30 in the middle of any 50 sorted reads are exact.
long current_read(bool count) {
    const long mA = number("current"), noise = number("noise");
    if (!count || noise <= 0) return mA;
    const long n = state_add(kPowerModel, "reads", 1);
    if (n % 5 == 1) return mA + noise;
    if (n % 5 == 3) return mA - noise / 2;
    return mA;
}

std::string shown(const char* node, bool count) {
    const bool charging = power_charging();
    if (strcmp(node, kPowerHealth) == 0) return power_state("health") + "\n";
    if (strcmp(node, kPowerCurrent) == 0) {
        if (number("ext-ic") != 0) return "ext charge ic\n";
        return charging ? decimal(current_read(count)) : "discharging\n";
    }
    if (strcmp(node, kPowerVoltage) == 0) return decimal(number("voltage"));
    if (strcmp(node, kPowerChargerVoltage) == 0) return decimal(online() ? number("charger-voltage") : 0);
    if (strcmp(node, kPowerUsbOnline) == 0) return power_state("charger") == "usb" ? "1\n" : "0\n";
    if (strcmp(node, kPowerAcOnline) == 0) return power_state("charger") == "ac" ? "1\n" : "0\n";
    return decimal(number(charging ? "fgu" : "fgu-stopped"));
}

const char* const kShownNodes[] = {kPowerHealth,   kPowerCurrent,   kPowerVoltage, kPowerChargerVoltage,
                                   kPowerUsbOnline, kPowerAcOnline, kPowerFgu};

// Replaces the node's file whole, so that a reader never sees it half written.
// A node that is gone stays gone unless `create` is set.
bool put(const char* node, const std::string& text, bool create) {
    const std::string path = host(node);
    struct stat st;
    if (!create && stat(path.c_str(), &st) != 0) return false;
    char tmp[32];
    snprintf(tmp, sizeof tmp, ".%d.%ld", static_cast<int>(getpid()), static_cast<long>(gettid()));
    const size_t slash = path.rfind('/') + 1;
    const std::string part = path.substr(0, slash) + "." + path.substr(slash) + tmp;  // hidden beside it
    {
        unique_fd fd(open_file(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC));
        if (!fd.ok()) return false;
        if (write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            unlink(part.c_str());
            return false;
        }
    }
    if (rename(part.c_str(), path.c_str()) == 0) return true;
    const int saved = errno;
    unlink(part.c_str());
    errno = saved;
    return false;
}

bool make_dirs() {
    for (const char* sub : {"/sys", "/sys/class", kPowerDir}) {
        if (mkdir(host(sub).c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    for (const char* sub : {"/battery", "/usb", "/ac", "/zelkfgu"}) {
        const std::string dir = host(kPowerDir) + sub;
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

std::string power_state(const char* key) {
    std::string v;
    if (state_get(kPowerModel, key, &v) && !v.empty()) return v;
    for (const PowerKey& k : kPowerKeys)
        if (strcmp(k.key, key) == 0) return k.fallback;
    return "";
}

bool power_charging() { return online() && switch_value() != '1'; }

int power_sync() {
    if (!make_dirs()) return -1;
    for (const char* node : kShownNodes)
        if (!put(node, shown(node, false), true)) return -1;
    unique_fd fd(open_file(host(kPowerStopCharge).c_str(), O_WRONLY | O_CREAT | O_EXCL));
    if (fd.ok()) return write(fd.get(), "0\n", 2) == 2 ? 0 : -1;
    return errno == EEXIST ? 0 : -1;
}

void power_show(const char* path) {
    const char* root = getenv("DEVICE_ROOT");
    if (path == nullptr || root == nullptr || root[0] == '\0') return;
    const size_t len = strlen(root);
    if (strncmp(path, root, len) != 0 || strncmp(path + len, kPowerDir, sizeof kPowerDir - 1) != 0) return;
    const char* node = path + len;
    for (const char* n : kShownNodes)
        if (strcmp(node, n) == 0) {
            const int saved = errno;
            put(n, shown(n, true), false);
            errno = saved;
            return;
        }
}

}  // namespace sim
