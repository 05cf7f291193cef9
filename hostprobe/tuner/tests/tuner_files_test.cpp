// The tuner's file store and readers: the built-in files, the derived channel
// values, the readers' limits and malformed files, the dump, and the antenna
// level's steps.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "isdbt.h"
#include "mn_files.h"
#include "testsupport/testsupport.h"

namespace {

// This is a path on the phone, and the store finds the file by its last part. The three names
// below are also given to Override, which needs the store's own names exactly.
const char kIni[] = "/sdcard/SN_RgsHexPkg_forXtal26/MN88553.ini";
const char kCsv[] = "fw_060/MN88553_chfile_20160317X26_3.csv";
const char kRgsRf[] = "fw_060/TMM3_RF_MT_DIFF_160318X26.rgs";
const char kPseq[] = "fw_060/PSEQ1_MN88553_160304_bprty.hex";

// Compares whole names, unlike mnopen, so a path with other directories in front gives -1.
int index_of(const char* name) {
    for (int i = 0; i < kMnFiles; i++)
        if (std::string(mnfile_name(i)) == name) return i;
    return -1;
}

// Puts `text` in place of one built-in file for the test's life.
class Override {
public:
    // `name` must be spelled as in the store. The text is moved into the object first, so the
    // pointer handed to the store stays good until the destructor withdraws it.
    Override(const char* name, std::string text) : index_(index_of(name)), text_(std::move(text)) {
        mnfile_override(index_, text_.data(), text_.size());
    }
    // A null pointer ends the replacement, so the next case or test reads the built-in file again.
    // Tests with several cases create one Override per turn of the loop for this reason.
    ~Override() { mnfile_override(index_, nullptr, 0); }

private:
    int index_;
    std::string text_;
};

// Returns the table even when reading fails, with the code in *rc, so that a test can check that
// no rows were left in it.
std::unique_ptr<tuner_chtable> read_table(int* rc, double fxtal = 26.0) {
    auto t = std::make_unique<tuner_chtable>();
    *rc = tuner_ini_read_chfile(kCsv, fxtal, t.get());
    return t;
}

TEST(TunerStore, FindsByNameInAnyPathAndEveryOpenReadsFromTheTop) {
    mnfile* f = mnopen(kIni);
    ASSERT_NE(f, nullptr);
    char first[256], line[256];
    bool too_long = false;
    ASSERT_NE(mngets(first, sizeof first, f, &too_long), nullptr);
    ASSERT_NE(mngets(line, sizeof line, f, &too_long), nullptr);
    EXPECT_NE(std::string(first), line);
    // Lines come back with their CR LF, so the readers have to cope with both characters.
    EXPECT_EQ(std::string(first).substr(std::string(first).size() - 2), "\r\n");
    // The first handle has already moved past two lines. The bare name must still find the same
    // file and start at its first line.
    f = mnopen("MN88553.ini");
    ASSERT_NE(mngets(line, sizeof line, f, &too_long), nullptr);
    EXPECT_STREQ(line, first);
    EXPECT_EQ(mnopen("/sdcard/other.ini"), nullptr);
}

TEST(TunerStore, AnOverLongLineIsRejectedAndTheNextLineFollows) {
    Override o(kRgsRf, std::string(2000, 'x') + "\r\nnext\r\n");
    mnfile* f = mnopen(kRgsRf);
    char line[64];
    bool too_long = false;
    // The 2000 characters do not fit in 64 bytes: the call gives null with too_long set, which
    // tells this apart from the end of the file, and drops the whole line rather than returning it
    // in pieces.
    EXPECT_EQ(mngets(line, sizeof line, f, &too_long), nullptr);
    EXPECT_TRUE(too_long);
    ASSERT_NE(mngets(line, sizeof line, f, &too_long), nullptr);
    EXPECT_STREQ(line, "next\r\n");
    // Neither line is a register record, so the room of 0 is never exceeded and the error comes
    // from the long line alone.
    EXPECT_EQ(tuner_read_rgsfile(kRgsRf, nullptr, 0), -TUNER_ERR_ARG);
}

TEST(TunerFiles, TheBuiltInFilesReadWhole) {
    tuner_ini ini;
    ASSERT_EQ(tuner_ini_read_inifile(kIni, &ini), 0);
    EXPECT_STREQ(ini.chfile, kCsv);
    EXPECT_EQ(ini.sadr_soc, 0x62);
    const char* rgs[] = {ini.regfile_rf, ini.regfile_ofdm, ini.regfile_soc};
    for (const char* name : rgs) {
        tuner_reg regs[kMnRgsMax];
        // This reader returns the number of records, or a negated error code. The other readers
        // return 0 or a positive code.
        EXPECT_GT(tuner_read_rgsfile(name, regs, kMnRgsMax), 0) << name;
    }
    auto p = std::make_unique<tuner_patch>();
    ASSERT_EQ(tuner_read_fw_patch(ini.pseq_hex, p.get()), 0);
    EXPECT_EQ(p->nblocks, 3);
    ASSERT_EQ(tuner_read_fw_patch(ini.tnctl_hex, p.get()), 0);
    EXPECT_EQ(p->blocks[1].prty, -1);  // closed by the next "stad"
    int rc = 0;
    auto t = read_table(&rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(t->rows, 62);
    const tuner_channel* c13 = tuner_find_channel(t.get(), 2, 13);  // UF1 uses the rows of UF
    ASSERT_NE(c13, nullptr);
    EXPECT_FLOAT_EQ(c13->frf, 473.143f);
}

// Keys may be followed by a comma or a space, and unknown keys are skipped. A value of 511
// characters fits with its terminator, while 512 is an error rather than a cut. Without its key,
// the RF address stays at the default 0x60.
TEST(TunerFiles, IniKeysAndTheirLimits) {
    struct Case {
        std::string text;
        int rc;
        uint8_t rf;
    } cases[] = {
        {"// comment\r\nI2C_sadr_rf 0x5A\r\nother key\r\n", 0, 0x5A},
        {"regfile_rf," + std::string(511, 'a') + "\r\n", 0, 0x60},
        {"regfile_rf " + std::string(512, 'a') + "\r\n", TUNER_ERR_ARG, 0x60},
        {"I2C_sadr_rf 0x160\r\n", TUNER_ERR_ARG, 0x60},
        {"I2C_sadr_rf\r\n", TUNER_ERR_ARG, 0x60},
    };
    for (const Case& c : cases) {
        Override o("MN88553.ini", c.text);
        tuner_ini ini;
        EXPECT_EQ(tuner_ini_read_inifile(kIni, &ini), c.rc) << c.text.substr(0, 40);
        if (c.rc == 0) {
            EXPECT_EQ(ini.sadr_rf, c.rf);
        }
    }
}

// Numbers may start with 0x or &H, with spaces around them. In the second case only the first
// record counts: the others have an address or value above 0xFF, a non-number, wrong separators,
// or a leading 0 where the count or bank belongs.
TEST(TunerFiles, RegisterRecordsBadOnesIgnoredAndTheLimitBeforeStoring) {
    struct Case {
        const char* text;
        int count;
    } cases[] = {
        {"A,1,0x10,&H20\r\nB , 2 , &HFF , 0x00\r\n", 2},
        {"A,3,0x10,0x20\r\nB,1,0x100,0x00\r\nC,1,0x10,0x1FF\r\nD,1,zz,1\r\nE;1;2;3\r\nF,0,1,2\r\n", 1},
        {"A,1,1,1\r\nA,1,2,2\r\nA,1,3,3\r\n", -TUNER_ERR_ARG},  // three records, room for two
    };
    for (const Case& c : cases) {
        Override o(kRgsRf, c.text);
        tuner_reg regs[3] = {};
        EXPECT_EQ(tuner_read_rgsfile(kRgsRf, regs, 2), c.count) << c.text;
        // The array has one element more than the reader is told. The third record of the last
        // case has address 3, so a store made before the limit check would show here.
        EXPECT_EQ(regs[2].addr, 0) << "stored past the limit";
    }
}

// The first case gives two blocks and four bytes: 01, 02 and FF across a blank line, then 03. Its
// second block ends with the file. Data or parity before any "stad" is an error, as is a parity
// other than 0 or 1.
TEST(TunerFiles, PatchBlocksAndMalformedPatches) {
    struct Case {
        const char* text;
        int rc, blocks, bytes, prty0;
    } cases[] = {
        {"stad:0100\r\n01 02\r\n\r\nFF\r\nprty:1\r\nstad 0200\r\n03\r\n", 0, 2, 4, 1},
        {"stad:0100\r\n01 1FF\r\n", TUNER_ERR_ARG, 0, 0, 0},
        {"01 02\r\n", TUNER_ERR_ARG, 0, 0, 0},
        {"stad:0100\r\nprty:2\r\n", TUNER_ERR_ARG, 0, 0, 0},
        {"prty:1\r\n", TUNER_ERR_ARG, 0, 0, 0},
        {"stad:0100\r\n01\r\nstad\r\n", TUNER_ERR_ARG, 0, 0, 0},
        {"stad:4000\r\n01\r\n", TUNER_ERR_ARG, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Override o(kPseq, c.text);
        auto p = std::make_unique<tuner_patch>();
        EXPECT_EQ(tuner_read_fw_patch(kPseq, p.get()), c.rc) << c.text;
        // On an error both counts must be 0, even when a complete block came before the bad line,
        // as in the case with a bare "stad" at the end.
        EXPECT_EQ(p->nblocks, c.blocks) << c.text;
        EXPECT_EQ(p->nbytes, c.bytes) << c.text;
        if (c.blocks > 0) {
            EXPECT_EQ(p->blocks[0].prty, c.prty0);
        }
    }
}

// Trailing text, an empty value or a negative number gives the default of 26 MHz, not the part
// that could be read.
TEST(TunerFiles, CrystalFromTheEnvironmentOnlyWhenItIsACompleteNumber) {
    const struct {
        const char* value;
        double fxtal;
    } cases[] = {{nullptr, 26.0}, {"24.0", 24.0}, {"19.2", 19.2}, {"24.0MHz", 26.0}, {"", 26.0}, {"-5", 26.0}};
    for (const auto& c : cases) {
        if (c.value) {
            setenv("MN8855X_FXTAL", c.value, 1);
        } else {
            unsetenv("MN8855X_FXTAL");
        }
        EXPECT_DOUBLE_EQ(tuner_fxtal(), c.fxtal) << (c.value ? c.value : "unset");
    }
    // The environment belongs to the whole process, and the last case leaves "-5" in it.
    unsetenv("MN8855X_FXTAL");
}

// With a 26 MHz crystal, FAD is 32.5 / 26 * 2^20 = 1310720, and NCOFRQ is 4 / 32.5 * 2^24 =
// 2064888. The PLL ratio is 473.143 * NBUF / 26 = 18.1978: P_M is the 18 and P_K the fraction
// times 2^24. At 171.143 MHz NBUF is 4, so the ratio is 26.3297.
TEST(TunerFiles, DerivedChannelValues) {
    struct Case {
        const char* band;
        float frf;
        int fif;
        float fadclk;
        uint8_t bufsel, adclksel;
        double fxtal;
        bool ok;
        uint32_t fad, ncofrq, p_m, p_k, nbuf, fsft;
    } cases[] = {
        {"UF", 473.143f, 4000, 32.5f, 0, 1, 26.0, true, 1310720, 2064888, 18, 3318666, 1, 0},
        {"UF", 473.143f, 4000, 32.5f, 0, 1, 24.0, true, 1419947, 2064888, 19, 11983829, 1, 0},
        {"VMF", 171.143f, 4000, 32.5f, 2, 1, 26.0, true, 1310720, 2064888, 26, 5531333, 4, 32},
        {"VMF", 171.143f, 4000, 32.5f, 2, 2, 26.0, true, 1310720, 2064888, 26, 5531333, 4, 63},
        {"UF", 473.143f, 4000, 0.0f, 0, 1, 26.0, false, 0, 0, 18, 3318666, 1, 0},       // no A/D clock
        {"UF", 473.143f, 40000, 32.5f, 0, 1, 26.0, false, 1310720, 0, 18, 3318666, 1, 0},  // IF above it
        {"UF", 7000.0f, 4000, 32.5f, 0, 1, 26.0, false, 1310720, 2064888, 0, 0, 1, 0},  // PLL out of range
        {"VMF", 171.143f, 90000, 99.0f, 2, 2, 26.0, false, 3992655, 15252015, 26, 5531333, 4, 0},  // FSFT
    };
    for (const Case& c : cases) {
        tuner_channel ch{};
        ch.band = tuner_band_index(c.band);
        ch.ch = 1;
        ch.frf = c.frf;
        ch.fif = c.fif;
        ch.fadclk = c.fadclk;
        // These two registers of the row are inputs to the calculation: a buffer selection of 0
        // gives NBUF 1, and 2 gives 4.
        ch.reg[7] = c.bufsel;
        ch.reg[8] = c.adclksel;
        SCOPED_TRACE(std::string(c.band) + " " + std::to_string(c.frf) + " " + std::to_string(c.fadclk));
        // A value that cannot be derived makes the result false and stays 0, but the others are
        // still worked out: without an A/D clock, P_M and P_K are still right.
        EXPECT_EQ(tuner_channel_derive(&ch, c.fxtal), c.ok);
        EXPECT_EQ(ch.fad, c.fad);
        EXPECT_EQ(ch.ncofrq, c.ncofrq);
        EXPECT_EQ(ch.p_m, c.p_m);
        EXPECT_EQ(ch.p_k, c.p_k);
        EXPECT_EQ(ch.nbuf, c.nbuf);
        EXPECT_EQ(ch.fsft, c.fsft);
    }
}

// A good row has 20 columns: five for the channel and 15 register bytes in hex, so "100" is too
// large for one. An unknown band is only skipped, and the same channel may appear twice.
TEST(TunerFiles, MalformedChannelFilesLeaveNoTable) {
    const std::string row = "UF,13,473.143,4000,32.500,01,10,22,35,05,06,07,00,01,20,10,11,12,13,14\r\n";
    std::string many;
    // One row more than the table holds.
    for (int i = 0; i < kMnChannelsMax + 1; i++) many += row;
    struct Case {
        std::string text;
        int rc, rows;
    } cases[] = {
        {"// c\r\n" + row + "XX,1,1.0,1,1.0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\r\n" + row, 0, 2},  // unknown band skipped
        {row + "UF,14,479.143,4000,32.500,01,10,22,35,05,06,07,00,01,20,10,11,12,13\r\n", TUNER_ERR_ARG, 0},
        {row + "UF,14,479.143,4000,32.500,01,10,22,35,05,06,07,00,01,20,10,11,12,13,100\r\n", TUNER_ERR_ARG, 0},
        {row + "UF,14,479.143,4000,32.500,01,10,22,35,05,06,07,00,01,20,10,11,12,13,14,15\r\n", TUNER_ERR_ARG, 0},
        {row + std::string(2000, '1') + "\r\n", TUNER_ERR_ARG, 0},
        {many, TUNER_ERR_ARG, 0},
    };
    for (const Case& c : cases) {
        Override o(kCsv, c.text);
        int rc = 0;
        auto t = read_table(&rc);
        EXPECT_EQ(rc, c.rc) << c.text.substr(0, 200);
        // The failing cases start with a good row, so 0 here shows that rows already read are
        // discarded.
        EXPECT_EQ(t->rows, c.rows);
    }
}

TEST(TunerFiles, TheDumpGoesToThePhone) {
    testsupport::TempDeviceRoot root;
    setenv("MN8855X_DUMPCHTBL", "1", 1);
    int rc = 0;
    auto t = read_table(&rc);
    // Cleared before the ASSERT, which would leave the function and let later reads write a dump
    // too.
    unsetenv("MN8855X_DUMPCHTBL");
    ASSERT_EQ(rc, 0);
    const std::string dump = root.read("/chtbl_dump.csv");
    EXPECT_EQ(dump.rfind("// X'tal freq. [MHz], 26.00\n// BAND,ch,fRF,", 0), 0u) << dump.substr(0, 100);
    // ch 13: registers, P_M 18, P_K 0x32A38A, FAD 0x140000, NCOFRQ 0x1F81F8, NBUF 1
    EXPECT_NE(dump.find("\nUF,13,473.143,4000,32.500,01,10,22,35,05,06,07,00,01,20,10,11,12,13,14,12,32,A3,8A,14,00,00,1F,81,F8,01\n"),
              std::string::npos);
    // The same columns for a VHF row: P_M 0x1A is 26, P_K 0x5466C5 is 5531333 and NBUF is 4. It
    // has one more column than the UHF row, FSFT, here 0x20 for 32.
    EXPECT_NE(dump.find("\nVMF,4,171.143,4000,32.500,02,11,23,40,05,06,07,02,01,18,10,11,12,13,14,1A,54,66,C5,14,00,00,1F,81,F8,04,20\n"),
              std::string::npos);
}

// A segment count of 15 marks a layer as absent, so by default only layer A is present. Layer C
// never is.
tuner_signal layers(int mod_a, int rate_a, int seg_a, int mod_b = 0, int rate_b = 0, int seg_b = 15) {
    tuner_signal s{};
    s.layer[0] = {mod_a, rate_a, 0, seg_a};
    s.layer[1] = {mod_b, rate_b, 0, seg_b};
    s.layer[2] = {0, 0, 0, 15};
    return s;
}

// `last` carries the level from call to call, and each call moves it by at most one towards the
// target. Only a signal with no layer drops to 0 at once. In the layer B case, layer A alone would
// climb to 6 as in the first case, so staying at 1 shows that B decides.
TEST(AntennaLevel, StepsOneLevelACallTowardsTheTarget) {
    struct Case {
        const char* what;
        tuner_signal s;
        int cnr;
        unsigned start;
        unsigned levels[4];
    } cases[] = {
        {"QPSK 1/2 at 22 dB: target 6", layers(1, 0, 1), 22, 0, {1, 2, 3, 4}},
        {"64QAM 7/8 at 26 dB: target 3", layers(3, 4, 13), 26, 0, {1, 2, 3, 3}},
        {"64QAM 1/2 at 25 dB: target 6", layers(3, 0, 13), 25, 4, {5, 6, 6, 6}},
        {"layer B is used when present", layers(1, 0, 1, 3, 4, 12), 22, 0, {1, 1, 1, 1}},
        {"a negative C/N: target 0", layers(1, 0, 1), -3, 3, {2, 1, 0, 0}},
        {"unexpected modulation: no offset", layers(0, 0, 1), 29, 5, {6, 6, 6, 6}},
        {"no layer: level 0 at once", layers(1, 0, 15), 22, 4, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        unsigned last = c.start;
        for (unsigned want : c.levels) EXPECT_EQ(isdbt_antenna_level(c.cnr, c.s, &last), want) << c.what;
    }
}

// Channels are 6000 kHz apart from 473143 kHz at channel 13: 767143 is 49 steps higher, so it is
// 62.
TEST(Isdbt, ChannelOfFrequency) {
    EXPECT_EQ(isdbt_channel_of(473143), 13);
    EXPECT_EQ(isdbt_channel_of(479143), 14);
    EXPECT_EQ(isdbt_channel_of(767143), 62);
}

TEST(TunerCnr, ZeroReadingIsAnErrorAndTheFormulasByMode) {
    double cnr = 0;
    EXPECT_FALSE(tuner_cnr_from_reading(0, 0, 1, 1, &cnr));
    // The reading is not zero in these two, so it is the mode arguments that are refused.
    EXPECT_FALSE(tuner_cnr_from_reading(655, 2, 1, 1, &cnr));
    EXPECT_FALSE(tuner_cnr_from_reading(655, 1, 1, 2, &cnr));
    // The base is 10 * log10(65536 / reading), and 65536 / 6554 is just under 10. The tolerance of
    // 0.01 covers that rounding.
    ASSERT_TRUE(tuner_cnr_from_reading(6554, 0, 0, 1, &cnr));  // base 10 dB, "other": base + 2
    EXPECT_NEAR(cnr, 12.0, 0.01);
    ASSERT_TRUE(tuner_cnr_from_reading(6554, 1, 0, 4, &cnr));
    EXPECT_NEAR(cnr, 12.3, 0.01);
    ASSERT_TRUE(tuner_cnr_from_reading(6554, 0, 1, 1, &cnr));  // 1.2 - 5.7 + 18.6 - 3.5
    EXPECT_NEAR(cnr, 10.6, 0.01);
}

}  // namespace
