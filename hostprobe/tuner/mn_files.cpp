// The tuner's configuration files: embedded store and readers.
#include "mn_files.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/device_path.h"
#include "common/unique_fd.h"
#include "common/io.h"
#include "mn_store_data.h"
#include "tuner_log.h"

namespace {

// Every reader works on this one table: mnopen hands out a pointer into it, and the read position
// sits in the entry itself. Two loops over the same file would therefore move each other's
// position, and opening a file again restarts it for both.
mnfile g_files[kMnFiles];
bool g_files_ready = false;

void files_init() {
    // Filling the table a second time would undo what mnfile_override has put there, so later
    // calls leave it alone.
    if (g_files_ready) return;
    for (int i = 0; i < kMnFiles; i++) {
        snprintf(g_files[i].name, sizeof g_files[i].name, "%s", kMnEmbedded[i].name);
        g_files[i].contents = kMnEmbedded[i].contents;
        g_files[i].size = kMnEmbedded[i].size;
        g_files[i].pos = 0;
    }
    g_files_ready = true;
}

// Line buffer of the readers: the longest name the ini file takes, its key and blanks.
constexpr int kLineMax = 1024;

// Blanks before the slashes are allowed. A "//" that follows data on a line is not recognised here
// and reaches the parser as text.
bool comment_line(const char* line) {
    while (*line == ' ' || *line == '\t') line++;
    return line[0] == '/' && line[1] == '/';
}

bool blank_line(const char* line) {
    for (; *line; line++)
        if (*line != ' ' && *line != '\t' && *line != '\r' && *line != '\n') return false;
    return true;
}

// A hexadecimal number with an optional "0x" or "&H" prefix and blanks around
// it, at most `max`.
bool parse_hex(const char* s, unsigned long max, unsigned long* out) {
    while (*s == ' ' || *s == '\t') s++;
    // strtoul in base 16 would take "0x" but not "&H", so both are skipped by hand: "&H1F" gives
    // 31.
    if ((s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) || (s[0] == '&' && (s[1] == 'H' || s[1] == 'h'))) s += 2;
    // strtoul also accepts a sign and would turn "-1" into a huge value. Asking for a digit first
    // refuses that, an empty string and a bare prefix.
    if (!((*s >= '0' && *s <= '9') || (*s >= 'a' && *s <= 'f') || (*s >= 'A' && *s <= 'F'))) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long v = strtoul(s, &end, 16);
    if (errno != 0) return false;
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') end++;
    // Only blanks and a line ending may follow the digits, so "1G" fails instead of reading as 1.
    // On failure *out keeps its old value.
    if (*end != '\0' || v > max) return false;
    *out = v;
    return true;
}

bool parse_dec(const char* s, long max, long* out) {
    while (*s == ' ' || *s == '\t') s++;
    // No sign is accepted, so a successful result lies in 0 to max.
    if (*s < '0' || *s > '9') return false;
    char* end = nullptr;
    errno = 0;
    long v = strtol(s, &end, 10);
    if (errno != 0) return false;
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') end++;
    if (*end != '\0' || v > max) return false;
    *out = v;
    return true;
}

// Splits `line` in place at any of `seps`; the number of tokens (at most max).
int split(char* line, const char* seps, char** tok, int max) {
    int n = 0;
    char* save = nullptr;
    // The tokens point into `line` and hold until its buffer is refilled. A run of separators
    // counts as one, so there are no empty tokens. Further tokens are dropped, so a result equal
    // to max may mean exactly max or more.
    for (char* t = strtok_r(line, seps, &save); t != nullptr && n < max; t = strtok_r(nullptr, seps, &save)) tok[n++] = t;
    return n;
}

}  // namespace

// ---- embedded store ----

mnfile* mnopen(const char* path) {
    files_init();
    if (path == nullptr) return nullptr;
    for (mnfile& f : g_files) {
        // The entry's name may stand anywhere in the path, so a directory in front of it does no
        // harm. If several names occur, the first in table order wins.
        if (strstr(path, f.name) != nullptr) {
            f.pos = 0;  // every open reads from the top
            return &f;
        }
    }
    return nullptr;
}

