/*
 * Simulates a mobile-TV tuner driver whose chip, its registers and power lines, is kept as raw
 * bytes in the model's state. mmtuner_ioctl passes each request through state_update to on_chip,
 * which loads the chip, lets answer carry the request out and stores the chip again. Register
 * writes go on to written, which acts on those with an effect, such as starting a tune against the
 * station list. Apart from setting a line and stopping the stream, requests succeed only with all
 * three lines on. Results travel back in Ctx, to be recorded and turned into errno.
 */
#include "sim/mmtuner_model.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "sim/model.h"

namespace sim {
namespace {

constexpr unsigned long kReadReg = 0xC0106401;
constexpr unsigned long kWriteReg = 0x40106402;
constexpr unsigned long kWriteBlock = 0x40106403;
constexpr unsigned long kReadBlock = 0xC0106404;
constexpr unsigned long kCancelEvent = 0x40046407;
constexpr unsigned long kTsStart = 0x4018640A;
constexpr unsigned long kTsStop = 0x0000640B;
constexpr unsigned long kTsSize = 0x8004640C;
constexpr unsigned long kVersion = 0x80046413;
constexpr unsigned long kLine = 0x40086450;

constexpr uint32_t kDriverVersion = 0x00060003;
constexpr int kPacket = 188;
constexpr int kPacketsPerBlock = 5;

const char kDefaultStations[] = "13 22 -50\n20 18 -62\n";

struct RegRw {
    int32_t bank;
    uint8_t addr, data, mask, pad[9];
};
struct BlockRw {
    int32_t bank;
    int32_t addr;
    uint8_t* data;
    int32_t len;
};
struct LineRw {
    int32_t id, level;
};

// The chip as the model keeps it (the "chip" value, its bytes).
struct Chip {
    // First index is the bank, 0 to 2, second the register address.
    uint8_t reg[3][256];
    uint8_t line[3];  // 11, 22, 33
    uint8_t ts;
    // Running parity and byte count of the data written to register 246 of each bank, with the
    // start address in stad; a write to register 243 restarts them.
    uint8_t parity[3];
    uint16_t count[3];
    uint16_t stad[3];
    uint8_t locked;
};

bool powered(const Chip& c) { return c.line[0] && c.line[1] && c.line[2]; }

bool fault(const char* name) {
    std::string v;
    if (!state_get(kMmtunerModel, "fault", &v)) return false;
    // The spaces around the value let the first word match like the others, and the one before the
    // name keeps it from matching inside a word.
    return (" " + v + " ").find(std::string(" ") + name) != std::string::npos;
}

int parity_of(uint8_t b) { return __builtin_popcount(b) & 1; }

// One request, on the chip `c`; its result or a negative errno. `line` gets
// what the record says, `notes` what the chip did beside it.
struct Ctx {
    const Call* call;
    unsigned long request;
    void* arg;
    int result;
    std::string line;
    std::string notes;
};

// The QPSK C/N curve of the demodulator's reading.
double qpsk_cnr(double base) { return 0.0012 * base * base * base - 0.057 * base * base + 1.86 * base - 3.5; }

// Works out the channel from the divider registers and sets the readings at once. With n about
// 36.3956 and nbuf 2, the frequency is 36.3956 * 26 / 2 * 1000, about 473143 kHz, and (473143 -
// 395143) / 6000 gives channel 13.
void tune(Chip& c, Ctx& x) {
    uint8_t* b1 = c.reg[1];
    // Register 0x26 is the whole part, the next three a 24-bit fraction: 0x80, 0, 0 adds 0.5.
    const double n = b1[0x26] + (b1[0x27] << 16 | b1[0x28] << 8 | b1[0x29]) / 16777216.0;
    const int nbuf = b1[0x2A] ? b1[0x2A] : 1;
    const double f_khz = n * 26.0 / nbuf * 1000.0;
    const int ch = static_cast<int>(lround((f_khz - 395143.0) / 6000.0));
    // The start bit is cleared and the end bit set in the same request, so a caller that polls
    // finds the tune finished at its first read.
    c.reg[0][205] &= 0x7F;
    c.reg[2][178] |= 0x80;  // TNEND
    x.notes += "tune " + std::to_string(ch);
    const TunerStation* st = nullptr;
    const std::vector<TunerStation> list = tuner_stations();
    // A lock needs the right low bits in register 0 and a frequency less than 500 kHz from the
    // channel's centre. If the list names a channel twice, the later entry wins.
    if ((b1[0] & 7) == 1 && std::fabs(f_khz - (395143.0 + 6000.0 * ch)) < 500)
        for (const TunerStation& s : list)
            if (s.channel == ch) st = &s;
    // Clears what the last station left before the outcome is applied, so a failed tune shows no
    // old data.
    memset(b1 + 160, 0, 8);
    b1[149] = 0;
    b1[151] &= static_cast<uint8_t>(~0x30);
    b1[2] &= 0x3F;  // mode 0
    c.locked = st != nullptr;
    if (st == nullptr) {
        c.reg[0][212] = 0x88;  // -120 dBm: noise
        c.reg[0][213] = 0;
        b1[192] = b1[193] = b1[194] = 0;
        return;
    }
    b1[149] = 0xF0;
    b1[151] |= 0x30;
    const uint8_t tmcc[8] = {0x00, 0x48, 0x21, 0x3F, 0x0F, 0x3F, 0x0F, 0x00};
    memcpy(b1 + 160, tmcc, 8);
    // Stored as a two's complement byte: -50 becomes 0xCE.
    c.reg[0][212] = static_cast<uint8_t>(st->rssi_dbm & 0xFF);
    c.reg[0][213] = 0;
    const unsigned r = tuner_cnr_reading(st->cnr_db);
    // Spreads the 20-bit reading over three registers, high bits first: 0xABCDE is stored as 0xAB,
    // 0xCD, 0xE0.
    b1[192] = static_cast<uint8_t>(r >> 12);
    b1[193] = static_cast<uint8_t>(r >> 4);
    b1[194] = static_cast<uint8_t>((r & 0x0F) << 4);
}

// The chip's answer to a register write that does something.
void written(Chip& c, int bank, int addr, uint8_t before, uint8_t mask, Ctx& x) {
    // The register already holds the new value here; only `before` still has the old one.
    const uint8_t now = c.reg[bank][addr];
    if (addr == 242 && mask == 0x41) {  // a patch block's end
        // The fault flips just the bit the caller reads back; the record below keeps the parity
        // really counted.
        const int p = c.parity[bank] ^ (fault("patch_parity") ? 1 : 0);
        c.reg[bank][248] = static_cast<uint8_t>((c.reg[bank][248] & ~0x10) | p << 4);
        char text[80];
        snprintf(text, sizeof text, "patch %d %04x %u parity %d", bank, c.stad[bank], c.count[bank], c.parity[bank]);
        x.notes += text;
        return;
    }
    // Needs bit 0 to go from 0 to 1, so writing the same value again does not start the chip
    // twice.
    if (bank == 0 && addr == 242 && (now & 3) == 3 && !(before & 1)) {  // TNCTL from ROM
        if (!fault("never_starts")) c.reg[0][248] |= 0x40;
        if (fault("rom_parity")) c.reg[0][248] |= 0x10;
        return;
    }
    // Begins a new block. The start address is taken from registers 244 and 245 at this moment, so
    // they must be written earlier: 0x12 and 0x34 give 0x1234.
    if (addr == 243 && (bank == 0 || bank == 2) && (now & 3) >= 2) {
        c.parity[bank] = 0;
        c.count[bank] = 0;
        c.stad[bank] = static_cast<uint16_t>((c.reg[bank][244] & 0x3F) << 8 | c.reg[bank][245]);
        return;
    }
    if (addr == 246) {
        // XOR of the bytes' parities is the parity of all the data: 0x01 and 0x03 give 1 ^ 0 = 1.
        c.parity[bank] ^= static_cast<uint8_t>(parity_of(now));
        c.count[bank]++;
        return;
    }
    if (bank == 0 && addr == 205 && (now & 0x80)) tune(c, x);
    if (bank == 1 && addr == 191) c.reg[1][191] |= 0x03;
}

std::string hex2(int v) {
    char t[8];
    snprintf(t, sizeof t, "%02x", v & 0xFF);
    return t;
}

// A TS block in the caller's node for its next read; its size.
int put_ts(const Chip& c, int fd) {
    // Five packets, 940 bytes, when the stream is started and a station locked; otherwise 0, which
    // empties the node and is no error.
    const int n = c.ts && c.locked ? kPacket * kPacketsPerBlock : 0;
    uint8_t block[kPacket * kPacketsPerBlock];
    // Kept between calls so the packets' 4-bit counter runs on from one block to the next, going
    // from 15 back to 0.
    static uint8_t counter = 0;
    for (int p = 0; p < n / kPacket; p++) {
        uint8_t* pk = block + p * kPacket;
        memset(pk, 0xFF, kPacket);
        pk[0] = 0x47;
        pk[1] = 0x01;
        pk[2] = 0x00;
        pk[3] = static_cast<uint8_t>(0x10 | (counter++ & 0x0F));
    }
    // Emptying first removes the previous block, and the rewind below makes the caller's next read
    // start at the new one.
    if (ftruncate(fd, 0) != 0) return -EIO;
    if (n > 0 && pwrite(fd, block, static_cast<size_t>(n), 0) != n) return -EIO;
    lseek(fd, 0, SEEK_SET);
    return n;
}

int answer(Chip& c, Ctx& x) {
    const unsigned long rq = x.request;
    // Handled before the null check because stopping takes no argument. The other cases fill
    // x.line before they test power, so refused requests are recorded with their details too.
    if (rq == kTsStop) {
        x.line = "ts_stop";
        c.ts = 0;
        return 0;
    }
    if (x.arg == nullptr) return -EFAULT;
    switch (rq) {
    case kLine: {
        LineRw l;
        memcpy(&l, x.arg, sizeof l);
        x.line = "line " + std::to_string(l.id) + " " + std::to_string(l.level);
        const int i = l.id == 11 ? 0 : l.id == 22 ? 1 : l.id == 33 ? 2 : -1;
        if (i < 0) return -EINVAL;
        const bool was = powered(c);
        c.line[i] = l.level != 0;
        // Losing any line of a powered chip wipes registers, lock and stream. The line levels are
        // saved around the memset, or the lines still on would read as off.
        if (was && !powered(c)) {
            const uint8_t lines[3] = {c.line[0], c.line[1], c.line[2]};
            memset(&c, 0, sizeof c);
            memcpy(c.line, lines, 3);
            x.notes = "reset";
        }
        return 0;
    }
    case kVersion: {
        x.line = "version";
        if (!powered(c)) return -EIO;
        memcpy(x.arg, &kDriverVersion, 4);
        return 0;
    }
    case kReadReg:
    case kWriteReg: {
        RegRw r;
        memcpy(&r, x.arg, sizeof r);
        x.line = std::string(rq == kReadReg ? "r " : "w ") + std::to_string(r.bank) + " " + hex2(r.addr);
        if (rq == kWriteReg) x.line += " " + hex2(r.data) + "/" + hex2(r.mask);
        if (!powered(c)) return -EIO;
        if (r.bank < 0 || r.bank > 2) return -EINVAL;
        // The address is a uint8_t and cannot pass 255, so the bank check is enough.
        uint8_t& reg = c.reg[r.bank][r.addr];
        if (rq == kReadReg) {
            r.data = reg;
            memcpy(x.arg, &r, sizeof r);
            return 0;
        }
        const uint8_t before = reg;
        // Only bits set in the mask change: 0xF0 written with data 0x0F and mask 0x03 becomes
        // 0xF3.
        reg = static_cast<uint8_t>((reg & ~r.mask) | (r.data & r.mask));
        written(c, r.bank, r.addr, before, r.mask, x);
        return 0;
    }
    case kReadBlock:
    case kWriteBlock: {
        BlockRw b;
        memcpy(&b, x.arg, sizeof b);
        const bool wr = rq == kWriteBlock;
        x.line = std::string(wr ? "bw " : "br ") + std::to_string(b.bank) + " " + hex2(b.addr);
        if (wr && b.data != nullptr && b.len > 0 && b.len <= 256) x.line += " " + hex_bytes(b.data, static_cast<size_t>(b.len));
        if (!wr) x.line += " " + std::to_string(b.len);
        if (!powered(c)) return -EIO;
        if (b.bank < 0 || b.bank > 2 || b.data == nullptr || b.len <= 0 || b.addr < 0 || b.addr > 255) return -EINVAL;
        // Register 246 is a port: every byte goes to the same address, so the length may exceed
        // the bank. Elsewhere the address advances and must stay inside: from 250, 6 bytes fit and
        // 7 are refused.
        const bool port = b.addr == 246;
        if (!port && b.addr + b.len > 256) return -EINVAL;
        for (int i = 0; i < b.len; i++) {
            const int a = port ? b.addr : b.addr + i;
            if (wr) {
                const uint8_t before = c.reg[b.bank][a];
                c.reg[b.bank][a] = b.data[i];
                // Called per byte and in order, since the parity and count depend on each one. The
                // full mask means a block write never counts as a patch block's end.
                written(c, b.bank, a, before, 0xFF, x);
            } else {
                b.data[i] = c.reg[b.bank][a];
            }
        }
        return 0;
    }
    case kCancelEvent: {
        x.line = "cancel " + hex_bytes(x.arg, 4);
        return powered(c) ? 0 : -EIO;
    }
    case kTsStart:
        x.line = "ts_start " + hex_bytes(x.arg, 24);
        if (!powered(c)) return -EIO;
        c.ts = 1;
        return 0;
    case kTsSize: {
        x.line = "ts_size";
        if (!powered(c)) return -EIO;
        const int n = put_ts(c, x.call->fd);
        if (n < 0) return n;
        const uint32_t size = static_cast<uint32_t>(n);
        memcpy(x.arg, &size, 4);
        return 0;
    }
    }
    char t[32];
    snprintf(t, sizeof t, "request %08lx", rq);
    x.line = t;
    return -ENOTTY;
}

int on_chip(std::string* value, void* p) {
    Ctx& x = *static_cast<Ctx*>(p);
    Chip c{};
    // A stored value of another size is ignored and the chip starts zeroed. A new layout of the
    // same size would be read as if it were the old one.
    if (value->size() == sizeof c) memcpy(&c, value->data(), sizeof c);
    x.result = answer(c, x);
    value->assign(reinterpret_cast<const char*>(&c), sizeof c);
    // Returns 0 even for a refused request; its error travels in x.result.
    return 0;
}

}  // namespace

// Items look like "13:22:-50": channel, C/N in dB, level in dBm. Parsing stops at the first bad
// item, which goes to `bad`, while `out` keeps those before it.
bool tuner_parse_stations(const std::vector<std::string>& items, std::vector<TunerStation>* out, std::string* bad) {
    out->clear();
    for (const std::string& item : items) {
        std::string f[3];
        std::istringstream in(item);
        TunerStation s{};
        if (!std::getline(in, f[0], ':') || !std::getline(in, f[1], ':') || !std::getline(in, f[2]) ||
            !parse_int(f[0], 13, 62, &s.channel) || !parse_int(f[1], -10, 40, &s.cnr_db) ||
            !parse_int(f[2], -120, 0, &s.rssi_dbm)) {
            *bad = item;
            return false;
        }
        out->push_back(s);
    }
    return true;
}

std::string tuner_format_stations(const std::vector<TunerStation>& stations) {
    std::string s;
    for (const TunerStation& st : stations)
        s += std::to_string(st.channel) + " " + std::to_string(st.cnr_db) + " " + std::to_string(st.rssi_dbm) + "\n";
    return s;
}

std::vector<TunerStation> tuner_stations() {
    std::string text;
    // The defaults serve only when no value is stored; a stored empty text means no stations.
    if (!state_get(kMmtunerModel, "stations", &text)) text = kDefaultStations;
    std::vector<TunerStation> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        TunerStation s{};
        if (l >> s.channel >> s.cnr_db >> s.rssi_dbm) out.push_back(s);
    }
    return out;
}

