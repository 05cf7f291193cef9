// The tuner's file readers over any bytes: the first byte picks the format
// (ini, register file, patch, channel table), the rest is the file. Every
// result keeps the readers' limits, and a failed channel table has no rows.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "fuzzsupport/fuzz_root.h"
#include "mn_files.h"

namespace {

// Turns the bytes after the first into the content of one of the tuner's named files, runs the
// matching reader on it and aborts when a result breaks a limit. The file is swapped in through
// mnfile_override at the index found by name, so the readers are entered by path as in normal use.
// Initialization sets up the device root before the first input, and each run removes its override
// at the end.
int index_of(const char* name) {
    for (int i = 0; i < kMnFiles; i++)
        if (strstr(mnfile_name(i), name) != nullptr) return i;
    abort();
}

void check_ini(const tuner_ini& ini) {
    const char* names[] = {ini.regfile_rf, ini.regfile_ofdm, ini.regfile_soc, ini.pseq_hex, ini.tnctl_hex, ini.chfile};
    // The scan goes one character past the limit, so a name of exactly kMnNameMax passes and one
    // without a terminator in reach aborts.
    for (const char* n : names)
        if (strnlen(n, kMnNameMax + 1) > static_cast<size_t>(kMnNameMax)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::make_device_root("fuzz_hostprobe_tuner_files");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::vector<char> file(data + 1, data + size);  // exactly as long: a read past it is seen
    static const char* const kNames[] = {"MN88553.ini", "TMM3_RF_MT_DIFF_160318X26.rgs",
                                         "PSEQ1_MN88553_160304_bprty.hex", "MN88553_chfile_20160317X26_3.csv"};
    const int format = data[0] % 4;
    const int index = index_of(kNames[format]);
    // A null pointer is what removes an override below, so an empty file is passed as an empty
    // string instead.
    mnfile_override(index, file.empty() ? "" : file.data(), file.size());
    const char* path = mnfile_name(index);
    switch (format) {
    case 0: {
        tuner_ini ini;
        tuner_ini_read_inifile(path, &ini);
        check_ini(ini);
        break;
    }
    case 1: {
        static tuner_reg regs[kMnRgsMax];
        const int n = tuner_read_rgsfile(path, regs, kMnRgsMax);
        // A negative n is an allowed failure; the loop below then does nothing.
        if (n > kMnRgsMax) abort();
        for (int i = 0; i < n; i++)
            if (regs[i].bank > 2) abort();
        break;
    }
    case 2: {
        static tuner_patch p;
        const int rc = tuner_read_fw_patch(path, &p);
        if (rc != 0 && (p.nblocks != 0 || p.nbytes != 0)) abort();
        int sum = 0;
        for (int i = 0; i < p.nblocks; i++) {
            // Blocks must lie end to end: counts 4 and 3 need firsts 0 and 4, and nbytes 7.
            if (p.blocks[i].first != sum || p.blocks[i].stad > 0x3FFF) abort();
            sum += p.blocks[i].count;
        }
        if (sum != p.nbytes || p.nbytes > kMnPatchBytesMax) abort();
        break;
    }
    default: {
        static tuner_chtable t;
        const int rc = tuner_ini_read_chfile(path, 26.0, &t);
        if (t.rows < 0 || t.rows > kMnChannelsMax || (rc != 0 && t.rows != 0)) abort();
        for (int i = 0; i < t.rows; i++)
            if (t.row[i].band < 0 || t.row[i].band >= kMnBands || t.row[i].fad > 0xFFFFFF || t.row[i].p_m > 255) abort();
        break;
    }
    }
    mnfile_override(index, nullptr, 0);
    return 0;
}