char* mngets(char* buf, int size, mnfile* f, bool* too_long) {
    *too_long = false;
    if (size < 2 || f->pos >= f->size) return nullptr;
    int n = 0;
    while (f->pos < f->size) {
        char c = f->contents[f->pos++];
        // Bytes that no longer fit are still consumed, which leaves the position at the start of
        // the next line. With a 1024-byte buffer, 1023 bytes including the newline fit; one more
        // sets too_long.
        if (n < size - 1) {
            buf[n++] = c;
        } else {
            *too_long = true;
        }
        if (c == '\n') break;
    }
    buf[n] = '\0';
    // nullptr stands for both the end and an overlong line, so callers must look at too_long
    // before they take it as the end.
    if (*too_long) return nullptr;
    return buf;
}

void mnrewind(mnfile* f) { f->pos = 0; }

void mnfile_override(int index, const char* contents, size_t size) {
    // The table must be filled before the change; otherwise the first mnopen would fill it and
    // overwrite the replacement.
    files_init();
    if (index < 0 || index >= kMnFiles) return;
    // The pointer is stored without copying the text, so the caller's buffer must live as long as
    // the entry is read. With nullptr, `size` is ignored and the built-in size used.
    g_files[index].contents = contents ? contents : kMnEmbedded[index].contents;
    g_files[index].size = contents ? size : kMnEmbedded[index].size;
    g_files[index].pos = 0;
}

const char* mnfile_name(int index) { return index >= 0 && index < kMnFiles ? kMnEmbedded[index].name : ""; }

// ---- ini ----

int tuner_ini_read_inifile(const char* path, tuner_ini* ini) {
    // Clearing first makes each name whose key is absent from the file an empty string. The
    // defaults also stand when the file cannot be opened.
    memset(ini, 0, sizeof *ini);
    ini->sadr_rf = 0x60;
    ini->sadr_ofdm = 0x61;
    ini->sadr_soc = 0x62;
    mnfile* fp = mnopen(path);
    if (fp == nullptr) {
        MN_ERR("tuner_ini_read_inifile mnfp = mnopen fail\n\n");
        return TUNER_ERR_ARG;
    }
    // Each destination must hold kMnNameMax + 1 bytes, because the length check and the copy below
    // use that size for all of them.
    struct NameKey {
        const char* key;
        char* dst;
    };
    const NameKey names[] = {{"regfile_rf", ini->regfile_rf},   {"regfile_ofdm", ini->regfile_ofdm},
                             {"regfile_soc", ini->regfile_soc}, {"pseq_hex", ini->pseq_hex},
                             {"tnctl_hex", ini->tnctl_hex},     {"chfile", ini->chfile}};
    struct ByteKey {
        const char* key;
        uint8_t* dst;
    };
    const ByteKey bytes[] = {
        {"I2C_sadr_rf", &ini->sadr_rf}, {"I2C_sadr_ofdm", &ini->sadr_ofdm}, {"I2C_sadr_soc", &ini->sadr_soc}};
    char line[kLineMax];
    bool too_long = false;
    for (int lineno = 1;; lineno++) {
        if (mngets(line, sizeof line, fp, &too_long) == nullptr) {
            if (!too_long) break;
            MN_ERR("line %d of \"%s\" is too long\n", lineno, path);
            return TUNER_ERR_ARG;
        }
        if (comment_line(line)) continue;
        // Key, value and one spare token: whatever follows the value on the line is ignored.
        char* tok[3];
        const int n = split(line, " \t,\r\n", tok, 3);
        if (n == 0) continue;
        // A key found in neither table is passed over without a message, and a repeated key
        // overwrites the earlier value.
        for (const NameKey& k : names) {
            if (strcmp(tok[0], k.key) != 0) continue;
            if (n < 2) {
                MN_ERR("no file name at line %d\n", lineno);
                return TUNER_ERR_ARG;
            }
            if (strlen(tok[1]) > static_cast<size_t>(kMnNameMax)) {
                MN_ERR("file name is too long at line %d\n", lineno);
                return TUNER_ERR_ARG;
            }
            snprintf(k.dst, kMnNameMax + 1, "%s", tok[1]);
        }
        for (const ByteKey& k : bytes) {
            if (strcmp(tok[0], k.key) != 0) continue;
            unsigned long v = 0;
            // The number is hexadecimal even without a prefix: "60" means 0x60, that is 96.
            if (n < 2 || !parse_hex(tok[1], 0xFF, &v)) {
                MN_ERR("illegal I2C slave address at line %d\n", lineno);
                return TUNER_ERR_ARG;
            }
            *k.dst = static_cast<uint8_t>(v);
        }
    }
    return TUNER_OK;
}

