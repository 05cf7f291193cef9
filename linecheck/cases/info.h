// The information screens (software version; phone information: MAC
// addresses, serial numbers, IMEIs and the line's station results) and the
// mobile TV scan case.
#pragma once

#include <stddef.h>

// The screens return 0 and record nothing; they make sure both MAC files
// exist (the phone information screen).
int test_version_show(void);
int test_phone_info_show(void);
// Case id 20: the operator's verdict, -1 when the tuner does not open.
int test_mtv_start(void);
// Worker of the mobile TV case: scans the channel plan while the case's
// running flag is 1, stops at the first channel with a signal, then powers
// the tuner off. It posts no verdict.
void* isdbt_full_scan_freq(void* unused);

// MAC addresses: 6 bytes, all zero counts as none; text "aa:bb:cc:dd:ee:ff".
enum { MAC_SIZE = 6, MAC_TEXT_SIZE = 18 };

// The Bluetooth address: the system's copy, else the factory's (copied into
// the system's), else a new random one stored as the system's.
void generate_bt_mac(unsigned char mac[MAC_SIZE]);
// The Wi-Fi address: the factory's (copied into the system's), else the
// system's, else a new random one stored as the system's.
void generate_wifi_mac(unsigned char mac[MAC_SIZE]);
// The address on the first line of a file: 0, or -1 with mac all zero when
// the file cannot be read or holds none.
int read_mac_from_file(const char* path, unsigned char mac[MAC_SIZE]);
// Replaces the file whole with the address's text (mode 0666), making its
// directory when missing: 0 or -1.
int write_mac_to_file(const char* path, const unsigned char mac[MAC_SIZE]);
// The address read from src written to dst: 0 or -1.
int force_replace_file(const char* dst, const char* src);
// 52:9c:3e followed by three random bytes, the generator seeded by get_seed.
void create_random_mac(unsigned char mac[MAC_SIZE]);
// Seconds times 1000000 plus microseconds of the current time, in 32 bits.
unsigned int get_seed(void);
void mac_to_text(const unsigned char mac[MAC_SIZE], char text[MAC_TEXT_SIZE]);

// The phase-check record of the miscdata partition.
enum { PHASE_CHECK_SIZE = 300, SN_SIZE = 24, STATION_NAME_SIZE = 10, MAX_STATIONS = 15 };
struct phase_check {
    bool valid;  // the magic matched
    char sn1[SN_SIZE + 1];
    char sn2[SN_SIZE + 1];
    char station[MAX_STATIONS][STATION_NAME_SIZE + 1];
    unsigned not_tested;  // bit i: station i not tested
    unsigned failed;      // bit i: station i failed
};
// Parses the first PHASE_CHECK_SIZE bytes of data; fewer make it invalid.
void parse_phase_check(const unsigned char* data, size_t len, phase_check* out);
// Reads and parses the record of the partition; a partition that cannot be
// read, or is shorter than the record, gives an invalid record.
void read_phase_check(phase_check* out);
// A serial number as the screen shows it: the field (0), or "Invalid sn1" /
// "Invalid sn2" (-1) for an invalid record or a field that does not begin
// with a letter or digit.
int getSn1(const phase_check* rec, char out[SN_SIZE + 1]);
int getSn2(const phase_check* rec, char out[SN_SIZE + 1]);

// The lines under "Phasecheck Result:", with their palette colours; the count.
struct phase_line {
    char text[STATION_NAME_SIZE + 16];
    int color;
};
int phase_check_lines(const phase_check* rec, phase_line out[MAX_STATIONS]);