// Inverts qpsk_cnr by halving the interval, then turns the base into a reading. For 10.6 dB the
// base comes out just above 10 and the reading is 6552.
unsigned tuner_cnr_reading(double cnr_db) {
    // The curve rises everywhere; the base within a reading's range (1 to 2^20 - 1).
    double lo = -12.0, hi = 48.1;
    const double want = cnr_db + 0.0005;  // a whole dB reads as at least that
    for (int i = 0; i < 60; i++) {
        const double mid = (lo + hi) / 2;
        (qpsk_cnr(mid) < want ? lo : hi) = mid;
    }
    // Rounding down makes the base read back slightly higher, never lower, so the wanted dB is
    // still reached.
    double x = std::floor(65536.0 / std::pow(10.0, hi / 10.0));
    // Zero is what tune stores without a station, so a real reading stays at 1 or more.
    if (x < 1) x = 1;
    if (x > 0xFFFFF) x = 0xFFFFF;
    return static_cast<unsigned>(x);
}

int mmtuner_ioctl(const Call& call, unsigned long request, void* arg) {
    // The state calls may change errno; a successful request gives the caller its old value back.
    const int caller_errno = errno;
    Ctx x{&call, request, arg, 0, "", ""};
    if (state_update(kMmtunerModel, "chip", on_chip, &x) != 0) {
        errno = EIO;
        return -1;
    }
    std::string line = x.line + " -> " + std::to_string(x.result);
    state_append(kMmtunerModel, "requests", line);
    if (!x.notes.empty()) state_append(kMmtunerModel, "requests", x.notes);
    if (x.result < 0) {
        errno = -x.result;
        return -1;
    }
    errno = caller_errno;
    return x.result;
}

}  // namespace sim