double tuner_fxtal() {
    const char* env = getenv("MN8855X_FXTAL");
    if (env != nullptr && *env != '\0') {
        char* end = nullptr;
        errno = 0;
        double v = strtod(env, &end);
        // The whole text must be a number, so "26MHz" falls back to the default. strtod accepts
        // "inf" and "nan", which are refused here, as is zero, because the result is used as a
        // divisor in tuner_channel_derive.
        if (errno == 0 && *end == '\0' && v > 0 && isfinite(v)) {
            MN_LOG("Enval MN8855X_FXTAL = %s\n", env);
            return v;
        }
    }
    return 26.0;
}

// ---- register files ----

int tuner_read_rgsfile(const char* path, tuner_reg* out, int max) {
    mnfile* fp = mnopen(path);
    if (fp == nullptr) {
        MN_ERR("cannot open register file \"%s\"\n", path);
        // Negated because results from 0 up are record counts, and 0 is what a file without usable
        // lines gives.
        return -TUNER_ERR_ARG;
    }
    char line[kLineMax];
    bool too_long = false;
    int count = 0;
    for (int lineno = 1;; lineno++) {
        if (mngets(line, sizeof line, fp, &too_long) == nullptr) {
            if (!too_long) break;
            MN_ERR("line %d of \"%s\" is too long\n", lineno, path);
            return -TUNER_ERR_ARG;
        }
        if (comment_line(line) || blank_line(line)) continue;
        char name[64], bank[64], addr[64], val[64];
        // The name must be present but is not used further. Blanks after a comma are skipped by
        // the format; those before one stay in the field and are accepted by the number parsers,
        // as is the line ending in the last field. "X, 1, 0x1A, 80" gives bank 1, address 26,
        // value 128.
        if (sscanf(line, "%63[^,] , %63[^,] , %63[^,] , %63[^,]", name, bank, addr, val) != 4) {
            // A malformed record costs just that line, unlike in the channel table, where a format
            // error rejects the whole file.
            MN_ERR("rgs. file format error, ignore line %d of \"%s\"\n", lineno, path);
            continue;
        }
        long b = 0;
        unsigned long a = 0, v = 0;
        if (!parse_dec(bank, 2, &b)) {
            MN_ERR("illegal register bank number (%s), ignore line %d of \"%s\"\n", bank, lineno, path);
            continue;
        }
        if (!parse_hex(addr, 0xFF, &a)) {
            MN_ERR("illegal register address (%s), ignore line %d of \"%s\"\n", addr, lineno, path);
            continue;
        }
        if (!parse_hex(val, 0xFF, &v)) {
            MN_ERR("illegal register val. (%s), ignore line %d of \"%s\"\n", val, lineno, path);
            continue;
        }
        // Checked when a valid record is about to be stored, so a file with exactly `max` records
        // succeeds and trailing comments or bad lines do not count.
        if (count >= max) {
            MN_ERR("rw(TUNR_DATA_RW) array size is too small (%d)\n", max);
            return -TUNER_ERR_ARG;
        }
        out[count++] = {static_cast<uint8_t>(b), static_cast<uint8_t>(a), static_cast<uint8_t>(v)};
    }
    return count;
}

// ---- firmware patches ----

