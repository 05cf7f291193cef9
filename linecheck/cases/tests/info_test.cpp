// The phone information screen's data: the phase-check record as the line
// writes it into the miscdata partition, and where the MAC addresses come
// from and go to, on a device root of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "info.h"
#include "shared.h"
#include "testsupport/testsupport.h"

namespace {

// read_phase_check takes no path, so the tests put their partition image at this place under the
// temporary root.
const char kMiscdata[] = "/dev/block/platform/sdio_emmc/by-name/miscdata";

// A record laid out by hand: every field at its offset.
struct Record {
    // The defaults make a record that parses as valid; a case changes only the field it is about.
    std::string magic = "90PS";
    std::string sn1 = "SN0001", sn2 = "SN0002";
    std::vector<std::string> stations;
    // One bit per station, bit i for stations[i]. With both masks 0, the named stations read as
    // passed.
    unsigned not_tested = 0, failed = 0;

    // Lays the fields over 300 zero bytes, so unused name slots are empty and shorter texts are
    // zero-terminated. The magic has to be exactly 4 characters: replace() would otherwise change
    // the length and shift every later offset.
    std::string bytes() const {
        std::string b(300, '\0');
        b.replace(0, 4, magic);
        b.replace(4, sn1.size(), sn1);
        b.replace(28, sn2.size(), sn2);
        // Name slots are 10 bytes wide with nothing between them: station 0 at 56, station 1 at
        // 66. A 10-character name in slot 19 would start at 246 and run into the masks at 252,
        // which are written afterwards.
        for (size_t i = 0; i < stations.size(); i++) b.replace(56 + 10 * i, stations[i].size(), stations[i]);
        // Both masks are stored low byte first: 0x0200 gives 0x00 at 252 and 0x02 at 253.
        b[252] = static_cast<char>(not_tested & 0xff);
        b[253] = static_cast<char>(not_tested >> 8);
        b[254] = static_cast<char>(failed & 0xff);
        b[255] = static_cast<char>(failed >> 8);
        return b;
    }
};

using Lines = std::vector<std::pair<std::string, int>>;

// What the screen would get from one record, gathered so that a case can state it as a single
// expected value.
struct Shown {
    std::string sn1, sn2;
    Lines lines;
};

// Reads a parsed record only through the accessors, so it also covers the texts they substitute in
// an invalid record.
Shown shown(const phase_check& rec) {
    Shown s;
    // One byte more than the field, as a serial number may fill its field and leave no terminator
    // there.
    char sn[SN_SIZE + 1];
    getSn1(&rec, sn);
    s.sn1 = sn;
    getSn2(&rec, sn);
    s.sn2 = sn;
    phase_line lines[MAX_STATIONS];
    // The returned count bounds the loop; entries of the array beyond it are not read.
    const int n = phase_check_lines(&rec, lines);
    for (int i = 0; i < n; i++) s.lines.emplace_back(lines[i].text, lines[i].color);
    return s;
}

// Gives the record two stations before the change runs, so a case may replace or clear them. The
// parameter is a plain function pointer, which a lambda converts to only if it captures nothing.
Record with(void (*change)(Record*)) {
    Record r;
    r.stations = {"BBAT", "CALI"};
    change(&r);
    return r;
}

TEST(PhaseCheck, TheRecordGivesTheSerialNumbersAndEachStationsResult) {
    const Lines two_pass = {{"BBAT PASS", COLOR_GREEN}, {"CALI PASS", COLOR_GREEN}};
    const Lines not_test = {{"NOT TEST", COLOR_RED}};
    Lines twelve;
    for (int i = 0; i < 12; i++) twelve.emplace_back("S" + std::to_string(i) + " PASS", COLOR_GREEN);
    // Station 9 has its bit in both masks below, station 10 and station 0 only in the failed one.
    twelve[9] = {"S9 NOT TEST", COLOR_WHITE};  // not tested wins over failed
    twelve[10] = {"S10 FAILED", COLOR_RED};
    twelve[0] = {"S0 FAILED", COLOR_RED};
    struct Case {
        const char* what;
        Record record;
        // How many of the 300 bytes the parser is told of; 299 makes an otherwise good record too
        // short.
        size_t len;
        bool valid;
        Shown want;
    } cases[] = {
        {"magic byte 0 0x39", with([](Record*) {}), 300, true, {"SN0001", "SN0002", two_pass}},
        {"magic byte 0 0x35", with([](Record* r) { r->magic = "50PS"; }), 300, true, {"SN0001", "SN0002", two_pass}},
        {"another byte 0: nothing of it counts", with([](Record* r) { r->magic = "80PS"; }), 300, false,
         {"Invalid sn1", "Invalid sn2", not_test}},
        {"the last magic byte wrong", with([](Record* r) { r->magic = "90PT"; }), 300, false,
         {"Invalid sn1", "Invalid sn2", not_test}},
        {"shorter than the record", with([](Record*) {}), 299, false, {"Invalid sn1", "Invalid sn2", not_test}},
        {"serial numbers not beginning with a letter or digit",
         with([](Record* r) {
             r->sn1 = " 12345";
             r->sn2 = "-AB";
         }),
         300, true, {"Invalid sn1", "Invalid sn2", two_pass}},
        {"24 characters without a terminator, a 10-character name",
         with([](Record* r) {
             // Fills bytes 4 to 27 completely, so sn2 follows at 28 without a zero between them. A
             // reader that looked for a terminator would run on into the second number.
             r->sn1 = "ABCDEFGHIJKLMNOPQRSTUVWX";
             r->stations = {"STATION_10", "X"};
         }),
         300, true, {"ABCDEFGHIJKLMNOPQRSTUVWX", "SN0002", {{"STATION_10 PASS", COLOR_GREEN}, {"X PASS", COLOR_GREEN}}}},
        {"the list ends at the first empty name", with([](Record* r) { r->stations = {"BBAT", "CALI", "", "FT"}; }),
         300, true, {"SN0001", "SN0002", two_pass}},
        {"a first name that does not begin with a letter or digit",
         with([](Record* r) { r->stations = {"_BBAT", "CALI"}; }), 300, true, {"SN0001", "SN0002", not_test}},
        {"stations 9 and 10 in the high mask bytes",
         with([](Record* r) {
             r->stations.clear();
             for (int i = 0; i < 12; i++) r->stations.push_back("S" + std::to_string(i));
             // 0x0200 is bit 9. 0x0601 is bits 0, 9 and 10, so its low byte gives S0 and its high
             // byte S9 and S10.
             r->not_tested = 0x0200;
             r->failed = 0x0601;
         }),
         300, true, {"SN0001", "SN0002", twelve}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string b = c.record.bytes();
        phase_check rec;
        parse_phase_check(reinterpret_cast<const unsigned char*>(b.data()), c.len, &rec);
        EXPECT_EQ(rec.valid, c.valid);
        const Shown s = shown(rec);
        EXPECT_EQ(s.sn1, c.want.sn1);
        EXPECT_EQ(s.sn2, c.want.sn2);
        EXPECT_EQ(s.lines, c.want.lines);
    }
}

TEST(PhaseCheck, APartitionMissingOrShortHasNoValidRecord) {
    testsupport::TempDeviceRoot root;
    phase_check rec;
    read_phase_check(&rec);
    EXPECT_FALSE(rec.valid) << "no partition";
    // The record is followed by zeros up to 4096 bytes, so the last step also shows that a
    // partition longer than the record is accepted.
    const std::string whole = with([](Record*) {}).bytes() + std::string(4096 - 300, '\0');
    // The magic, the serial numbers and both names lie within these 200 bytes; the masks at 252 do
    // not. Only the length can make this record invalid.
    root.write(kMiscdata, whole.substr(0, 200));
    read_phase_check(&rec);
    EXPECT_FALSE(rec.valid) << "200 bytes";
    root.write(kMiscdata, whole);
    read_phase_check(&rec);
    EXPECT_TRUE(rec.valid);
    EXPECT_STREQ(rec.station[1], "CALI");
}

const char kBtFactory[] = "/productinfo/btmac.txt";
const char kBtSystem[] = "/data/misc/bluedroid/btmac.txt";
const char kWifiFactory[] = "/productinfo/wifimac.txt";
const char kWifiSystem[] = "/data/misc/wifi/wifimac.txt";

std::string text(const unsigned char mac[MAC_SIZE]) {
    char t[MAC_TEXT_SIZE];
    mac_to_text(mac, t);
    return t;
}

// Returns the permission bits without the file type, or 0 when the path cannot be read, so a
// missing file fails the comparison with its expected mode.
mode_t mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(MacFiles, EachAddressComesFromItsFilesInItsOrderOrIsMadeOnce) {
    // A marker compared with a case's `want`, never an address itself.
    const std::string random = "random";  // 52:9c:3e and three bytes of the generator
    struct File {
        const char* path;
        const char* text;  // null: no file
    };
    struct Case {
        const char* what;
        bool bt;
        std::vector<File> files;
        std::string want;          // the address, or `random`
        // Differs from the file's original text where a case expects the parsed address to be
        // stored, as with "02:1A:7d:da:71:10 factory", which is stored in lower case and without
        // its tail.
        std::string system_after;  // the system copy's text afterwards; "=" the address
    } cases[] = {
        {"bt: the system copy before the factory's", true,
         {{kBtSystem, "00:11:22:33:44:55"}, {kBtFactory, "02:1a:7d:da:71:10"}}, "00:11:22:33:44:55", "00:11:22:33:44:55"},
        {"bt: only the factory's, copied as its parsed address", true, {{kBtFactory, "02:1A:7d:da:71:10 factory\nx"}},
         "02:1a:7d:da:71:10", "02:1a:7d:da:71:10"},
        {"bt: an all-zero system copy counts as none", true,
         {{kBtSystem, "00:00:00:00:00:00"}, {kBtFactory, "02:1a:7d:da:71:10"}}, "02:1a:7d:da:71:10", "02:1a:7d:da:71:10"},
        {"bt: neither", true, {}, random, "="},
        {"bt: a system copy that is no address", true, {{kBtSystem, "00:11:22:33:44"}}, random, "="},
        {"wifi: the factory's before the system copy, copied over it", false,
         {{kWifiSystem, "00:11:22:33:44:55"}, {kWifiFactory, "40:45:da:00:00:01\n"}}, "40:45:da:00:00:01",
         "40:45:da:00:00:01"},
        {"wifi: a factory file without an address, the system copy", false,
         {{kWifiSystem, "00:11:22:33:44:55"}, {kWifiFactory, "zz:45:da:00:00:01"}}, "00:11:22:33:44:55",
         "00:11:22:33:44:55"},
        {"wifi: neither", false, {}, random, "="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new root for each case, so that no address stored by one case is found by the next.
        testsupport::TempDeviceRoot root;
        std::filesystem::create_directories(root.at("/data/misc/wifi"));
        std::filesystem::create_directories(root.at("/data/misc/bluedroid"));
        for (const File& f : c.files) root.write(f.path, f.text);
        unsigned char mac[MAC_SIZE];
        if (c.bt)
            generate_bt_mac(mac);
        else
            generate_wifi_mac(mac);
        const std::string got = text(mac);
        if (c.want == random)
            EXPECT_EQ(got.substr(0, 9), "52:9c:3e:");
        else
            EXPECT_EQ(got, c.want);
        const std::string system = c.bt ? kBtSystem : kWifiSystem;
        EXPECT_EQ(root.read(system), c.system_after == "=" ? got : c.system_after);
        // With nothing changed in between, the second call has to give the same address. For a
        // made one this shows that it was stored and read back, not made anew.
        unsigned char again[MAC_SIZE];
        if (c.bt)
            generate_bt_mac(again);
        else
            generate_wifi_mac(again);
        EXPECT_EQ(text(again), got) << "the stored address, the next time";
    }
}

TEST(MacFiles, TheirDirectoriesAreMadeToBeEnteredAndTheFilesReadByAll) {
    testsupport::TempDeviceRoot root;
    std::filesystem::create_directories(root.at("/data/misc"));
    // Under this mask plain creation would leave 0700 on a directory asked for with 0775 and 0600
    // on a file asked for with 0666. The modes expected below therefore have to be set explicitly.
    const mode_t old_umask = umask(077);
    unsigned char bt[MAC_SIZE], wifi[MAC_SIZE];
    generate_bt_mac(bt);
    generate_wifi_mac(wifi);
    // The mask belongs to the whole process, so it is put back before the checks and the tests
    // that follow.
    umask(old_umask);
    EXPECT_EQ(mode_of(root.at("/data/misc/bluedroid")), 0775u);
    EXPECT_EQ(mode_of(root.at("/data/misc/wifi")), 0775u);
    EXPECT_EQ(mode_of(root.at(kBtSystem)), 0666u);
    EXPECT_EQ(mode_of(root.at(kWifiSystem)), 0666u);
    EXPECT_EQ(root.read(kWifiSystem), text(wifi));

    // No /data/misc: the directory cannot be made, the address stays unstored.
    testsupport::TempDeviceRoot bare;
    unsigned char mac[MAC_SIZE];
    generate_bt_mac(mac);
    EXPECT_EQ(text(mac).substr(0, 9), "52:9c:3e:");
    EXPECT_FALSE(std::filesystem::exists(bare.at("/data/misc/bluedroid")));
    // The first root is still alive and has this directory; the failure shows that the newer root
    // is the one in use.
    EXPECT_EQ(write_mac_to_file(kWifiSystem, mac), -1);
}

}  // namespace
