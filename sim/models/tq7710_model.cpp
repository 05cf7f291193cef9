// The accelerometer model "/dev/tq7710" (see sim/tq7710_model.h).
#include "sim/tq7710_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/unique_fd.h"
#include "sim/model.h"
#include "sim/scene_samples.h"

namespace sim {
namespace {

const char kName[] = "tq7710";

std::string state_file(const char* key) {
    const char* root = getenv("DEVICE_ROOT");
    return std::string(root ? root : "") + "/sim/" + kName + "/" + key;
}

// Tells whether the state value "fail" lists this word, with words set apart by spaces or commas.
// A hit inside a longer word does not count: with "write_reg_24 raw", asking for "write_reg" finds
// '_' after it and searches on, while "raw" matches at the end.
bool fails(const char* what) {
    std::string list;
    if (!state_get(kName, "fail", &list)) return false;
    const size_t len = strlen(what);
    for (size_t at = list.find(what); at != std::string::npos; at = list.find(what, at + 1)) {
        const bool starts = at == 0 || list[at - 1] == ' ' || list[at - 1] == ',';
        const bool ends = at + len == list.size() || list[at + len] == ' ' || list[at + len] == ',';
        if (starts && ends) return true;
    }
    return false;
}

int fail_with(int err) {
    errno = err;
    return -1;
}

// What a register gives until it is written. Bits 2 to 7 of 0x01 and bits 0 to 2 of 0x28 are zero,
// so these defaults yield a Z trim of 0.
unsigned char reset_value(unsigned reg) {
    switch (reg) {
        case 0x23: return 0x01;
        case 0x24: return 0x28;
        default: return 0x00;
    }
}

unsigned char read_register(unsigned reg) {
    char key[8];
    snprintf(key, sizeof key, "reg_%02x", reg & 0xFF);
    return static_cast<unsigned char>(state_get_long(kName, key, reset_value(reg)) & 0xFF);
}

void write_register(unsigned reg, unsigned value) {
    char key[8], text[8], line[16];
    snprintf(key, sizeof key, "reg_%02x", reg & 0xFF);
    snprintf(text, sizeof text, "0x%02x", value & 0xFF);
    state_set(kName, key, text);
    int len = snprintf(line, sizeof line, "0x%02x 0x%02x\n", reg & 0xFF, value & 0xFF);
    // Appending keeps one line per write in order, so repeated writes to a register stay visible
    // though the state holds just the last.
    unique_fd fd(open_file(state_file("writes").c_str(), O_WRONLY | O_APPEND | O_CREAT));
    if (!fd.ok()) return;
    ssize_t n = write(fd.get(), line, static_cast<size_t>(len));
    (void)n;  // the record is for the tests; the register is set either way
}

// The trim registers are read anew for each sample, so a write to 0x23 to 0x26 or a new layout
// shows in the next reading. X and Y stay as the scene gave them.
int get_raw(int32_t* xyz) {
    if (fails("raw") || !scene_next_sample(kName, xyz)) return fail_with(EIO);
    const unsigned char reg[4] = {read_register(0x23), read_register(0x24), read_register(0x25),
                                  read_register(0x26)};
    xyz[2] += static_cast<int32_t>(tq7710_trim_counts(reg, state_get_long(kName, "layout", 0)));
    return 0;
}

// A read is cheaper than a write: the corrected Z rarely changes while the device lies still.
void set_if_changed(const char* key, const std::string& value) {
    std::string old;
    if (!state_get(kName, key, &old) || old != value) state_set(kName, key, value);
}

int answer_int(const char* fail_name, const char* key, long fallback, void* arg) {
    if (fails(fail_name)) return fail_with(EIO);
    *static_cast<int32_t*>(arg) = static_cast<int32_t>(state_get_long(kName, key, fallback));
    return 0;
}

}  // namespace

long tq7710_trim_counts(const unsigned char reg[4], long layout) {
    // A 9-bit two's complement offset split over two registers: 0xFC and 0x07 give 0x3F | 0x1C0 =
    // 511, which becomes -1.
    int aoz = ((reg[0] >> 2) & 0x3F) | ((reg[1] & 0x07) << 6);
    if (aoz > 255) aoz -= 512;
    // A 5-bit signed gain in steps of 1/32, from -16 to 15, so the factor below runs from 0.5 to
    // 1.46875.
    int agz = ((reg[2] >> 5) & 0x07) | ((reg[3] & 0x03) << 3);
    if (agz > 15) agz -= 32;
    // For an offset of 4 and a gain of 8 this is 256 * 1.25 = 320, turned to -320 for layouts 4 to
    // 7.
    const double counts = aoz * 64.0 * (1.0 + agz / 32.0);
    return std::lround(layout >= 4 && layout <= 7 ? -counts : counts);
}

int tq7710_ioctl(const Call&, unsigned long request, void* arg) {
    // Each known request reads or writes through arg, so null is refused before the switch, even
    // for an unknown request.
    if (arg == nullptr) return fail_with(EFAULT);
    auto* bytes = static_cast<unsigned char*>(arg);
    switch (request) {
        case TQ7710_GET_DELAY: return answer_int("delay", "delay", 20, arg);
        case TQ7710_GET_ACTIVE: return answer_int("active", "active", 1, arg);
        case TQ7710_GET_TEMP: return answer_int("temp", "temp", 0, arg);
        case TQ7710_GET_LAYOUT: return answer_int("layout", "layout", 0, arg);
        case TQ7710_GET_RAW: return get_raw(static_cast<int32_t*>(arg));
        case TQ7710_SET_ENABLE:
            if (fails("enable")) return fail_with(EIO);
            state_set(kName, "enable", std::to_string(*static_cast<int32_t*>(arg)));
            return 0;
        case TQ7710_SET_FTFLAG:
            if (fails("ftflag")) return fail_with(EIO);
            state_set(kName, "ftflag", std::to_string(*static_cast<int32_t*>(arg)));
            return 0;
        case TQ7710_SET_CALI_Z:
            if (fails("cali_z")) return fail_with(EIO);
            set_if_changed("corrected_z", std::to_string(*static_cast<int32_t*>(arg)));
            return 0;
        case TQ7710_READ_REG:
            if (fails("read_reg")) return fail_with(EIO);
            // The byte that names the register on entry holds its value on return.
            bytes[0] = read_register(bytes[0]);
            return 0;
        case TQ7710_WRITE_REG: {
            char one[16];
            // A test can refuse writes to one register alone: the word write_reg_24 fails just
            // register 0x24.
            snprintf(one, sizeof one, "write_reg_%02x", bytes[0]);
            if (fails("write_reg") || fails(one)) return fail_with(EIO);
            write_register(bytes[0], bytes[1]);
            return 0;
        }
        default: return fail_with(ENOTTY);
    }
}

}  // namespace sim