namespace {

// Changes nothing in the patch; it logs whether the last block ended with a parity value or
// without one.
void close_block(tuner_patch* p, bool with_parity) {
    if (p->nblocks == 0) return;
    const tuner_patch_block& b = p->blocks[p->nblocks - 1];
    if (with_parity) {
        MN_LOG("Parity check block (stad:%x)\n", b.stad);
    } else {
        MN_LOG("SKIP parity check block (stad:%x)\n", b.stad);
    }
}

int patch_fail(tuner_patch* p, const char* what, int lineno, const char* path) {
    MN_ERR("%s at line %d of \"%s\"\n", what, lineno, path);
    // Emptying the patch keeps a caller from using the blocks read before the error. The code is
    // returned so that the reader can pass it straight on.
    p->nblocks = 0;
    p->nbytes = 0;
    return TUNER_ERR_ARG;
}

}  // namespace

int tuner_read_fw_patch(const char* path, tuner_patch* p) {
    p->nblocks = 0;
    p->nbytes = 0;
    mnfile* fp = mnopen(path);
    if (fp == nullptr) {
        MN_ERR("cannot open patch file \"%s\"\n", path);
        return TUNER_ERR_ARG;
    }
    char line[kLineMax];
    bool too_long = false;
    bool open_block = false;  // data go to the last block
    // What the next token has to be. This and open_block live outside the line loop, so a keyword
    // may end one line and its value begin the next. "stad:100 12 34 prty:1" makes a block with
    // stad 256, first 0, count 2 and prty 1; the next block then has first 2.
    enum { DATA, STAD, PRTY } expect = DATA;
    int lineno = 1;
    for (;; lineno++) {
        if (mngets(line, sizeof line, fp, &too_long) == nullptr) {
            if (!too_long) break;
            return patch_fail(p, "line too long", lineno, path);
        }
        if (comment_line(line)) continue;
        char* tok[64];
        const int n = split(line, " \t:\r\n", tok, 64);
        if (n == 0) {
            MN_LOG("ignore line %d\n", lineno);
            continue;
        }
        // split stops at 64, so a full array could hide dropped tokens. A line may thus carry 63
        // at most.
        if (n == 64) return patch_fail(p, "too many tokens", lineno, path);
        for (int i = 0; i < n; i++) {
            unsigned long v = 0;
            if (expect == STAD) {
                if (!parse_hex(tok[i], 0x3FFF, &v)) return patch_fail(p, "illegal start address", lineno, path);
                if (p->nblocks >= kMnPatchBlocksMax) return patch_fail(p, "too many patch blocks", lineno, path);
                // The block starts without parity and at the current end of the shared data array.
                // Its bytes stay contiguous because data are appended to the last block alone.
                p->blocks[p->nblocks++] = {static_cast<uint32_t>(v), -1, p->nbytes, 0};
                open_block = true;
                expect = DATA;
            } else if (expect == PRTY) {
                if (strcmp(tok[i], "0") != 0 && strcmp(tok[i], "1") != 0)
                    return patch_fail(p, "illegal parity", lineno, path);
                p->blocks[p->nblocks - 1].prty = tok[i][0] - '0';
                close_block(p, true);
                // The parity value ends the block: further data need a new "stad" first.
                open_block = false;
                expect = DATA;
            } else if (strcmp(tok[i], "stad") == 0) {
                // A new start address also ends a block that had no parity; its prty stays -1.
                if (open_block) close_block(p, false);
                expect = STAD;
            } else if (strcmp(tok[i], "prty") == 0) {
                if (!open_block) return patch_fail(p, "parity without a block", lineno, path);
                expect = PRTY;
            } else {
                if (!parse_hex(tok[i], 0xFFFFFFFF, &v) || v > 0xFF) return patch_fail(p, "illegal data byte", lineno, path);
                // An open block guarantees nblocks is at least 1, which the index nblocks - 1
                // below depends on.
                if (!open_block) return patch_fail(p, "data outside a block", lineno, path);
                if (p->nbytes >= kMnPatchBytesMax) return patch_fail(p, "too many patch bytes", lineno, path);
                p->data[p->nbytes++] = static_cast<uint8_t>(v);
                p->blocks[p->nblocks - 1].count++;
            }
        }
    }
    // The file ended right after "stad" or "prty".
    if (expect != DATA) return patch_fail(p, "missing value at the end", lineno, path);
    if (open_block) close_block(p, false);
    return TUNER_OK;
}

