// The MN88553's configuration files: the embedded store they are compiled
// into, and the readers of the ini file, the register files (".rgs"), the
// firmware patches (".hex") and the channel table (".csv").
#pragma once

#include <stddef.h>
#include <stdint.h>

// Result codes of the tuner layer.
enum {
    TUNER_OK = 0,
    TUNER_ERR_DEVICE = 257,
    TUNER_ERR_ARG = 258,  // bad argument, file error or missing data
    TUNER_ERR_STATE = 259,
    TUNER_ERR_BAND = 261,
    TUNER_ERR_SHORT = 263,
    TUNER_ERR_NOMEM = 4095,
};

// ---- embedded store ----

inline constexpr int kMnFiles = 9;

struct mnfile {
    char name[256];
    const char* contents;
    size_t pos;
    size_t size;
};

// The entry whose name occurs in `path`, read from its top; nullptr when none.
mnfile* mnopen(const char* path);
// One line into buf (at most size-1 bytes and the terminator), its ending kept.
// nullptr at the end, or for a line longer than the buffer (which is skipped
// up to its end so that the next call gives the next line; `*too_long` set).
char* mngets(char* buf, int size, mnfile* f, bool* too_long);
void mnrewind(mnfile* f);
// Replaces the store's contents (tests and the fuzz target read their own
// texts through the same readers); nullptr restores the built-in file.
void mnfile_override(int index, const char* contents, size_t size);
const char* mnfile_name(int index);

// ---- ini ----

inline constexpr int kMnNameMax = 511;

struct tuner_ini {
    char regfile_rf[kMnNameMax + 1];
    char regfile_ofdm[kMnNameMax + 1];
    char regfile_soc[kMnNameMax + 1];
    char pseq_hex[kMnNameMax + 1];
    char tnctl_hex[kMnNameMax + 1];
    char chfile[kMnNameMax + 1];
    uint8_t sadr_rf, sadr_ofdm, sadr_soc;
};

// Defaults first, then the keys of the file at `path`. 0 or 258.
int tuner_ini_read_inifile(const char* path, tuner_ini* ini);
// 26.0 MHz, or MN8855X_FXTAL when it holds a complete floating-point number.
double tuner_fxtal();

// ---- register files ----

inline constexpr int kMnRgsMax = 256;

struct tuner_reg {
    uint8_t bank, addr, val;
};

// Reads up to `max` records; their count, or -258 (more than `max`, or no file).
int tuner_read_rgsfile(const char* path, tuner_reg* out, int max);

// ---- firmware patches ----

inline constexpr int kMnPatchBlocksMax = 64;
inline constexpr int kMnPatchBytesMax = 8192;

struct tuner_patch_block {
    uint32_t stad;
    int prty;  // expected parity 0/1, -1 for none
    int first, count;  // its bytes in tuner_patch::data
};

struct tuner_patch {
    int nblocks;
    tuner_patch_block blocks[kMnPatchBlocksMax];
    int nbytes;
    uint8_t data[kMnPatchBytesMax];
};

// 0, or 258 (no file, a bad token, data before a start address, too much).
int tuner_read_fw_patch(const char* path, tuner_patch* out);

// ---- channel table ----

inline constexpr int kMnBands = 21;
inline constexpr int kMnChannelsMax = 500;

struct tuner_channel {
    int band;  // index into the band names
    int ch;
    float frf;     // MHz
    int fif;       // kHz
    float fadclk;  // MHz
    uint8_t reg[15];  // TNCOP1-7, BUFSEL, ADCLKSEL, LNAG10-12, LNASET6, PSCOP1, CKRAT
    // Derived values.
    uint32_t fad;     // 24 bits
    uint32_t ncofrq;  // 24 bits
    uint32_t p_m;     // 8 bits
    uint32_t p_k;     // 24 bits
    uint32_t nbuf;
    uint32_t fsft;  // 8 bits, second-class bands only
};

struct tuner_chtable {
    int rows;
    tuner_channel row[kMnChannelsMax];
    double fxtal;
};

extern const char* const kMnBandNames[kMnBands];
// The band's class: 1 UHF, 2 VHF, 4 the others.
int tuner_band_class(int band);
// Index of a band name, -1 when unknown.
int tuner_band_index(const char* name);
// Computes the derived values of `c` at crystal `fxtal`; false when one is
// out of range (logged).
bool tuner_channel_derive(tuner_channel* c, double fxtal);
// Reads the whole channel file into `t` (t->rows 0 on failure: no partial table).
// 0 or 258. Dumps the table when MN8855X_DUMPCHTBL is set.
int tuner_ini_read_chfile(const char* path, double fxtal, tuner_chtable* t);
// The row of (band, ch), bands 2, 5, 8 and 20 using those of 0, 3, 6 and 18.
const tuner_channel* tuner_find_channel(const tuner_chtable* t, int band, int ch);
// Writes the table to "chtbl_dump.csv" on the phone; 0 or -1.
int tuner_dump_chtable(const tuner_chtable* t);
