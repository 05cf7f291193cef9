/*
 * Plays a loadable driver: module_init checks the image and creates the device node, hprobe_ioctl
 * answers requests from state values, and module_delete takes the node away again. Both module
 * calls first hand the wifi module to its own functions. The state value "loaded" ties them
 * together, so a second load or a second unload in a row is refused. A request is appended to
 * "received" before its outcome is decided, so the log also shows requests that then fail.
 */
#include "sim/hprobe_model.h"

#include <fcntl.h>
#include <linux/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/unique_fd.h"
#include "sim/model.h"
#include "sim/wifi_module.h"

namespace sim {
namespace {

const char kName[] = "hprobe";

std::string node_path() {
    const char* root = getenv("DEVICE_ROOT");
    return std::string(root ? root : "") + "/dev/hprobe";
}

// Keeps one entry per line with no newline at the end; the first entry is stored alone.
void append(const char* key, const std::string& line) {
    std::string old;
    state_get(kName, key, &old);
    state_set(kName, key, old.empty() ? line : old + "\n" + line);
}

std::string key3(const char* a, long x, const char* b) { return std::string(a) + std::to_string(x) + b; }

int get16(const uint8_t* p) { return p[0] | p[1] << 8; }

int fail(int err) {
    errno = err;
    return -1;
}

// The requests by the names the state key "fail" lists.
struct request_name {
    unsigned long request;
    const char* name;
};
const request_name kRequestNames[] = {
    {kHprobeI2cRead, "i2c"},         {kHprobeGioDir, "gio_dir"},        {kHprobeGioGet, "gio_get"},
    {kHprobeGioSet, "gio_set"},      {kHprobeGioClose, "gio_close"},    {kHprobeLcdSendData, "lcd"},
    {kHprobeMipiOn, "mipi_on"},      {kHprobeMipiOff, "mipi_off"},      {kHprobeGetKpdInfo, "kpd"},
};

// Whether "fail" names the request: it then fails as the board's bus does (EIO).
bool failing(unsigned long request) {
    std::string list;
    if (!state_get(kName, "fail", &list) || list.empty()) return false;
    for (const request_name& r : kRequestNames) {
        if (r.request != request) continue;
        // The padding makes a name match as a whole word, even at either end: "gio_get lcd"
        // becomes " gio_get lcd ", which contains " lcd ". Names must therefore be separated by
        // spaces.
        const std::string padded = " " + list + " ";
        return padded.find(std::string(" ") + r.name + " ") != std::string::npos;
    }
    return false;
}

// The keypad's keys and their GPIO lines, unless the state gives others.
long default_gio(int key) {
    switch (key) {
    case 116: return 58;  // power
    case 115: return 59;  // volume up
    case 114: return 60;  // volume down
    default: return -1;
    }
}

}  // namespace

int hprobe_ioctl(const Call&, unsigned long request, void* arg) {
    // Three requests carry their value in the argument itself, so it must not be read through, and
    // zero is valid for them. The others point to a record whose size is encoded in the request
    // number.
    const bool by_pointer = request != kHprobeLcdSendData && request != kHprobeMipiOn && request != kHprobeMipiOff;
    char code[16];
    snprintf(code, sizeof code, "%08lx", request);
    if (by_pointer) {
        if (arg == nullptr) return fail(EFAULT);
        append("received", std::string(code) + " " + hex_bytes(arg, _IOC_SIZE(request)));
    } else {
        char value[16];
        snprintf(value, sizeof value, "=%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(arg)));
        append("received", std::string(code) + " " + value);
    }
    auto* b = static_cast<uint8_t*>(arg);
    // Comes before the switch, so a configured failure changes no state beyond the "received" log.
    if (failing(request)) return fail(EIO);
    switch (request) {
    case kHprobeI2cRead: {
        // The key joins one byte and two little-endian 16-bit numbers: b[0] = 2, then 72 and 16,
        // looks up "i2c.2.72.16". A missing or negative value means no device there.
        std::string key = "i2c." + std::to_string(b[0]) + "." + std::to_string(get16(b + 2)) + "." +
                          std::to_string(get16(b + 4));
        long v = state_get_long(kName, key.c_str(), -1);
        if (v < 0) return fail(ENXIO);  // nothing answers at that address
        b[10] = static_cast<uint8_t>(v);
        return 0;
    }
    case kHprobeGioDir: {
        int n = get16(b);
        state_set(kName, key3("gpio.", n, ".dir").c_str(), b[2] ? "out" : "in");
        // An output takes its starting level from b[4]; switching to input leaves the stored level
        // alone.
        if (b[2]) state_set(kName, key3("gpio.", n, ".level").c_str(), b[4] ? "1" : "0");
        return 0;
    }
    case kHprobeGioGet:
        b[3] = static_cast<uint8_t>(state_get_long(kName, key3("gpio.", get16(b), ".level").c_str(), 0));
        return 0;
    case kHprobeGioSet:
        state_set(kName, key3("gpio.", get16(b), ".level").c_str(), b[3] ? "1" : "0");
        return 0;
    case kHprobeGioClose:
        state_set(kName, key3("gpio.", get16(b), ".dir").c_str(), "closed");
        return 0;
    case kHprobeLcdSendData: {
        char w[16];
        snprintf(w, sizeof w, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(arg)));
        append("lcd.words", w);
        return 0;
    }
    case kHprobeMipiOn:
        state_set(kName, "mipi", "on");
        return 0;
    case kHprobeMipiOff:
        state_set(kName, "mipi", "off");
        return 0;
    case kHprobeGetKpdInfo: {
        // A state value such as "key.116.gio" overrides the built-in line. The result goes back
        // low byte first: 58 gives 58 and 0, 300 gives 44 and 1.
        long gio = state_get_long(kName, key3("key.", get16(b), ".gio").c_str(), default_gio(get16(b)));
        if (gio < 0) return fail(EINVAL);  // not a key of this keypad
        b[6] = static_cast<uint8_t>(gio & 0xff);
        b[7] = static_cast<uint8_t>((gio >> 8) & 0xff);
        return 0;
    }
    default:
        return fail(ENOTTY);
    }
}

// The wifi image is diverted before "load_calls" is raised, so that value counts only the other
// loads, including refused ones.
int module_init(const void* image, unsigned long len, const char*) {
    if (is_wifi_module_image(image, len)) return wifi_module_init();
    state_add(kName, "load_calls", 1);
    if (image == nullptr) return fail(EFAULT);
    // The length is compared first, so memcmp runs only when both sides hold exactly `len` bytes.
    if (len != strlen(kHprobeModuleImage) || memcmp(image, kHprobeModuleImage, len) != 0)
        return fail(ENOEXEC);  // not a module of this phone
    if (state_get_long(kName, "loaded", 0) == 1) return fail(EEXIST);
    state_set(kName, "loaded", "1");
    // Setting "no_node" to 1 gives a load that succeeds without its node appearing. Otherwise the
    // open serves only to create the file.
    if (state_get_long(kName, "no_node", 0) != 1) {
        unique_fd made(open(node_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    }
    return 0;
}

int module_delete(const char* name, unsigned int) {
    if (name != nullptr && strcmp(name, "wlan") == 0) return wifi_module_delete();
    state_add(kName, "unload_calls", 1);
    if (name == nullptr || strcmp(name, kName) != 0 || state_get_long(kName, "loaded", 0) != 1) return fail(ENOENT);
    // Each refused unload uses up one count: with "unload_busy" at 2, two calls fail with EAGAIN
    // and the third unloads. The module stays loaded meanwhile.
    if (state_get_long(kName, "unload_busy", 0) > 0) {
        state_add(kName, "unload_busy", -1);
        return fail(EAGAIN);
    }
    state_set(kName, "loaded", "0");
    unlink(node_path().c_str());
    return 0;
}

}  // namespace sim
