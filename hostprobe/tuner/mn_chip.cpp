// The MN88553 chip layer: device requests, bring-up, tuning and readings.
#include "mn_chip.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "common/device_path.h"
#include "mn_files.h"
#include "tuner_log.h"

namespace {

// Where the ini file sits on the vendor's boards; the store finds it by name.
const char kIniPath[] = "/sdcard/SN_RgsHexPkg_forXtal26/MN88553.ini";

// The one device this process drives. Readings need fd, status and tuned to agree: tuner_start
// fills the configuration and opens the device, tuner_tune sets tuned and the channel fields, and
// tuner_end undoes the status and closes the descriptor. Nothing here has a lock, so callers must
// keep conflicting calls apart.
struct chip_state {
    int fd = -1;
    // The TUNER_ST flags, with the band class kept in the 0xF0 bits.
    uint16_t status = 0;
    tuner_ini ini;
    double fxtal = 26.0;
    tuner_chtable table;
    bool tuned = false;
    int band = 0, ch = 0, band_class = 0;
    bool ts_running = false;
    bool cnr_measured = false;  // a first C/N measurement waits for bit 0 too
};
chip_state g;

// Scratch space shared by the register files and patches; each file is applied in full before the
// next one is loaded over it.
tuner_reg g_regs[kMnRgsMax];
tuner_patch g_patch;

long mono_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

void sleep_ms(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// The ioctl requests pass through here, so a closed device gives TUNER_ERR_STATE instead of a
// system call on descriptor -1.
int dev_ioctl(unsigned long request, void* arg, const char* fail_text) {
    if (g.fd < 0) {
        MN_ERR("%s: device not open\n", fail_text);
        return TUNER_ERR_STATE;
    }
    if (ioctl(g.fd, request, arg) < 0) {
        // mn_perror reads errno, so nothing may come between the failed ioctl and this call.
        mn_perror(fail_text);
        return TUNER_ERR_DEVICE;
    }
    return TUNER_OK;
}

int set_line(int id, int level) {
    mm_line l{id, level};
    return dev_ioctl(kMmLine, &l, "// control line, failed.");
}

int block_write(int bank, int addr, const uint8_t* data, int len) {
    // The struct is shared with block_read and its pointer is not const, hence the cast.
    mm_block_rw b{bank, addr, const_cast<uint8_t*>(data), len};
    return dev_ioctl(kMmWriteBlock, &b, "// write registers continuously, failed.");
}

int block_read(int bank, int addr, uint8_t* data, int len) {
    mm_block_rw b{bank, addr, data, len};
    return dev_ioctl(kMmReadBlock, &b, "// read registers continuously, failed.");
}

// The bits serve as value and as mask, so the register's other bits are kept.
int set_bits(int bank, int addr, uint8_t bits) { return tuner_reg_write(bank, addr, bits, bits); }
int clear_bits(int bank, int addr, uint8_t bits) { return tuner_reg_write(bank, addr, 0, bits); }

// Polls (bank, addr) every `period` ms until (value & want) == want, for at
// most `bound` ms of elapsed time. 0, 257 on a time-out or a read failure.
int poll_bits(int bank, int addr, uint8_t want, long period, long bound, uint8_t* last) {
    const long start = mono_ms();
    for (;;) {
        if (tuner_reg_read(bank, addr, last) != TUNER_OK) return TUNER_ERR_DEVICE;
        if ((*last & want) == want) return TUNER_OK;
        // Time is checked after the read, so there is at least one read even with a bound of 0,
        // and a bit that appears during the last sleep is still seen.
        if (mono_ms() - start >= bound) return TUNER_ERR_DEVICE;
        sleep_ms(period);
    }
}

// ---- bring-up steps ----

int loadrom_tnctl_start() {
    // The chain relies on TUNER_OK being 0: the first failing write ends it and the later ones are
    // not made.
    if (tuner_reg_write(0, 244, 0, 0x3F) || tuner_reg_write(0, 245, 0, 0xFF) || tuner_reg_write(0, 243, 3, 3)) {
        MN_ERR("TNCTL: address and block reset fail.\n");
        return TUNER_ERR_DEVICE;
    }
    if (tuner_reg_write(1, 1, 0, 0xF0)) {
        MN_ERR("TNCTL: release power down mode fail.\n");
        return TUNER_ERR_DEVICE;
    }
    // The three bits are cleared first and then set one at a time, bit 1 before bit 0.
    if (clear_bits(0, 242, 0x07) || set_bits(0, 242, 0x02) || set_bits(0, 242, 0x01)) {
        MN_ERR("TNCTL: Restart & loading from ROM, Fail.\n");
        return TUNER_ERR_DEVICE;
    }
    MN_LOG("TNCTL: now loading firmware from ROM.\n");
    return TUNER_OK;
}

int loadrom_pseq1_start() {
    if (tuner_reg_write(2, 243, 3, 3)) {
        MN_ERR("PSEQ1: address and block reset fail.\n");
        return TUNER_ERR_DEVICE;
    }
    if (tuner_reg_write(2, 242, 0, 3) || set_bits(2, 242, 0x02)) return TUNER_ERR_DEVICE;
    MN_LOG("PSEQ1 enable.\n");
    return TUNER_OK;
}

// Runs while the TNCTL ROM load is under way; the next step is the one that waits for it. The
// files are applied in list order, so a register named in two of them keeps the later value.
int setup_reg() {
    const char* files[] = {g.ini.regfile_rf, g.ini.regfile_ofdm, g.ini.regfile_soc};
    for (const char* f : files) {
        const int n = tuner_read_rgsfile(f, g_regs, kMnRgsMax);
        // The reader reports an error as a negative count; the chip layer's codes are positive.
        if (n < 0) return -n;
        for (int i = 0; i < n; i++) {
            if (tuner_reg_write(g_regs[i].bank, g_regs[i].addr, g_regs[i].val, 0xFF) != TUNER_OK) {
                MN_ERR("Register initialize fail, .rgs file:%s\n", f);
                return TUNER_ERR_DEVICE;
            }
        }
    }
    return TUNER_OK;
}

int loadrom_tnctl_check() {
    uint8_t flg = 0;
    const long start = mono_ms();
    for (;;) {
        if (tuner_reg_read(0, 248, &flg) != TUNER_OK) {
            MN_ERR("TNCFLG register read error\n");
            return TUNER_ERR_DEVICE;
        }
        // Bit 6 means the load has ended, and only then is bit 4 judged, from the same reading:
        // 0x40 is a good load, 0x50 a parity error.
        if (flg & 0x40) break;
        if (mono_ms() - start >= 500) {
            MN_ERR("TIMEOUT: loading firmware from ROM\n");
            return TUNER_ERR_DEVICE;
        }
        sleep_ms(100);
    }
    if (flg & 0x10) {
        MN_ERR("TNCTL: parity check error in loading ROM\n");
        return TUNER_ERR_DEVICE;
    }
    return TUNER_OK;
}

// What differs between the two patch targets: the register bank, how many bits of register 244
// take the high address byte, and the mode written to register 243.
struct patch_target {
    int bank;
    uint8_t addr_mask, start_mode;
    const char* name;
};

int write_patch_block(const patch_target& t, const tuner_patch_block& b) {
    // The start address is split over two registers: 0x1234 puts 0x12 in 244 and 0x34 in 245. It
    // is set once per block, before any data.
    if (tuner_reg_write(t.bank, 244, static_cast<uint8_t>(b.stad >> 8), t.addr_mask) ||
        tuner_reg_write(t.bank, 245, static_cast<uint8_t>(b.stad), 0xFF) ||
        tuner_reg_write(t.bank, 243, t.start_mode, 0x03)) {
        MN_ERR("%s firmware patch, cannot set start address\n", t.name);
        return TUNER_ERR_DEVICE;
    }
    // At most four bytes go out per request: a block of 10 is sent as 4, 4 and 2, each to register
    // 246.
    for (int at = 0; at < b.count; at += 4) {
        const int n = b.count - at < 4 ? b.count - at : 4;
        if (block_write(t.bank, 246, g_patch.data + b.first + at, n) != TUNER_OK) {
            MN_ERR("%s firmware patch transfer error\n", t.name);
            return TUNER_ERR_DEVICE;
        }
    }
    // A negative prty means the file gives no parity for this block: bit 6 is set and the result
    // is not read. Bit 0 is cleared in both cases.
    if (tuner_reg_write(t.bank, 242, b.prty < 0 ? 0x40 : 0x00, 0x41)) {
        MN_ERR("set PRTYMD fail\n");
        return TUNER_ERR_DEVICE;
    }
    if (b.prty < 0) {
        MN_LOG("SKIP parity check on this patch block writing\n");
        return TUNER_OK;
    }
    uint8_t flg = 0;
    if (tuner_reg_read(t.bank, 248, &flg) != TUNER_OK) return TUNER_ERR_DEVICE;
    // The shift binds tighter than the mask, so this is bit 4 alone.
    const int parity = flg >> 4 & 1;
    if (parity != b.prty) {
        MN_ERR("%s: parity check error\n", t.name);
        return TUNER_ERR_DEVICE;
    }
    MN_LOG("PARITY=%d (expectation:%d)\n", parity, b.prty);
    return TUNER_OK;
}

// The whole file is read before the first register is written, so an unreadable patch changes
// nothing on the chip. If a block fails, the ones before it stay written.
int patch_apply(const patch_target& t, const char* file) {
    const int rc = tuner_read_fw_patch(file, &g_patch);
    if (rc != TUNER_OK) return rc;
    for (int i = 0; i < g_patch.nblocks; i++) {
        const int r = write_patch_block(t, g_patch.blocks[i]);
        if (r != TUNER_OK) return r;
    }
    return TUNER_OK;
}

const patch_target kPseq1{2, 0x1F, 3, "PSEQ1"};
const patch_target kTnctl{0, 0x3F, 2, "TNCTL"};

int pseq1_patch_apply() { return patch_apply(kPseq1, g.ini.pseq_hex); }
int tnctl_patch_apply() { return patch_apply(kTnctl, g.ini.tnctl_hex); }

int release(int bank) {
    // Bit 1 is raised first, then both low bits are dropped; those are the bits the load and patch
    // steps set in register 243.
    if (set_bits(bank, 243, 0x02) || clear_bits(bank, 243, 0x03)) return TUNER_ERR_DEVICE;
    return TUNER_OK;
}

int tnctl_release() {
    const int rc = release(0);
    // The PSEQ1 release is the next step and must not follow at once.
    if (rc == TUNER_OK) sleep_ms(250);
    return rc;
}

int pseq1_release() {
    const int rc = release(2);
    if (rc != TUNER_OK) MN_ERR("register(PSCSET) write error\n");
    return rc;
}

struct init_step {
    const char* name;
    int (*run)();
};
// Run in this order by tuner_start. Both ROM loads are started first, the TNCTL load is confirmed
// before any patch is written, and the releases come last, when registers and patches are in
// place.
const init_step kInitSteps[] = {
    {"tuner_ini_tnctl_loadrom_start", loadrom_tnctl_start}, {"tuner_ini_pseq1_loadrom_start", loadrom_pseq1_start},
    {"tuner_ini_setup_reg", setup_reg},                     {"tuner_ini_tnctl_loadrom_check", loadrom_tnctl_check},
    {"tuner_ini_pseq1_patch_apply", pseq1_patch_apply},     {"tuner_ini_tnctl_patch_apply", tnctl_patch_apply},
    {"tuner_ini_tnctl_release", tnctl_release},             {"tuner_ini_pseq1_release", pseq1_release},
};

// Drops all three lines, then raises 22, 33 and 11 with a pause after each. TUNER_ST_POWER_SEQ is
// set only when the whole sequence has worked, and it is what makes tuner_end lower the lines
// again.
int power_on() {
    g.status |= TUNER_ST_POWERED;
    if (set_line(11, 0) || set_line(22, 0) || set_line(33, 0)) return TUNER_ERR_DEVICE;
    if (set_line(22, 1)) return TUNER_ERR_DEVICE;
    sleep_ms(5);
    if (set_line(33, 1)) return TUNER_ERR_DEVICE;
    sleep_ms(20);
    if (set_line(11, 1)) return TUNER_ERR_DEVICE;
    sleep_ms(10);
    uint32_t version = 0;
    // The value is only logged, but a driver that does not answer ends the power-up here.
    if (dev_ioctl(kMmVersion, &version, "// Check driver version and CHIPRD.") != TUNER_OK) return TUNER_ERR_DEVICE;
    MN_LOG("driver version and CHIPRD: 0x%08x\n", version);
    g.status |= TUNER_ST_POWER_SEQ;
    return TUNER_OK;
}

int read_chip_status() {
    uint8_t r242 = 0, r0 = 0, r2 = 0;
    if (tuner_reg_read(0, 242, &r242) || tuner_reg_read(1, 0, &r0) || tuner_reg_read(1, 2, &r2)) return TUNER_ERR_DEVICE;
    // loadrom_tnctl_start sets this bit; finding it set makes tuner_start skip the init steps.
    if (r242 & 0x02) g.status |= TUNER_ST_FW;
    // The old class is cleared first, or two classes could mix. A register value of 0x0C gives
    // class 4, stored as 0x40.
    g.status = static_cast<uint16_t>((g.status & ~0xF0u) | (r0 & 0x07u) << 4);
    return TUNER_OK;
}

}  // namespace

void mn_perror(const char* text) {
    // Saved at once, because fprintf may change errno before the second message.
    const int e = errno;
    fprintf(stderr, "%s: %s\n", text, strerror(e));
    MN_ERR("%s: %s\n", text, strerror(e));
}

uint16_t tuner_status() { return g.status; }

int tuner_reg_read(int bank, int addr, uint8_t* val) {
    mm_reg_rw r{};
    r.bank = bank;
    r.addr = static_cast<uint8_t>(addr);
    const int rc = dev_ioctl(kMmReadReg, &r, "// read single register, failed.");
    // On failure the caller's value is left as it was, which is why callers set theirs to 0 first.
    if (rc == TUNER_OK) *val = r.data;
    return rc;
}

int tuner_reg_write(int bank, int addr, uint8_t val, uint8_t mask) {
    mm_reg_rw r{};
    r.bank = bank;
    r.addr = static_cast<uint8_t>(addr);
    r.data = val;
    r.mask = mask;
    return dev_ioctl(kMmWriteReg, &r, "// write single register, failed.");
}

// Can be called again at any stage: an open descriptor is kept and a powered chip is not powered
// twice. A failure after the open leaves the device open for the next start, or for tuner_end to
// close.
int tuner_start() {
    fprintf(stderr, "// libTuner (for %s) ver. %d.%d.%d %s (%s)\n", "MN88553", 0, 6, 3, "", "");
    int rc = tuner_ini_read_inifile(kIniPath, &g.ini);
    if (rc != TUNER_OK) return rc;
    g.fxtal = tuner_fxtal();
    // A restart needs a new tune before the signal can be read.
    g.tuned = false;
    if (g.fd >= 0) {
        MN_LOG("The logical device has been already opened.\n");
    } else {
        g.fd = open(device_path("/dev/mmtuner"), O_RDWR | O_CLOEXEC);
        if (g.fd < 0) {
            mn_perror("// open logical device.");
            g.status |= TUNER_ST_ERROR;
            return TUNER_ERR_NOMEM;
        }
    }
    g.status |= TUNER_ST_OPEN;
    MN_LOG("end status: 0x%04x\n", g.status);
    if (!(g.status & TUNER_ST_POWERED)) {
        rc = power_on();
        if (rc != TUNER_OK) {
            g.status &= static_cast<uint16_t>(~TUNER_ST_POWERED);  // the next start runs the sequence again
            return rc;
        }
    }
    // The table depends on the file name from the ini and on the crystal frequency, so it is
    // loaded after both are known.
    rc = tuner_ini_read_chfile(g.ini.chfile, g.fxtal, &g.table);
    if (rc != TUNER_OK) return rc;
    rc = read_chip_status();
    if (rc != TUNER_OK) return rc;
    if (g.status & TUNER_ST_FW) {
        MN_LOG("already initialized, skip initialize operation\n");
        return TUNER_OK;
    }
    // The first failing step ends the start without TUNER_ST_FW, and tuner_tune then refuses to
    // run.
    for (const init_step& s : kInitSteps) {
        MN_LOG("%s call\n", s.name);
        rc = s.run();
        if (rc != TUNER_OK) {
            MN_ERR("%s error with %d\n", s.name, rc);
            return rc;
        }
    }
    g.status |= TUNER_ST_FW;
    g.cnr_measured = false;
    MN_LOG("Done.\n");
    return TUNER_OK;
}

int tuner_end() {
    // The stop request needs the descriptor, so it comes before the close.
    if (g.ts_running) tuner_ts_stop();
    if (g.status & TUNER_ST_POWER_SEQ) {
        sleep_ms(5);
        set_line(11, 0);
        sleep_ms(5);
        set_line(22, 0);
        set_line(33, 0);
        sleep_ms(5);
    }
    g.status &= static_cast<uint16_t>(~(TUNER_ST_POWER_SEQ | TUNER_ST_POWERED | TUNER_ST_FW | 0xF0));
    MN_LOG("End status: 0x%04x\n", g.status);
    if (g.fd < 0) {
        MN_LOG("The logical device has been already closed.\n");
    } else {
        close(g.fd);
        g.fd = -1;
    }
    g.status &= static_cast<uint16_t>(~TUNER_ST_OPEN);
    g.tuned = false;
    return TUNER_OK;
}

namespace {

// The row's register values, where the chip takes them.
int write_row(const tuner_channel& c) {
    struct W {
        int bank, addr;
        uint32_t val;
    };
    // Three-byte values go high byte first, and the cast below keeps the low byte of each shift: a
    // fad of 0x123456 writes 0x12, 0x34 and 0x56 to 0x20, 0x21 and 0x22.
    const W w[] = {
        {1, 0x10, c.reg[0]},  {1, 0x11, c.reg[1]},  {1, 0x12, c.reg[2]},  {1, 0x13, c.reg[3]},
        {1, 0x14, c.reg[4]},  {1, 0x15, c.reg[5]},  {1, 0x16, c.reg[6]},  {1, 0x17, c.reg[7]},
        {1, 0x18, c.reg[8]},  {1, 0x19, c.reg[9]},  {1, 0x1A, c.reg[10]}, {1, 0x1B, c.reg[11]},
        {1, 0x1C, c.reg[12]}, {2, 0x10, c.reg[13]}, {2, 0x11, c.reg[14]}, {1, 0x20, c.fad >> 16},
        {1, 0x21, c.fad >> 8}, {1, 0x22, c.fad},    {1, 0x23, c.ncofrq >> 16}, {1, 0x24, c.ncofrq >> 8},
        {1, 0x25, c.ncofrq},  {1, 0x26, c.p_m},     {1, 0x27, c.p_k >> 16}, {1, 0x28, c.p_k >> 8},
        {1, 0x29, c.p_k},     {1, 0x2A, c.nbuf},    {1, 0x2B, c.fsft},
    };
    for (const W& x : w)
        if (tuner_reg_write(x.bank, x.addr, static_cast<uint8_t>(x.val), 0xFF) != TUNER_OK) return TUNER_ERR_DEVICE;
    // The band class and then bit 7 of register 205 are written last, when every value of the row
    // is in place.
    if (tuner_reg_write(1, 0, static_cast<uint8_t>(tuner_band_class(c.band)), 0x07) != TUNER_OK) return TUNER_ERR_DEVICE;
    return set_bits(0, 205, 0x80);
}

// The sync flags: bits 4-7 of register 149 as bits 0-3, bit 5 of 151 as bit 4.
int wait_sync(uint8_t* flags) {
    const long start = mono_ms();
    for (;;) {
        // For example, 0x30 in register 149 and 0x20 in 151 give 0x03 and 0x10, together 0x13.
        uint8_t r149 = 0, r151 = 0;
        if (tuner_reg_read(1, 149, &r149) || tuner_reg_read(1, 151, &r151)) return TUNER_ERR_DEVICE;
        *flags = static_cast<uint8_t>((r149 >> 4 & 0x0F) | (r151 >> 5 & 1) << 4);
        if (*flags != 0) return TUNER_OK;
        const long waited = mono_ms() - start;
        // Running out of time is not an error. 0x0F leaves bit 4 clear, and MtvHAL_ScanChannel
        // tests that bit.
        if (waited >= 700) {
            *flags = 0x0F;
            return TUNER_OK;
        }
        sleep_ms(50);
    }
}

}  // namespace

int tuner_tune(int band, int ch, uint8_t* sync) {
    *sync = 0;
    const uint16_t need = TUNER_ST_POWERED | TUNER_ST_POWER_SEQ | TUNER_ST_OPEN | TUNER_ST_FW;
    // All four flags are required, so tuning is refused until a start has completed, firmware
    // included.
    if ((g.status & need) != need) return TUNER_ERR_STATE;
    if (band < 0 || band >= kMnBands) return TUNER_ERR_BAND;
    MN_LOG("start status: 0x%04x\n", g.status);
    MN_LOG("tuning(single) start, %s-%d\n", kMnBandNames[band], ch);
    MN_LOG("tuning step. 01: IRQ mask\n");
    uint8_t irq[3];
    if (block_read(1, 220, irq, 3) != TUNER_OK) return TUNER_ERR_DEVICE;
    // Low byte first: 0x01, 0x02, 0x03 become 0x030201.
    uint32_t mask = static_cast<uint32_t>(irq[0]) | static_cast<uint32_t>(irq[1]) << 8 | static_cast<uint32_t>(irq[2]) << 16;
    if (dev_ioctl(kMmCancelEvent, &mask, "// cancel the event condition, failed.") != TUNER_OK) {
        MN_ERR("tunerx_cancel_event() fail.\n");
        return TUNER_ERR_DEVICE;
    }
    // The channel is looked up before any tuning register is written, so an unknown one leaves the
    // current tuning valid.
    const tuner_channel* row = tuner_find_channel(&g.table, band, ch);
    if (row == nullptr) {
        MN_ERR("illegal target ch\n");
        return TUNER_ERR_ARG;
    }
    // Cleared before the first write: if a later step fails, tuner_signal_read refuses until a
    // tune succeeds.
    g.tuned = false;
    if (write_row(*row) != TUNER_OK) return TUNER_ERR_DEVICE;
    sleep_ms(30);
    MN_LOG("tuning step. 4.12.1: wait a assert of TNEND\n");
    uint8_t last = 0;
    // Waits up to three seconds for bit 7, looking every 5 ms.
    if (poll_bits(2, 178, 0x80, 5, 3000, &last) != TUNER_OK) {
        MN_ERR("tuner_tune_wait_tnend(), error\n");
        return TUNER_ERR_DEVICE;
    }
    MN_LOG("tuning step. 4.12.2/3/4: wait synchronization\n");
    const long start = mono_ms();
    if (wait_sync(sync) != TUNER_OK) {
        MN_ERR("tuner_tune_wait_sync(), error\n");
        return TUNER_ERR_DEVICE;
    }
    uint8_t r0 = 0;
    if (tuner_reg_read(1, 0, &r0) != TUNER_OK) return TUNER_ERR_DEVICE;
    const int cls = r0 & 0x07;
    // Just one of the three class bits may be set; tuner_cnr_from_reading picks its curve by this
    // value.
    if (cls != 1 && cls != 2 && cls != 4) return TUNER_ERR_STATE;
    fprintf(stderr, "sync  %f \n", (mono_ms() - start) / 1000.0);
    MN_LOG("sync detection flag = 0x%02x\n", *sync);
    MN_LOG("tuning(single) band:%s ch=%d end\n", kMnBandNames[band], ch);
    g.status = static_cast<uint16_t>((g.status & ~0xF0u) | static_cast<unsigned>(cls) << 4);
    MN_LOG("end status: 0x%04x\n", g.status);
    g.band = band;
    g.ch = ch;
    g.band_class = cls;
    g.tuned = true;
    if (set_bits(1, 135, 0x02) != TUNER_OK) {
        MN_ERR("Re-Start the C/N circuit, failed.\n");
        return TUNER_ERR_DEVICE;
    }
    return TUNER_OK;
}

int tuner_ts_start() {
    uint8_t set[24] = {4, 4, 4, 5, 5, 5, 0, 0};
    set[20] = 8;
    const int rc = dev_ioctl(kMmTsStart, set, "// start TS I/F, failed.");
    // Set only when the driver agrees, so tuner_end does not stop a stream that never began.
    if (rc == TUNER_OK) g.ts_running = true;
    return rc;
}

int tuner_ts_stop() {
    const int rc = dev_ioctl(kMmTsStop, nullptr, "// stop TS I/F, failed.");
    // Cleared even when the request fails, so tuner_end does not try a second time.
    g.ts_running = false;
    return rc;
}

int tuner_read_ts(uint8_t* buf, int len, int* got) {
    *got = 0;
    uint32_t avail = 0;
    int rc = dev_ioctl(kMmTsSize, &avail, "// read TS data, failed.");
    if (rc != TUNER_OK) return rc;
    // Limited by the buffer and by what the driver has, then cut to whole packets: 500 bytes
    // waiting gives 376. Fewer than 188 return success with a size of 0.
    int want = len < static_cast<int>(avail) ? len : static_cast<int>(avail);
    want -= want % 188;
    if (want == 0) return TUNER_OK;
    const ssize_t n = read(g.fd, buf, static_cast<size_t>(want));
    if (n < 0) {
        mn_perror("// read TS data, failed.");
        return TUNER_ERR_DEVICE;
    }
    // A short read is an error, and the size stays 0 although buf may already hold some bytes.
    if (n != want) return TUNER_ERR_SHORT;
    *got = static_cast<int>(n);
    return TUNER_OK;
}

int tuner_status_read(int* lock) {
    *lock = 0;
    uint8_t st[4];
    const int rc = block_read(1, 148, st, 4);
    if (rc != TUNER_OK) return rc;
    *lock = st[3] >> 4 & 1;
    return TUNER_OK;
}

// Turns the raw reading into dB; a smaller reading means a better signal. At 656 base is about 20,
// so mode 0 gives 22.0 on the straight line and about 20.5 for g_mod 1. On false the caller's cnr
// is not written.
bool tuner_cnr_from_reading(uint32_t x, int mode, int g_mod, int band_class, double* cnr) {
    if (x == 0) return false;  // no measurement: there is nothing to divide by
    const double base = 10.0 * log10(65536.0 / x);
    const double c = base * base;
    const double b3 = c * base;
    // Shared by modes 0 and 3. Mode 3 leaves out the g_mod 3 curve, so that modulation gets the
    // straight line there, as does -1 for an unlocked signal.
    auto mode0 = [&](bool with64) {
        if (g_mod == 3 && with64) return 0.0012 * b3 - 0.07 * c + 2.85 * base - 19;
        if (g_mod == 2) return 0.002 * b3 - 0.12 * c + 3.5 * base - 18;
        if (g_mod == 1) return 0.0012 * b3 - 0.057 * c + 1.86 * base - 3.5;
        return base + 2;
    };
    switch (mode) {
    case 0:
        *cnr = mode0(true);
        return true;
    case 3:
        *cnr = mode0(false);
        return true;
    case 1:
        if (band_class == 1) {
            if (g_mod == 1) *cnr = 0.0012 * b3 - 0.057 * c + 1.86 * base - 3.5;
            else if (g_mod == 2) *cnr = 0.002 * b3 - 0.12 * c + 3.5 * base - 18;
            else *cnr = base + 2.3;
            return true;
        }
        if (band_class == 4) {
            if (g_mod == 1) *cnr = 0.0022 * b3 - 0.095 * c + 2.25 * base - 4.5;
            else if (g_mod == 2) *cnr = 0.0026 * b3 - 0.14 * c + 3.7 * base - 18.5;
            else *cnr = base + 2.3;
            return true;
        }
        // Mode 1 has curves for band classes 1 and 4 only, so class 2 gives no result.
        return false;
    default:
        return false;
    }
}

namespace {

bool no_segments(const tuner_layer& l) { return l.segments == 15 || l.segments == 0; }

int read_tmcc(tuner_signal* s) {
    uint8_t t[8];
    const int rc = block_read(1, 160, t, 8);
    if (rc != TUNER_OK) return rc;
    // The top two bits of this byte are the partial field and the rest belongs to the first layer:
    // 0x53 gives partial 1, then 2 and 3 as that layer's first two fields.
    s->partial = t[1] >> 6 & 3;
    for (int i = 0; i < 3; i++) {
        const uint8_t a = t[1 + 2 * i], b = t[2 + 2 * i];
        s->layer[i] = {a >> 3 & 7, a & 7, b >> 4 & 7, b & 0x0F};
    }
    return TUNER_OK;
}

int read_cnr(const tuner_signal* s, double* cnr) {
    uint8_t r134 = 0, r135 = 0, r137 = 0, r2 = 0;
    if (tuner_reg_read(1, 134, &r134) || tuner_reg_read(1, 135, &r135) || tuner_reg_read(1, 137, &r137) ||
        tuner_reg_read(1, 2, &r2))
        return TUNER_ERR_DEVICE;
    // Bit 0 set in any of the three registers rules out a measurement, and nothing is started.
    if ((r134 | r135 | r137) & 1) return TUNER_ERR_STATE;
    const int mode = r2 >> 6 & 3;
    if (tuner_reg_write(1, 191, 0x01, 0xFF) != TUNER_OK) return TUNER_ERR_DEVICE;
    uint8_t last = 0;
    // Both bits must be set the first time, only bit 1 afterwards. The flag survives retuning and
    // is reset when tuner_start runs the init steps.
    if (poll_bits(1, 191, g.cnr_measured ? 0x02 : 0x03, 5, 3000, &last) != TUNER_OK) return TUNER_ERR_DEVICE;
    g.cnr_measured = true;
    uint8_t r[3];
    if (tuner_reg_read(1, 192, &r[0]) || tuner_reg_read(1, 193, &r[1]) || tuner_reg_read(1, 194, &r[2]))
        return TUNER_ERR_DEVICE;
    // A 20-bit value whose last four bits sit at the top of the third byte: 0x01, 0x23, 0x40 make
    // 0x1234.
    const uint32_t x = static_cast<uint32_t>(r[0]) << 12 | static_cast<uint32_t>(r[1]) << 4 | r[2] >> 4;
    int layer = 0;  // A
    // Layer B is used in mode 0 when it has segments and in mode 3 when partial is set; otherwise
    // it is A. Without lock no layer data was read, so no modulation is used.
    if (mode == 0 && !no_segments(s->layer[1])) layer = 1;
    if (mode == 3 && s->partial) layer = 1;
    if (!s->lock) layer = -1;
    const int gm = layer < 0 ? -1 : s->layer[layer].modulation;
    if (!tuner_cnr_from_reading(x, mode, gm, g.band_class, cnr)) {
        MN_ERR("C/N: no measurement (reading %u, mode %d)\n", x, mode);
        // A reading of 0 and an unsupported mode or band class fail with different codes.
        return x == 0 ? TUNER_ERR_ARG : TUNER_ERR_STATE;
    }
    return TUNER_OK;
}

}  // namespace

// The lock is read first, because it decides whether the layers are read and which C/N curve
// applies. A later failure leaves the struct partly filled.
int tuner_signal_read(tuner_signal* s) {
    memset(s, 0, sizeof *s);
    if (g.fd < 0 || !(g.status & TUNER_ST_FW)) return TUNER_ERR_STATE;
    if (!g.tuned) return TUNER_ERR_ARG;
    int rc = tuner_status_read(&s->lock);
    if (rc != TUNER_OK) return rc;
    uint8_t r212 = 0, r213 = 0;
    if (tuner_reg_read(0, 212, &r212) || tuner_reg_read(0, 213, &r213)) return TUNER_ERR_DEVICE;
    // Register 212 holds whole dB as a signed byte and the top half of 213 sixteenths: 200 and
    // 0x80 give 200.5 - 256 = -55.5, stored as -5,550,000.
    double rssi = r212 + (r213 >> 4) / 16.0;
    if (r212 >= 128) rssi -= 256;
    s->rssi = static_cast<int32_t>(lround(rssi * 100000));
    // Marks every layer as absent; without lock this stays, and isdbt_antenna_level then reports
    // 0.
    for (tuner_layer& l : s->layer) l.segments = 15;
    if (s->lock) {
        rc = read_tmcc(s);
        if (rc != TUNER_OK) return rc;
    }
    double cnr = 0;
    rc = read_cnr(s, &cnr);
    if (rc != TUNER_OK) return rc;
    if (cnr > 20000) cnr = 20000;  // keeps dB × 100,000 in 32 bits
    if (cnr < -20000) cnr = -20000;
    s->cnr = static_cast<int32_t>(lround(cnr * 100000));
    return TUNER_OK;
}
