/*
 * Draws two information screens, the software version and the phone's identity, and holds the
 * readers behind them. For the identity screen each MAC address is looked up in its files, copied
 * from the factory file or invented when needed, so merely showing the screen can write to
 * storage. The phase-check record goes from the partition through read_phase_check and
 * parse_phase_check into a phase_check, which getSn1, getSn2 and phase_check_lines turn into text.
 * Those three rely on the parser having run first, as it sets the valid flag and terminates every
 * string. Neither screen gives a pass or fail verdict; both return 0.
 */
#include "info.h"

#include <ctype.h>
#include <cutils/properties.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "common/device_path.h"
#include "common/file_util.h"
#include "common/node_text.h"
#include "common/unique_fd.h"
#include "linecheck/log.h"
#include "linecheck/modem.h"
#include "shared.h"
#include "toolkit/fb.h"
#include "toolkit/ui.h"

namespace {

// The factory files are only read here; the system files are the ones written.
const char kBtFactory[] = "/productinfo/btmac.txt";
const char kBtSystem[] = "/data/misc/bluedroid/btmac.txt";
const char kBtDir[] = "/data/misc/bluedroid/";
const char kWifiFactory[] = "/productinfo/wifimac.txt";
const char kWifiSystem[] = "/data/misc/wifi/wifimac.txt";
const char kWifiDir[] = "/data/misc/wifi/";
const char kMiscdata[] = "/dev/block/platform/sdio_emmc/by-name/miscdata";

// The MAC directories are entered by the services that read the files: read
// and search for everyone, written by their owner and group.
constexpr mode_t kMacDirMode = 0775;

// Record layout: magic, the serial numbers, the station names, the masks.
constexpr size_t kSn1At = 4, kSn2At = 28, kStationsAt = 56, kNotTestedAt = 252, kFailedAt = 254;

// False for an empty string too, since its first character is the terminator. The cast is needed
// because isalnum is undefined for negative char values.
bool alnum_first(const char* s) { return isalnum(static_cast<unsigned char>(s[0])) != 0; }

// A hexadecimal field of one or two digits.
const char* hex_byte(const char* s, unsigned char* out) {
    // Takes at most two digits and returns the position after them, or null when there is none.
    // Setting bit 0x20 folds capitals to small letters: "A5" gives 10 * 16 + 5 = 165, and "7:"
    // gives 7 with the colon left for the caller.
    unsigned v = 0;
    int digits = 0;
    for (; digits < 2 && isxdigit(static_cast<unsigned char>(*s)); digits++, s++)
        v = v * 16 + static_cast<unsigned>(isdigit(static_cast<unsigned char>(*s)) ? *s - '0' : (*s | 0x20) - 'a' + 10);
    if (digits == 0) return nullptr;
    *out = static_cast<unsigned char>(v);
    return s;
}

// Six fields separated by ':' at the start of s.
bool parse_mac(const char* s, unsigned char mac[MAC_SIZE]) {
    // A text that ends early stops at its terminator, which is neither a colon nor a digit, so
    // nothing past it is read. On failure mac may already be partly filled.
    for (int i = 0; i < MAC_SIZE; i++) {
        if (i > 0 && *s++ != ':') return false;
        s = hex_byte(s, &mac[i]);
        if (s == nullptr) return false;
    }
    // Rejects a third digit in the last field and a seventh field; a line end or other text after
    // the address is accepted.
    return !isxdigit(static_cast<unsigned char>(*s)) && *s != ':';
}

bool mac_is_zero(const unsigned char mac[MAC_SIZE]) {
    for (int i = 0; i < MAC_SIZE; i++)
        if (mac[i] != 0) return false;
    return true;
}

// The directory exists, or is made with the mode of the MAC directories
// (set exactly: the umask does not take the search bits away).
bool ensure_dir(const char* dir) {
    struct stat st;
    // An existing directory keeps whatever mode it has. Only the last path component is ever
    // created, so the parent must exist.
    if (stat(device_path(dir), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    if (mkdir(device_path(dir), kMacDirMode) != 0 || chmod(device_path(dir), kMacDirMode) != 0) {
        LOGE_AS("write_mac_to_file", "mkdir %s failed." LC_ERR_FMT "\n", dir, LC_ERR_ARGS);
        return false;
    }
    return true;
}

// A bounded copy of a text field: at most n bytes, always terminated.
void copy_field(char* out, const unsigned char* field, size_t n) {
    // out needs room for n + 1 bytes, because a field that fills all n bytes carries no terminator
    // of its own.
    size_t i = 0;
    for (; i < n && field[i] != '\0'; i++) out[i] = static_cast<char>(field[i]);
    out[i] = '\0';
}

// out receives a terminated text in either case, so callers can draw it unconditionally and use
// the return value just to choose the colour.
int get_sn(const phase_check* rec, const char* field, const char* invalid, char out[SN_SIZE + 1]) {
    if (rec->valid && alnum_first(field)) {
        snprintf(out, SN_SIZE + 1, "%s", field);
        return 0;
    }
    snprintf(out, SN_SIZE + 1, "%s", invalid);
    return -1;
}

// Draws text on `row` in the palette colour; the next free row.
int put(int row, int color, const char* text) {
    ui_set_color(color);
    return ui_put_text(row, 0, text);
}

// Both info screens stay until the "back" button or the power key.
void wait_for_back() {
    // A return of 2 means back; any other value, "Next" included, simply asks again.
    while (ui_handle_button(nullptr, "Next", "back") != 2) {
    }
}

}  // namespace

// The conversion to unsigned int keeps the low 32 bits of the microsecond count, which are the
// fast-changing ones.
unsigned int get_seed(void) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    const unsigned int seed =
        static_cast<unsigned int>(static_cast<unsigned long long>(tv.tv_sec) * 1000000ULL + static_cast<unsigned long long>(tv.tv_usec));
    LOGD("mmitest seed=%u\n", seed);
    return seed;
}

void create_random_mac(unsigned char mac[MAC_SIZE]) {
    srand(get_seed());
    // Fills all six bytes, then the fixed prefix replaces the first three, so only the last three
    // differ between generated addresses.
    for (int i = 0; i < MAC_SIZE; i++) mac[i] = static_cast<unsigned char>(rand() & 0xff);
    // Bit 0 of this byte is clear, so a generated address is not a group address and passes the
    // Wi-Fi check on the information screen.
    mac[0] = 0x52;
    mac[1] = 0x9c;
    mac[2] = 0x3e;
}

// Writes 17 characters and the terminator, in the form parse_mac reads back.
void mac_to_text(const unsigned char mac[MAC_SIZE], char text[MAC_TEXT_SIZE]) {
    snprintf(text, MAC_TEXT_SIZE, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

int read_mac_from_file(const char* path, unsigned char mac[MAC_SIZE]) {
    // The caller's array stays all zero on every failure, because parsing goes into a local array
    // that is copied only once it is accepted. An address of all zeros counts as no address.
    memset(mac, 0, MAC_SIZE);
    char line[100];
    if (read_node_text(device_path(path), line, sizeof line) < 0) {
        LOGD("mmitest no %s" LC_ERR_FMT "\n", path, LC_ERR_ARGS);
        return -1;
    }
    unsigned char read[MAC_SIZE];
    if (!parse_mac(line, read) || mac_is_zero(read)) {
        LOGD("mmitest no mac in %s\n", path);
        return -1;
    }
    memcpy(mac, read, MAC_SIZE);
    char text[MAC_TEXT_SIZE];
    mac_to_text(mac, text);
    LOGD("mmitest %s holds %s\n", path, text);
    return 0;
}

int write_mac_to_file(const char* path, const unsigned char mac[MAC_SIZE]) {
    // Any path other than the Bluetooth system file is taken to lie in the Wi-Fi directory; a new
    // destination needs its own case here.
    if (!ensure_dir(strcmp(path, kBtSystem) == 0 ? kBtDir : kWifiDir)) return -1;
    char text[MAC_TEXT_SIZE];
    mac_to_text(mac, text);
    replace_options options;
    // Asks for a file that everyone can read and write, whatever the umask, and for file and
    // directory to be synced so that the address outlasts a power cut.
    options.mode = 0666;
    options.exact_mode = true;
    options.sync = true;
    options.sync_dir = true;
    if (replace_file(device_path(path), text, strlen(text), options) != replace_result::done) {
        LOGE("write %s to %s failed" LC_ERR_FMT "\n", text, path, LC_ERR_ARGS);
        return -1;
    }
    LOGD("mmitest %s written to %s\n", text, path);
    return 0;
}

// Copies the address, not the bytes: the source is parsed and written out afresh, so "A:b:1:2:3:4"
// arrives as "0a:0b:01:02:03:04". A source without a usable address leaves dst untouched.
int force_replace_file(const char* dst, const char* src) {
    unsigned char mac[MAC_SIZE];
    if (read_mac_from_file(src, mac) != 0) {
        LOGE("no mac in %s to copy to %s\n", src, dst);
        return -1;
    }
    return write_mac_to_file(dst, mac);
}

void generate_bt_mac(unsigned char mac[MAC_SIZE]) {
    // The system file wins for Bluetooth, so a factory file that changes later is not picked up
    // while the system file holds a good address.
    if (read_mac_from_file(kBtSystem, mac) == 0) return;
    if (read_mac_from_file(kBtFactory, mac) == 0) {
        // The result can be ignored because mac is already filled; a failed copy is tried again on
        // the next call.
        force_replace_file(kBtSystem, kBtFactory);
        return;
    }
    create_random_mac(mac);
    // Saving the random address keeps it the same on later calls. If the write fails, the next
    // call invents another.
    write_mac_to_file(kBtSystem, mac);
}

void generate_wifi_mac(unsigned char mac[MAC_SIZE]) {
    // The reverse of the Bluetooth order: the factory file wins and overwrites the system file on
    // each call, and the system file counts only when the factory one has no address.
    if (read_mac_from_file(kWifiFactory, mac) == 0) {
        force_replace_file(kWifiSystem, kWifiFactory);
        return;
    }
    if (read_mac_from_file(kWifiSystem, mac) == 0) return;
    create_random_mac(mac);
    write_mac_to_file(kWifiSystem, mac);
}

void parse_phase_check(const unsigned char* data, size_t len, phase_check* out) {
    // Clearing first means a rejected record leaves valid at 0 and all strings empty. Data shorter
    // than the full record is rejected before any byte is read.
    memset(out, 0, sizeof *out);
    if (data == nullptr || len < PHASE_CHECK_SIZE) return;
    out->valid = (data[0] == 0x39 || data[0] == 0x35) && data[1] == 0x30 && data[2] == 0x50 && data[3] == 0x53;
    if (!out->valid) return;
    copy_field(out->sn1, data + kSn1At, SN_SIZE);
    copy_field(out->sn2, data + kSn2At, SN_SIZE);
    for (int i = 0; i < MAX_STATIONS; i++)
        copy_field(out->station[i], data + kStationsAt + static_cast<size_t>(i) * STATION_NAME_SIZE, STATION_NAME_SIZE);
    // Both masks are stored low byte first: bytes 0x01, 0x02 give 0x0201. Building them bytewise
    // avoids any dependence on alignment or the host's byte order.
    out->not_tested = data[kNotTestedAt] | static_cast<unsigned>(data[kNotTestedAt + 1]) << 8;
    out->failed = data[kFailedAt] | static_cast<unsigned>(data[kFailedAt + 1]) << 8;
}

void read_phase_check(phase_check* out) {
    unsigned char data[PHASE_CHECK_SIZE];
    size_t got = 0;
    unique_fd fd(open(device_path(kMiscdata), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) {
        LOGE("open %s failed" LC_ERR_FMT "\n", kMiscdata, LC_ERR_ARGS);
    } else {
        // A read may deliver less than asked or be interrupted, so it repeats until the record is
        // full, the data ends or an error occurs.
        while (got < sizeof data) {
            const ssize_t n = read(fd.get(), data + got, sizeof data - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got < sizeof data) LOGE("%s holds %zu bytes of the %zu of its record\n", kMiscdata, got, sizeof data);
    }
    // After a failed open got is 0, and after a short read it is below the record size. Either way
    // the parser refuses the data, so the unfilled part of the buffer is never used.
    parse_phase_check(data, got, out);
    LOGD("mmitest phase_check=%s\n", out->valid ? "Valid" : "Invalid");
}

int getSn1(const phase_check* rec, char out[SN_SIZE + 1]) { return get_sn(rec, rec->sn1, "Invalid sn1", out); }
int getSn2(const phase_check* rec, char out[SN_SIZE + 1]) { return get_sn(rec, rec->sn2, "Invalid sn2", out); }

// Gives at least one line: an invalid record, or one whose first station name does not start with
// a letter or digit, yields a single red "NOT TEST".
int phase_check_lines(const phase_check* rec, phase_line out[MAX_STATIONS]) {
    if (!rec->valid || !alnum_first(rec->station[0])) {
        snprintf(out[0].text, sizeof out[0].text, "NOT TEST");
        out[0].color = COLOR_RED;
        return 1;
    }
    int n = 0;
    // The list ends at the first empty name, and names after such a gap are not shown.
    for (; n < MAX_STATIONS && rec->station[n][0] != '\0'; n++) {
        const unsigned bit = 1u << n;
        const char* verdict = "PASS";
        out[n].color = COLOR_GREEN;
        // Bit n belongs to station n, and "not tested" outranks "failed". With not_tested 0x4 and
        // failed 0x6, station 0 passes, station 1 failed and station 2 is not tested.
        if (rec->not_tested & bit) {
            verdict = "NOT TEST";
            out[n].color = COLOR_WHITE;
        } else if (rec->failed & bit) {
            verdict = "FAILED";
            out[n].color = COLOR_RED;
        }
        snprintf(out[n].text, sizeof out[n].text, "%s %s", rec->station[n], verdict);
    }
    return n;
}

int test_version_show(void) {
    ui_clear_screen();
    ui_show_title("=== phone software version ===");
    ui_set_color(COLOR_WHITE);
    char value[PROPERTY_VALUE_MAX], line[PROPERTY_VALUE_MAX + 32];
    property_get("ro.product.model", value, "");
    snprintf(line, sizeof line, "BB Chip: %s", value);
    LOGD("mmitest %s\n", line);
    // ui_put_text returns the next free row, so text that takes several rows pushes the rest down;
    // the 1 added leaves an empty row between entries.
    int row = ui_put_text(2, 0, line) + 1;
    property_get("ro.build.version.release", value, "");
    snprintf(line, sizeof line, "Android Version:%s", value);
    LOGD("mmitest %s\n", line);
    row = ui_put_text(row, 0, line) + 1;
    char kernel[257];
    const ssize_t n = read_node_text(device_path("/proc/version"), kernel, sizeof kernel);
    if (n < 0) {
        LOGE("open /proc/version failed" LC_ERR_FMT "\n", LC_ERR_ARGS);
    } else {
        kernel[strcspn(kernel, "\n")] = '\0';  // its line end would take a column
        LOGD("mmitest kernel: %s\n", kernel);
        row = ui_put_text(row, 0, kernel) + 1;
    }
    LOGD("mmitest modem version: %s\n", get_modem_version());
    // Uses the row the kernel line would have had when /proc/version cannot be read.
    ui_put_text(row, 0, get_modem_version());
    fb_flip();
    wait_for_back();
    return 0;
}

int test_phone_info_show(void) {
    ui_clear_screen();
    ui_show_title("> phone info test");
    ui_set_color(COLOR_WHITE);
    unsigned char bt[MAC_SIZE], wifi[MAC_SIZE];
    char bt_text[MAC_TEXT_SIZE], wifi_text[MAC_TEXT_SIZE];
    // Addresses and record are gathered before anything below the title is drawn, so the screen
    // appears complete with the single flip at the end.
    generate_bt_mac(bt);
    mac_to_text(bt, bt_text);
    LOGD("mmitest bt mac=%s\n", bt_text);
    generate_wifi_mac(wifi);
    mac_to_text(wifi, wifi_text);
    LOGD("mmitest wifi mac=%s\n", wifi_text);

    phase_check rec;
    read_phase_check(&rec);
    char sn1[SN_SIZE + 1], sn2[SN_SIZE + 1];
    // Two separate initialisers rather than one && expression, so that sn2 is filled even when sn1
    // is invalid; both are drawn below.
    const bool sn1_ok = getSn1(&rec, sn1) == 0, sn2_ok = getSn2(&rec, sn2) == 0;
    LOGD("mmitest sn1=%s sn2=%s imei1=%s imei2=%s\n", sn1, sn2, get_imei1(), get_imei2());

    int row = put(2, COLOR_WHITE, "Bluetooth Mac Address:");
    row = put(row, COLOR_GREEN, bt_text);
    row = put(row, COLOR_WHITE, "SN:");
    row = put(row, sn1_ok ? COLOR_GREEN : COLOR_RED, sn1);
    row = put(row, sn2_ok ? COLOR_GREEN : COLOR_RED, sn2);
    row = put(row, COLOR_WHITE, "IMEI:");
    row = put(row, COLOR_GREEN, get_imei1());
    row = put(row, COLOR_GREEN, get_imei2());
    row = put(row, COLOR_WHITE, "Wifi Mac Address:");
    // A group (multicast) address cannot be the phone's own.
    row = (wifi[0] & 1) ? put(row, COLOR_RED, "Invalid WIFI Mac") : put(row, COLOR_GREEN, wifi_text);
    row = put(row, COLOR_WHITE, "Phasecheck Result:");
    phase_line lines[MAX_STATIONS];
    const int count = phase_check_lines(&rec, lines);
    for (int i = 0; i < count; i++) {
        LOGD("mmitest %s\n", lines[i].text);
        row = put(row, lines[i].color, lines[i].text);
    }
    fb_flip();
    wait_for_back();
    return 0;
}
