// The board configuration file over small files.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "linecheck/config.h"
#include "testsupport/testsupport.h"

namespace {

// One row of the table: the text of the configuration file, the value parse_config must return for
// it, and a check of the globals it leaves behind. The name labels a failure.
struct ConfigCase {
    const char* name;
    std::string file;
    int ret;
    std::function<void()> check;
};

// True when some message under the FACTORY tag contains the text; the rest of that message does
// not matter.
bool logged(const testsupport::LogCapture& log, const std::string& text) {
    const auto msgs = log.messages("FACTORY");
    return std::any_of(msgs.begin(), msgs.end(), [&](const std::string& m) { return m.find(text) != std::string::npos; });
}

// Runs parse_config over one small file per row. The return value and the check are separate
// because a file can be reported as bad and still have some of its lines in effect.
TEST(BoardConfig, SmallFiles) {
    std::string nine_keys;
    // Codes 100 to 108, one key more than key_info holds.
    for (int i = 0; i < 9; i++) nine_keys += "key\tPower\t" + std::to_string(100 + i) + "\n";

    const ConfigCase cases[] = {
        {"case line enables its position", "0\t1\tlcd\n", 0, [] { EXPECT_TRUE(case_enabled(0)); }},
        {"flag without a tab behind it stops the reading", "0\t1\tlcd\n1\t1\n2\t1\tx\n", -1,
         [] {
             // What was read before the bad line stays in effect; the third line is well formed
             // but lies behind the stop, so case 2 stays off.
             EXPECT_TRUE(case_enabled(0));
             EXPECT_FALSE(case_enabled(1));
             EXPECT_FALSE(case_enabled(2));
         }},
        {"the n-th line decides case n, whatever its id", "5\t1\tx\n3\t0\tx\n", 0,
         [] {
             EXPECT_TRUE(case_enabled(0));
             // The id 5 is stored but decides nothing: the first line switches case 0 on. The
             // second line, with id 3, switches case 1 off, and case 5 has no line at all.
             EXPECT_EQ(case_config.pairs[0].id, 5);
             EXPECT_FALSE(case_enabled(1));
             EXPECT_FALSE(case_enabled(5));
         }},
        {"a ten-digit field is an error", "0000000001\t1\tx\n", -1, [] { EXPECT_FALSE(case_enabled(0)); }},
        {"comments and other lines are skipped", "# 0\t1\tx\nfoo\tbar\n0\t1\tx\n", 0,
         [] { EXPECT_TRUE(case_enabled(0)); }},
        {"several tabs make one separator in a sensor line", "sensor\t\tTs\tsim-touchscreen\n", 0,
         [] { EXPECT_STREQ(case_config.TS_DEV_NAME, "sim-touchscreen"); }},
        {"every sensor kind has its field",
         "sensor\tAcc\tacc\nsensor\tAxis\t3\nsensor\tPxy\tpxy\nsensor\tLux\tlux\nsensor\tFig\tfinger\n", 0,
         [] {
             EXPECT_STREQ(case_config.ACC_DEV_NAME, "acc");
             EXPECT_STREQ(case_config.ACC_AXIS_NUM, "3");
             EXPECT_STREQ(case_config.PXY_DEV_NAME, "pxy");
             EXPECT_STREQ(case_config.LUX_DEV_NAME, "lux");
             EXPECT_STREQ(case_config.FINGER_DEV_NAME, "finger");
         }},
        {"an unknown sensor kind is ignored", "sensor\tGyro\tgyro\n0\t1\tx\n", 0,
         [] {
             EXPECT_TRUE(case_enabled(0));
             // An earlier row set this name to sim-touchscreen, so an empty one also shows that
             // each parse starts from cleared fields.
             EXPECT_STREQ(case_config.TS_DEV_NAME, "");
         }},
        {"a sensor line without its tabs is an error", "sensor Ts name\n0\t1\tx\n", -1,
         [] { EXPECT_FALSE(case_enabled(0)); }},
        {"a long device name is cut to 63 characters", "sensor\tTs\t" + std::string(80, 'n') + "\n", 0,
         [] { EXPECT_EQ(std::string(case_config.TS_DEV_NAME), std::string(63, 'n')); }},
        {"a last sensor line without a line end gives an empty name", "sensor\tTs\tname", 0,
         [] { EXPECT_STREQ(case_config.TS_DEV_NAME, ""); }},
        {"a key line", "key\tHome\t172\n", 0,
         [] {
             ASSERT_EQ(key_info_count, 1);
             EXPECT_EQ(key_info[0].key, 172);
             EXPECT_STREQ(key_info[0].name, "Home");
             // The label is not in the file; the parser derives it from the key name.
             EXPECT_STREQ(key_info[0].label, "homepage");
         }},
        {"a key code is one byte", "key\tVolumeUp\t300\n", 0,
         [] {
             ASSERT_EQ(key_info_count, 1);
             // Only the low byte is kept: 300 - 256 = 44.
             EXPECT_EQ(key_info[0].key, 44);
             EXPECT_STREQ(key_info[0].label, "volume up");
         }},
        {"an unknown key name is kept without a label", "key\tJog\t12\n", 0,
         [] {
             ASSERT_EQ(key_info_count, 1);
             EXPECT_STREQ(key_info[0].name, "Jog");
             EXPECT_STREQ(key_info[0].label, "");
         }},
        {"a ninth key is not stored", nine_keys, 0,
         [] {
             // Nine lines give eight entries, and the surplus one is no error. The first eight
             // win, so the last entry is 107 and not 108.
             EXPECT_EQ(key_info_count, 8);
             EXPECT_EQ(key_info[7].key, 107);
         }},
        {"a key line without its tabs is an error", "key\tHome 172\n0\t1\tx\n", -1,
         [] {
             EXPECT_EQ(key_info_count, 0);
             // The bad key line ends the reading, so the valid case line behind it has no effect.
             EXPECT_FALSE(case_enabled(0));
         }},
        {"a ten-digit key code is an error", "key\tHome\t1234567890\n", -1, [] { EXPECT_EQ(key_info_count, 0); }},
        // The tail of an over-long line reads like a case line of its own.
        {"an over-long case line is rejected and keeps its place",
         "0\t1\tx\n1\t1\t" + std::string(251, 'n') + "5\t0\tx\n2\t1\tx\n", -1,
         [] {
             EXPECT_TRUE(case_enabled(0));
             // The four characters before the name and its 251 letters make 255, so a reader
             // taking 255 bytes at a time would see "5\t0\tx" as a line of its own. The line is
             // rejected whole but still uses up position 1.
             EXPECT_FALSE(case_enabled(1));
             // Were the tail counted as a line, its flag 0 would land here and the last line would
             // move on to case 3.
             EXPECT_TRUE(case_enabled(2));
             EXPECT_FALSE(case_enabled(3));
         }},
        {"an over-long sensor line is rejected, the rest read",
         "sensor\tTs\t" + std::string(300, 'n') + "\n0\t1\tx\nsensor\tAcc\tacc\n", -1,
         [] {
             // Rejected, not cut: a name that is too long in a line that fits is shortened to 63
             // characters, but a line that is too long leaves the field empty. Reading goes on,
             // although the result is -1.
             EXPECT_STREQ(case_config.TS_DEV_NAME, "");
             EXPECT_TRUE(case_enabled(0));
             EXPECT_STREQ(case_config.ACC_DEV_NAME, "acc");
         }},
        {"a line of 255 bytes with its line end is read", "sensor\tTs\t" + std::string(244, 'n') + "\n", 0,
         [] { EXPECT_EQ(std::string(case_config.TS_DEV_NAME), std::string(63, 'n')); }},
        {"CR LF line ends", "sensor\tTs\tsim-touchscreen\r\n0\t1\tx\r\nkey\tHome\t172\r\n", 0,
         [] {
             // The carriage return must not end up in the name, where it would spoil a comparison
             // with the real device name.
             EXPECT_STREQ(case_config.TS_DEV_NAME, "sim-touchscreen");
             EXPECT_TRUE(case_enabled(0));
             ASSERT_EQ(key_info_count, 1);
             EXPECT_STREQ(key_info[0].name, "Home");
             EXPECT_EQ(key_info[0].key, 172);
         }},
        {"a CR LF line of 254 bytes before its line end is read",
         "sensor\tFig\t" + std::string(243, 'f') + "\r\n0\t1\tx\r\n", 0,
         [] {
             // 11 characters before the name and 243 letters make 254, and CR LF brings the line
             // to 256 bytes. It is still accepted, so the carriage return does not count towards
             // the limit of 255.
             EXPECT_EQ(std::string(case_config.FINGER_DEV_NAME), std::string(63, 'f'));
             EXPECT_TRUE(case_enabled(0));
         }},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each row, so no row can read the file of the one before.
        testsupport::TempDeviceRoot root;
        root.write(PCBA_CONFIG_FILE, c.file);
        EXPECT_EQ(parse_config(), c.ret);
        c.check();
    }
}

TEST(BoardConfig, ErrorLinesNameTheFileAndLine) {
    testsupport::TempDeviceRoot root;
    testsupport::LogCapture log;
    // The unknown key Jog is logged but does not stop the parser; the second line, with no tab
    // behind its flag, does.
    root.write(PCBA_CONFIG_FILE, "key\tJog\t12\n0\t1\n");
    EXPECT_EQ(parse_config(), -1);
    EXPECT_TRUE(logged(log, "parse_key_entries: invalid key\n"));
    // The quoted line keeps its own line end, hence the break before " return -1".
    EXPECT_TRUE(logged(log, "parse_config: mmitest parse /system/etc/PCBA.conf,buffer=0\t1\n return -1.  reload\n"));
}

TEST(BoardConfig, OverLongLineIsLoggedWithItsNumber) {
    testsupport::TempDeviceRoot root;
    testsupport::LogCapture log;
    // The comment line counts as well, which makes the over-long line number 3.
    root.write(PCBA_CONFIG_FILE, "# board\n0\t1\tx\n1\t1\t" + std::string(400, 'n') + "\n");
    EXPECT_EQ(parse_config(), -1);
    EXPECT_TRUE(logged(log, "parse_config: mmitest parse /system/etc/PCBA.conf, line 3 longer than 255 bytes, rejected\n"));
}

TEST(BoardConfig, MissingFileEnablesNothing) {
    testsupport::TempDeviceRoot root;
    root.write(PCBA_CONFIG_FILE, "0\t1\tx\n");
    ASSERT_EQ(parse_config(), 0);
    // Case 0 has to be on first; otherwise the check after the failed parse would prove nothing.
    ASSERT_TRUE(case_enabled(0));
    // Holds no configuration file, so the next parse fails on opening it and must also drop what
    // the first one enabled.
    testsupport::TempDeviceRoot empty;
    testsupport::LogCapture log;
    EXPECT_EQ(parse_config(), -1);
    EXPECT_FALSE(case_enabled(0));
    // The 2 is ENOENT, no such file.
    EXPECT_TRUE(logged(log, "parse_config: mmitest open /system/etc/PCBA.conf failed[2]["));
}

TEST(BoardConfig, AllSixtyFourCaseLines) {
    testsupport::TempDeviceRoot root;
    std::string text;
    // Odd cases are on and even ones off, so a shift by one line would fail the check of every
    // case.
    for (int n = 0; n < 64; n++) text += std::to_string(n) + "\t" + std::to_string(n % 2) + "\tcase\n";
    root.write(PCBA_CONFIG_FILE, text + "64\t1\tone too many\n");
    testsupport::LogCapture log;
    EXPECT_EQ(parse_config(), 0);
    for (int n = 0; n < 64; n++) EXPECT_EQ(case_enabled(n), n % 2) << n;
    // The 65th line has flag 1 but no case to belong to; it is passed over without turning the
    // result into an error.
    EXPECT_FALSE(case_enabled(64));
    EXPECT_FALSE(logged(log, "case lines of"));
}

}  // namespace