// ---- channel table ----

const char* const kMnBandNames[kMnBands] = {"UF", "US", "UF1", "VMF", "VMS", "VMF1", "VLF", "VLS", "VLF1", "K", "D",
                                            "S",  "KF", "DF",  "SF",  "KS",  "DS",   "SS",  "CF",  "CS",  "CF1"};

int tuner_band_index(const char* name) {
    for (int i = 0; i < kMnBands; i++)
        if (strcmp(kMnBandNames[i], name) == 0) return i;
    return -1;
}

// The ranges follow the order of kMnBandNames, so the two must change together. An index outside
// the table, such as -1, also gives 4.
int tuner_band_class(int band) {
    if (band >= 0 && band <= 2) return 1;
    if (band >= 3 && band <= 8) return 2;
    return 4;
}

namespace {

// Indices into tuner_channel::reg. Their order is that of the register columns in the channel file
// and in the dump.
enum { TNCOP1, TNCOP2, TNCOP3, TNCOP4, TNCOP5, TNCOP6, TNCOP7, BUFSEL, ADCLKSEL, LNAG10, LNAG11, LNAG12, LNASET6,
       PSCOP1, CKRAT };

}  // namespace

// FAD: the A/D clock against the crystal, 20 fractional bits. NCOFRQ: the IF
// against the A/D clock, 24 fractional bits. P_M/P_K: the PLL's integer and
// 24-bit fractional divider of fRF × NBUF against the crystal, NBUF being the
// output divider 2^(BUFSEL & 3). FSFT (VHF only): the IF shift in 1/256 of the
// A/D clock, which ADCLKSEL bit 1 halves.
bool tuner_channel_derive(tuner_channel* c, double fxtal) {
    const char* band = c->band >= 0 && c->band < kMnBands ? kMnBandNames[c->band] : "?";
    // A value out of range is logged and set to 0 while the others are still worked out, so one
    // call reports each problem of the row.
    bool ok = true;
    c->nbuf = 1u << (c->reg[BUFSEL] & 3);
    // At a 26 MHz crystal an A/D clock of 26 MHz gives 1048576. The 24-bit limit keeps the ratio
    // below 16.
    const double fad = llround(static_cast<double>(c->fadclk) * 1048576.0 / fxtal);
    if (!(fad >= 1 && fad <= 0xFFFFFF)) {
        MN_ERR("band: %s, ch#: %2d, FAD is illegal, %.0f\n", band, c->ch, fad);
        ok = false;
    }
    c->fad = fad >= 1 && fad <= 0xFFFFFF ? static_cast<uint32_t>(fad) : 0;
    // The IF is in kHz and the clock in MHz, hence the division by 1000: 4000 kHz at 32 MHz is
    // 0.125, giving 2097152. A clock of zero or less becomes -1, which the range check refuses
    // without a division.
    const double nco = c->fadclk > 0 ? llround(c->fif / 1000.0 / static_cast<double>(c->fadclk) * 16777216.0) : -1;
    if (!(nco >= 1 && nco <= 0xFFFFFF)) {
        MN_ERR("band: %s, ch#: %2d, NCOFRQ is illegal, %.0f\n", band, c->ch, nco);
        ok = false;
    }
    c->ncofrq = nco >= 1 && nco <= 0xFFFFFF ? static_cast<uint32_t>(nco) : 0;
    // For 663 MHz, NBUF 1 and a 26 MHz crystal, n is 25.5: p_m becomes 25 and p_k 8388608.
    const double n = static_cast<double>(c->frf) * c->nbuf / fxtal;
    double m = floor(n);
    double k = llround((n - m) * 16777216.0);
    // A fraction just below 1 can round up to 2^24, which does not fit in 24 bits, so it is
    // carried into the integer part.
    if (k >= 16777216.0) {
        m += 1;
        k = 0;
    }
    if (!(m >= 1 && m <= 255)) {
        MN_ERR("band: %s ch#: %2d, P_K/M is illegal, %.0f, %.0f\n", band, c->ch, m, k);
        ok = false;
        m = 0;
        k = 0;
    }
    c->p_m = static_cast<uint32_t>(m);
    c->p_k = static_cast<uint32_t>(k);
    c->fsft = 0;
    if (tuner_band_class(c->band) == 2) {
        const double clk = static_cast<double>(c->fadclk) / ((c->reg[ADCLKSEL] & 2) ? 2.0 : 1.0);
        // 4000 kHz at a 32 MHz clock gives 32, or 64 when ADCLKSEL bit 1 halves the clock. Unlike
        // the values above, 0 is within range here.
        const double fs = clk > 0 ? llround(c->fif / 1000.0 * 256.0 / clk) : -1;
        if (!(fs >= 0 && fs <= 255)) {
            MN_ERR("band: %s ch#: %2d, FSFT* is illegal, %.0f\n", band, c->ch, fs);
            ok = false;
        } else {
            c->fsft = static_cast<uint32_t>(fs);
        }
    }
    return ok;
}

