/*
 * Tests the SD card, the internal memory and the USB OTG port, and records a verdict for each
 * case. The SD and internal memory cases run straight through on the calling thread: they start
 * from fail and turn to pass only at the end of their checks. The OTG case runs a worker that
 * polls the controller's nodes and carries its progress in an otg_state from turn to turn. That
 * worker posts a fail or a back but no pass; it uses pass_blocked to hold back the operator's pass
 * until a disk has been seen.
 */
#include "storage.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "common/device_path.h"
#include "common/file_util.h"
#include "common/node_text.h"
#include "common/text_lines.h"
#include "common/unique_fd.h"
#include "linecheck/log.h"
#include "linecheck/result.h"
#include "shared.h"
#include "toolkit/fb.h"
#include "toolkit/ui.h"

namespace {

constexpr int CASE_SDCARD = 14;
constexpr int CASE_OTG = 25;
constexpr int CASE_EMMC = 45;

const char kSdNode[] = "/dev/block/mmcblk1p1";
const char kSdSize[] = "/sys/block/mmcblk1/size";
const char kSdByPath[] = "/dev/block/platform/sdio_sd/mmcblk1p1";
const char kSdMountPoint[] = "/storage/sdcard0";
const char kSdPretestMountPoint[] = "/sdcard";
const char kMounts[] = "/proc/mounts";
const char kEmmc[] = "/sys/block/mmcblk0";
const char kEmmcSize[] = "/sys/block/mmcblk0/size";
// The controller's status and mode nodes, as absolute device paths.
const char kOtgSupport[] = "/sys/bus/platform/drivers/dwc_otg/is_support_otg";
const char kOtgStatus[] = "/sys/devices/20200000.usb/otg_status";
const char kOtgMode[] = "/sys/devices/20200000.usb/mode";
const char kUsbDisk[] = "/sys/block/sda";
const char kUsbDiskSize[] = "/sys/block/sda/size";

constexpr int kPatternSize = 512;
// With a second between attempts, the by-path node gets about five seconds to appear.
constexpr int kByPathAttempts = 6;
constexpr int kInsertCountdown = 30;
constexpr int kDiskCountdown = 10;
constexpr useconds_t kOtgPaceUs = 200 * 1000;  // a loop turn that has no wait of its own

const char kTestFail[] = "test fail!";
const char kTestSuccess[] = "test success!";
const char kDiskNotDetected[] = "U disk is not detected";

std::atomic<int> otg_running;

int put_line(int row, int color, const char* text) {
    ui_set_color(color);
    return ui_put_text(row, 0, text);
}

// Whether a node or directory is there; looked for by opening it.
bool node_exists(const char* path) {
    unique_fd fd(open(device_path(path), O_RDONLY | O_CLOEXEC));
    return fd.ok();
}

// The number a size node holds (512-byte sectors); false when it cannot be read.
bool read_sectors(const char* path, size_t max_bytes, unsigned long* sectors) {
    char text[65];
    const size_t size = max_bytes + 1 < sizeof text ? max_bytes + 1 : sizeof text;
    bool opened;
    if (read_node_text(device_path(path), text, size, &opened) < 0) {
        LOGE("%s %s failed" LC_ERR_FMT "\n", opened ? "read" : "open", path, LC_ERR_ARGS);
        return false;
    }
    *sectors = strtoul(text, nullptr, 10);
    return true;
}

// Whether two phone paths name the same node: the same block device, or the same file.
bool same_node(const char* a, const char* b) {
    struct stat sa, sb;
    if (stat(device_path(a), &sa) != 0 || stat(device_path(b), &sb) != 0) return false;
    if (S_ISBLK(sa.st_mode) && S_ISBLK(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool octal(char c) { return c >= '0' && c <= '7'; }

// A field of the kernel's mount table with its escapes ("\040" a blank) undone.
std::string unescaped(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); i++) {
        // The first digit stops at 3 so that the value fits a byte: \377 is 3*64 + 7*8 + 7 = 255,
        // and \040 is 4*8 = 32, a blank. A backslash without three such digits after it is kept as
        // it is.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] <= '3' && octal(field[i + 1]) &&
            octal(field[i + 2]) && octal(field[i + 3])) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            // Skips the three digits; the loop's own step takes the backslash.
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Whether the SD card's partition is mounted on `dir` (a phone path), as the
// kernel's mount table says.
bool card_mounted_at(const char* dir) {
    // The table lists mount points without a trailing slash, so "/storage/sdcard0/" must lose its
    // own to match; a lone "/" is kept.
    std::string want = dir;
    while (want.size() > 1 && want.back() == '/') want.pop_back();
    std::string table;
    if (!read_file(device_path(kMounts), &table)) {
        LOGE_AS("sdcard_rw", "read %s failed" LC_ERR_FMT "\n", kMounts, LC_ERR_ARGS);
        return false;
    }
    for (const char* line = table.c_str(); line != nullptr && *line != '\0'; line = next_line(line)) {
        const std::string l(line, line_length(line));
        // A line starts with the source and the target, each ended by a blank. Blanks inside a
        // name are escaped, so the split comes first and the unescaping after it.
        const size_t a = l.find(' ');
        const size_t b = a == std::string::npos ? a : l.find(' ', a + 1);
        if (b == std::string::npos) continue;
        const std::string source = unescaped(l.substr(0, a)), target = unescaped(l.substr(a + 1, b - a - 1));
        // The cheap text comparison goes first, so the nodes are looked up only for a line with
        // the right mount point. Sources that are no path, such as "tmpfs", fail the lookup and do
        // not match.
        if (target == want && same_node(source.c_str(), kSdNode)) return true;
    }
    return false;
}

}  // namespace

// Writes a pattern to test.txt in the storage directory the environment names and compares what it
// reads back; 0 when they agree, -1 logged otherwise. SECONDARY_STORAGE goes first, and
// EXTERNAL_STORAGE is used when the first is unset or empty.
int sdcard_rw(void) {
    const char* dir = getenv("SECONDARY_STORAGE");
    if (dir == nullptr || dir[0] == '\0') dir = getenv("EXTERNAL_STORAGE");
    if (dir == nullptr || dir[0] == '\0') {
        LOGE("neither SECONDARY_STORAGE nor EXTERNAL_STORAGE names a directory to test\n");
        return -1;
    }
    // Without this check the file could land on whatever other storage holds the directory, and
    // the case would pass with no card tested.
    if (!card_mounted_at(dir)) {
        LOGE("%s is not where the sdcard is mounted: nothing to test on it\n", dir);
        return -1;
    }
    char file[PATH_MAX];
    if (snprintf(file, sizeof file, "%s/test.txt", dir) >= static_cast<int>(sizeof file)) {
        LOGE("the test file's path in %s is too long\n", dir);
        return -1;
    }
    // Created when absent but not truncated: a longer test.txt keeps its bytes past the first 512.
    // The file stays on the card afterwards.
    unique_fd fd(open(device_path(file), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.ok()) {
        LOGE("open %s failed" LC_ERR_FMT "\n", file, LC_ERR_ARGS);
        return -1;
    }
    unsigned char pattern[kPatternSize], back[kPatternSize];
    // Byte values 0 to 255, twice over.
    for (int i = 0; i < kPatternSize; i++) pattern[i] = static_cast<unsigned char>(i % 256);
    const ssize_t written = write(fd.get(), pattern, sizeof pattern);
    if (written != static_cast<ssize_t>(sizeof pattern)) {
        LOGE("write %s: %d of %d bytes" LC_ERR_FMT "\n", file, static_cast<int>(written), kPatternSize, LC_ERR_ARGS);
        return -1;
    }
    // The write left the offset at 512; a read from there would not return the pattern.
    if (lseek(fd.get(), 0, SEEK_SET) != 0) {
        LOGE("seek %s failed" LC_ERR_FMT "\n", file, LC_ERR_ARGS);
        return -1;
    }
    const ssize_t got = read(fd.get(), back, sizeof back);
    if (got != static_cast<ssize_t>(sizeof back)) {
        LOGE("read %s: %d of %d bytes" LC_ERR_FMT "\n", file, static_cast<int>(got), kPatternSize, LC_ERR_ARGS);
        return -1;
    }
    if (memcmp(pattern, back, sizeof pattern) != 0) {
        LOGE("%s read back differs from what was written\n", file);
        return -1;
    }
    LOGD("%s written and read back\n", file);
    return 0;
}

// Goes through the card's node, its size, the by-path node, the mount and the read and write test.
// The first failed step shows its lines and skips the rest, apart from the mount, whose failure is
// only logged.
int test_sdcard_start(void) {
    ui_clear_screen();
    ui_show_title("> test sdcard");
    int row = put_line(2, COLOR_WHITE, "sdcard test start");
    fb_flip();
    // Fail until the last step succeeds, so the branches that stop early need not set it.
    int ret = 2;
    unique_fd card(open(device_path(kSdNode), O_RDWR | O_CLOEXEC));
    unique_fd by_path;
    unsigned long sectors = 0;
    if (!card.ok()) {
        LOGE("open %s failed" LC_ERR_FMT "\n", kSdNode, LC_ERR_ARGS);
        row = put_line(row, COLOR_RED, "sdcard undetected");
        put_line(row, COLOR_RED, kTestFail);
    } else {
        row = put_line(row, COLOR_GREEN, "sdcard detected");
        fb_flip();
        if (!read_sectors(kSdSize, 64, &sectors)) {
            row = put_line(row, COLOR_RED, "sdcard storage detect fail!");
            put_line(row, COLOR_RED, kTestFail);
        } else {
            char size[32];
            // 2048 sectors of 512 bytes make one MB, hence the shift by 11: 62333952 sectors show
            // as 30436 MB, rounded down.
            snprintf(size, sizeof size, "%ld MB", static_cast<long>(sectors >> 11));
            LOGD("sdcard storage: %s\n", size);
            row = put_line(row, COLOR_GREEN, "sdcard storage:");
            row = put_line(row, COLOR_GREEN, size);
            fb_flip();
            // The by-path node may come a while after the card.
            for (int attempt = 1; attempt <= kByPathAttempts; attempt++) {
                by_path.reset(open(device_path(kSdByPath), O_RDONLY | O_CLOEXEC));
                if (by_path.ok()) break;
                LOGE("open %s failed, attempt %d of %d" LC_ERR_FMT "\n", kSdByPath, attempt, kByPathAttempts,
                     LC_ERR_ARGS);
                if (attempt < kByPathAttempts) sleep(1);
            }
            if (!by_path.ok()) {
                put_line(row, COLOR_RED, kTestFail);
            } else {
                // A failure does not decide the case: the card may already be mounted, and
                // sdcard_rw looks in the mount table itself.
                if (mount(device_path(kSdByPath), device_path(kSdMountPoint), "vfat", 0, nullptr) != 0)
                    LOGE("mount %s on %s failed" LC_ERR_FMT "\n", kSdByPath, kSdMountPoint, LC_ERR_ARGS);
                if (sdcard_rw() < 0) {
                    row = put_line(row, COLOR_RED, "read & write test fail!");
                    put_line(row, COLOR_RED, kTestFail);
                } else {
                    row = put_line(row, COLOR_GREEN, "read & write test success!");
                    put_line(row, COLOR_GREEN, kTestSuccess);
                    ret = 1;
                }
            }
        }
    }
    fb_flip();
    sleep(1);
    set_case_result(CASE_SDCARD, ret);
    return ret;
}

// Mounts the card without drawing a screen. The verdict rests on whether the card's node opens,
// not on the status of the mount command, which is only logged.
int test_sdcard_pretest(void) {
    char command[2 * PATH_MAX + 32];
    const int len = snprintf(command, sizeof command, "mount -t vfat %s  %s", device_path(kSdNode).c_str(),
                             device_path(kSdPretestMountPoint).c_str());
    if (len < 0 || len >= static_cast<int>(sizeof command)) {
        LOGE("the mount command is too long\n");
    } else {
        const int status = system(command);
        LOGD("mmitest %s: status %d\n", command, status);
    }
    unique_fd card(open(device_path(kSdNode), O_RDWR | O_CLOEXEC));
    if (!card.ok()) LOGE("open %s failed" LC_ERR_FMT "\n", kSdNode, LC_ERR_ARGS);
    const int ret = card.ok() ? 1 : 2;
    set_case_result(CASE_SDCARD, ret);
    return ret;
}

// Passes when the internal memory's directory opens and its size is readable and not zero.
int test_emmc_start(void) {
    ui_clear_screen();
    ui_show_title("> EMMC");
    fb_flip();
    int ret = 2;
    char line[96];
    if (!node_exists(kEmmc)) {
        LOGE("open %s failed" LC_ERR_FMT "\n", kEmmc, LC_ERR_ARGS);
        snprintf(line, sizeof line, "%s%s", "Emmc status:", "No internal memory card");
        const int row = put_line(2, COLOR_RED, line);
        put_line(row, COLOR_RED, kTestFail);
    } else {
        snprintf(line, sizeof line, "%s%s", "Emmc status:", "Internal memory card");
        int row = put_line(2, COLOR_GREEN, line);
        unsigned long sectors = 0;
        if (!read_sectors(kEmmcSize, 31, &sectors)) {
            put_line(row, COLOR_RED, kTestFail);
        } else {
            // Half a KB a sector, then to MB and to GB: 30535680 sectors are 15267840 KB, 14910 MB
            // and 14.56 GB.
            const float capacity = static_cast<float>(sectors) * 0.5f / 1024 / 1024;
            snprintf(line, sizeof line, "%s %4.2f GB", "Internal storage capacity:", static_cast<double>(capacity));
            LOGD("%s\n", line);
            row = put_line(row, COLOR_GREEN, line);
            // Zero also comes from a size node whose text is not a number.
            if (sectors == 0) {
                LOGE("the internal memory card has no capacity\n");  // a card that holds nothing
                put_line(row, COLOR_RED, kTestFail);
            } else {
                put_line(row, COLOR_GREEN, kTestSuccess);
                ret = 1;
            }
        }
    }
    fb_flip();
    sleep(1);
    set_case_result(CASE_EMMC, ret);
    return ret;
}

namespace {

// What the worker remembers between turns. One insertion goes from neither flag set, through
// host_port while the disk is awaited, to detected; a turn without the cable clears both flags.
struct otg_state {
    // Set when a disk was found and also when the wait for one ran out: it says that the wait is
    // over, not that a disk is there.
    bool detected = false;
    bool host_port = false;  // this insertion's port read as a host: the disk countdown runs
    int insert_countdown = kInsertCountdown;
    int disk_countdown = kDiskCountdown;
    int disk_row = 5;
    char last_status[5] = "?";  // the status text last logged
};

// The buffer takes one character and its end; an unreadable node counts as not supported.
bool otg_supported() {
    char text[2];
    return read_node_text(device_path(kOtgSupport), text, sizeof text) > 0 && text[0] == '1';
}

// What the disk line shows: the disk, or one more second of waiting for it.
void otg_show_disk(otg_state* s) {
    ui_clear_rows(s->disk_row, 4);
    char line[96];
    unsigned long sectors = 0;
    if (node_exists(kUsbDisk)) {
        read_sectors(kUsbDiskSize, 31, &sectors);
        snprintf(line, sizeof line, "%s %ld MB", "U disk capacity:", static_cast<long>(sectors >> 11));
        // Logged when the disk is new or follows a refusal, not on each turn of 200 ms while it
        // stays in.
        if (!s->detected || pass_blocked) LOGD_AS("otg_check_thread", "mmitest U disk detected, %s\n", line);
        const int row = put_line(s->disk_row, COLOR_GREEN, "U disk detected");
        put_line(row, COLOR_GREEN, line);
        fb_flip();
        // Lets the operator pass the case, once the disk is on the screen.
        pass_blocked = 0;
        s->detected = true;
        // Both countdowns start afresh, so a disk or cable pulled out later gets its full time
        // again.
        s->insert_countdown = kInsertCountdown;
        s->disk_countdown = kDiskCountdown;
        usleep(kOtgPaceUs);
        return;
    }
    // One number a turn, 10 down to 1, so the refusal below comes after about ten seconds. The
    // disk is looked for first in each turn, so it can end the wait early.
    if (s->disk_countdown > 0) {
        snprintf(line, sizeof line, "%s, %ds", "Detecting U disk...", s->disk_countdown);
        LOGD_AS("otg_check_thread", "mmitest %s\n", line);
        put_line(s->disk_row, COLOR_RED, line);
        s->disk_countdown--;
        fb_flip();
        sleep(1);
        return;
    }
    put_line(s->disk_row, COLOR_RED, kDiskNotDetected);
    fb_flip();
    // The wait is over, yet later turns still come through here and look for the disk, so one
    // plugged in late lifts the block.
    s->detected = true;
    pass_blocked = 1;
    usleep(kOtgPaceUs);
}

// The cable is in: the port's mode, then the disk. false when the turn ends here.
bool otg_cable_in(otg_state* s) {
    if (s->detected) {
        s->disk_row = 5;
        return true;
    }
    if (s->host_port) return true;  // one more step of the disk countdown
    ui_clear_rows(3, 2);
    put_line(3, COLOR_GREEN, "OTG Inserted");
    usleep(500 * 1000);
    char mode[13];
    read_node_text(device_path(kOtgMode), mode, sizeof mode);
    // A host port starts the disk countdown once per insertion; host_port keeps later turns from
    // refilling it.
    if (strstr(mode, "Mode = 0x1") != nullptr) {
        s->disk_row = put_line(4, COLOR_GREEN, "HOST Port");
        s->disk_countdown = kDiskCountdown;
        s->host_port = true;
        return true;
    }
    // As a device port it cannot see a disk. Neither flag is set, so the next turn reads the mode
    // again and notices a change to host.
    if (strstr(mode, "Mode = 0x0") != nullptr) {
        put_line(4, COLOR_GREEN, "DEVICE Port");
        s->insert_countdown = kInsertCountdown;
        s->disk_countdown = kDiskCountdown;
    }
    fb_flip();
    usleep(kOtgPaceUs);
    return false;
}

// No cable: one second of the countdown, or at its end the case's fail.
// false when the case is decided.
bool otg_cable_out(otg_state* s) {
    ui_clear_rows(3, 4);
    if (s->insert_countdown > 0) {
        char line[96];
        snprintf(line, sizeof line, "%s, %ds", "Please insert U disk OTG line and in the 30s", s->insert_countdown);
        LOGD_AS("otg_check_thread", "mmitest OTG Not Insert, %ds\n", s->insert_countdown);
        pass_blocked = 1;  // from the first screen of the countdown on
        const int row = put_line(3, COLOR_RED, "OTG Not Insert");
        put_line(row, COLOR_RED, line);
        fb_flip();
        sleep(1);
        // Forgets the last insertion, so the next one has its mode read anew.
        s->detected = false;
        s->host_port = false;
        s->insert_countdown--;
        return true;
    }
    put_line(3, COLOR_RED, kDiskNotDetected);
    fb_flip();
    sleep(1);
    // The operator may have ended the case during the second above; then there is no wait left to
    // post to.
    if (otg_running == 1) {
        LOGD_AS("otg_check_thread", "mmitest no OTG cable within %ds: fail\n", kInsertCountdown);
        ui_post_verdict(2);
    }
    return false;
}

}  // namespace

// Takes one look at the status a turn and hands it to the cable-in or cable-out step, which also
// sets the turn's pace. It ends when the handler clears the flag, when the cable countdown has run
// out or when the port is not supported.
void* otg_check_thread(void*) {
    otg_state s;
    while (otg_running == 1) {
        if (!otg_supported()) {
            LOGD("mmitest otg is not supported (%s)\n", kOtgSupport);
            put_line(3, COLOR_RED, "unsupport OTG");
            fb_flip();
            usleep(500 * 1000);
            // Blocks the pass and sends the operator back with verdict 0; run_worker_case lifts
            // the block after the join.
            pass_blocked = 1;
            ui_post_verdict(0);
            return nullptr;
        }
        char status[5];  // 4 bytes and their end
        if (read_node_text(device_path(kOtgStatus), status, sizeof status) < 0) status[0] = '\0';
        // The starting "?" differs from the texts looked for below, so the first status is logged
        // and after that only changes are.
        if (strcmp(status, s.last_status) != 0) {
            LOGD("mmitest otg_status = %s\n", status);
            snprintf(s.last_status, sizeof s.last_status, "%s", status);
        }
        // A search instead of an exact comparison, so a line end after the word does no harm.
        // "low" means that the cable is in, "hign" that it is out.
        if (strstr(status, "low") != nullptr) {
            if (otg_cable_in(&s)) otg_show_disk(&s);
        } else if (strstr(status, "hign") != nullptr) {
            if (!otg_cable_out(&s)) return nullptr;
        } else {
            usleep(kOtgPaceUs);  // a status the driver does not give: look again, not at once
        }
    }
    return nullptr;
}

// The 10 ms give the worker time for its first screen, and for blocking the pass, before the
// buttons are handled. worker_decides is false, so the operator can still end the case if the
// thread could not be made.
int test_otg_start(void) {
    ui_clear_screen();
    ui_show_title("> test otg");
    put_line(2, COLOR_WHITE, "OTG test start: ");
    fb_flip();
    const int ret = run_worker_case({&otg_running, otg_check_thread, "success", nullptr, "fail", false, 10});
    set_case_result(CASE_OTG, ret);
    return ret;
}