int tuner_ini_read_chfile(const char* path, double fxtal, tuner_chtable* t) {
    // The count stays 0 until the whole file has been read, so an early return leaves the table
    // empty although rows may already have been written.
    t->rows = 0;
    t->fxtal = fxtal;
    mnfile* fp = mnopen(path);
    if (fp == nullptr) {
        MN_ERR("cannot open channel file \"%s\"\n", path);
        return TUNER_ERR_ARG;
    }
    char line[kLineMax];
    bool too_long = false;
    int rows = 0;
    for (int lineno = 1;; lineno++) {
        if (mngets(line, sizeof line, fp, &too_long) == nullptr) {
            if (!too_long) break;
            MN_ERR("channel file format error, line %d\n", lineno);
            return TUNER_ERR_ARG;
        }
        if (comment_line(line) || blank_line(line)) continue;
        char band[32];
        int ch = 0, fif = 0;
        float frf = 0, fadclk = 0;
        unsigned int r[15];
        int tail = -1;
        // %n stores the position after trailing blanks and is not counted in the result: 5 leading
        // fields and 15 registers make 20. The band is taken up to the comma with any blanks, and
        // such a name then matches no band.
        const int got = sscanf(line, "%31[^,],%d,%f,%d,%f,%x,%x,%x,%x,%x,%x,%x,%x,%x,%x,%x,%x,%x,%x,%x %n", band, &ch, &frf,
                               &fif, &fadclk, &r[0], &r[1], &r[2], &r[3], &r[4], &r[5], &r[6], &r[7], &r[8], &r[9],
                               &r[10], &r[11], &r[12], &r[13], &r[14], &tail);
        // A tail still at -1 means the scan stopped early, and text left at that position means
        // extra columns. %f accepts "inf" and "nan", so finiteness is tested too.
        bool bad = got != 20 || tail < 0 || line[tail] != '\0' || !isfinite(frf) || !isfinite(fadclk);
        for (int i = 0; i < 15 && !bad; i++) bad = r[i] > 0xFF;
        if (bad) {
            MN_ERR("channel file format error, line %d\n", lineno);
            return TUNER_ERR_ARG;
        }
        const int b = tuner_band_index(band);
        // The line has already passed the format check, so an unknown band is skipped but a
        // malformed line with an unknown band still fails the file.
        if (b < 0) {
            MN_ERR("ignore line %d of channel table file \"%s\"\n", lineno, path);
            continue;
        }
        if (rows >= kMnChannelsMax) {
            MN_ERR("Num of channel entries is too much (size limit %d)\n", kMnChannelsMax);
            return TUNER_ERR_ARG;
        }
        tuner_channel& c = t->row[rows++];
        memset(&c, 0, sizeof c);
        c.band = b;
        c.ch = ch;
        c.frf = frf;
        c.fif = fif;
        c.fadclk = fadclk;
        for (int i = 0; i < 15; i++) c.reg[i] = static_cast<uint8_t>(r[i]);
        // The row stays in the table even if a derived value is out of range; that value is then 0
        // and the log names it.
        tuner_channel_derive(&c, fxtal);
    }
    t->rows = rows;
    // The dump goes by t->rows, so it has to come after the count is set. Its failure does not
    // change the result.
    if (getenv("MN8855X_DUMPCHTBL") != nullptr) tuner_dump_chtable(t);
    return TUNER_OK;
}

const tuner_channel* tuner_find_channel(const tuner_chtable* t, int band, int ch) {
    // The bands named with a final 1 sit two places after their base band: UF1 (2) becomes UF (0),
    // and CF1 (20) becomes CF (18).
    if (band == 2 || band == 5 || band == 8 || band == 20) band -= 2;
    // With duplicate rows the first in file order is returned. The pointer leads into `t`, so it
    // must not be used after the table is read anew or freed.
    for (int i = 0; i < t->rows; i++)
        if (t->row[i].band == band && t->row[i].ch == ch) return &t->row[i];
    return nullptr;
}

int tuner_dump_chtable(const tuner_chtable* t) {
    unique_fd fd(open(device_path("chtbl_dump.csv"), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        MN_ERR("cannot write chtbl_dump.csv: %s\n", strerror(errno));
        return -1;
    }
    char buf[512];
    int n = snprintf(buf, sizeof buf, "// X'tal freq. [MHz], %.2f\n", t->fxtal);
    if (!write_all(fd.get(), buf, static_cast<size_t>(n))) return -1;
    // The column order must match the output below: the channel fields, the 15 registers, the
    // derived bytes, then FSFT.
    const char header[] =
        "// BAND,ch,fRF,fIF,fADCLK,TNCOP1,TNCOP2,TNCOP3,TNCOP4,TNCOP5,TNCOP6,TNCOP7,BUFSEL,ADCLKSEL,LNAG10,LNAG11,LNAG12,"
        "LNASET6,PSCOP1,CKRAT,P_M,P_KU,P_KM,P_KL,FADU,FADM,FADL,NCOFRQU,NCOFRQM,NCOFRQL,NBUF,FSFT\n";
    if (!write_all(fd.get(), header, sizeof header - 1)) return -1;
    for (int i = 0; i < t->rows; i++) {
        const tuner_channel& c = t->row[i];
        n = snprintf(buf, sizeof buf, "%s,%d,%.3f,%d,%.3f", kMnBandNames[c.band], c.ch, static_cast<double>(c.frf), c.fif,
                     static_cast<double>(c.fadclk));
        // The 24-bit values are split into bytes, highest first: a p_k of 0x800000 is written as
        // 80,00,00.
        const unsigned int derived[] = {c.p_m,          c.p_k >> 16 & 0xFF,   c.p_k >> 8 & 0xFF,    c.p_k & 0xFF,
                                        c.fad >> 16 & 0xFF, c.fad >> 8 & 0xFF, c.fad & 0xFF,         c.ncofrq >> 16 & 0xFF,
                                        c.ncofrq >> 8 & 0xFF, c.ncofrq & 0xFF, c.nbuf & 0xFF};
        // snprintf returns the length it would have needed, so `n` is a valid offset only while
        // the row fits. Even the widest numbers stay well below 512 bytes; keep that margin when
        // adding columns.
        for (uint8_t r : c.reg) n += snprintf(buf + n, sizeof buf - static_cast<size_t>(n), ",%02X", r);
        for (unsigned int d : derived) n += snprintf(buf + n, sizeof buf - static_cast<size_t>(n), ",%02X", d);
        // Rows of the other classes end one field earlier than the header.
        if (tuner_band_class(c.band) == 2) n += snprintf(buf + n, sizeof buf - static_cast<size_t>(n), ",%02X", c.fsft);
        n += snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "\n");
        if (!write_all(fd.get(), buf, static_cast<size_t>(n))) return -1;
    }
    return 0;
}
