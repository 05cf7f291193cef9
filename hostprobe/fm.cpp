// The FM radio layer and command 13.
#include "fm.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>

#include "audio_pipe.h"
#include "common/device_path.h"
#include "common/unique_fd.h"
#include "hprobe_log.h"
#include "probe_ui.h"

namespace {

const char kFmDevice[] = "/dev/fm";

constexpr unsigned long kPowerUp = 0xC004F500;
constexpr unsigned long kPowerDown = 0xC004F501;
constexpr unsigned long kTune = 0xC004F502;
constexpr unsigned long kSeek = 0xC004F503;
constexpr unsigned long kGetStatus = 0xC004F547;

// The auto test's first frequency.
constexpr int kAutoStart = 875;

// Shared by all the Radio_ functions: Radio_Open fills it, Radio_Shut and Radio_Close empty it.
unique_fd g_fm;

void put_u32(unsigned char* at, uint32_t v) {
    for (int i = 0; i < 4; i++) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
// The bytes are widened to unsigned before shifting, so a high top byte cannot overflow an int; FF
// FF FF FF comes back as -1.
int get_i32(const unsigned char* at) {
    return static_cast<int>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                            static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24);
}

// A request with an 8-byte record holding `freq` at bytes 4..7.
int freq_request(unsigned long code, int freq) {
    // The first four bytes stay zero. For 875 (0x36B), bytes 4 to 7 are 6B 03 00 00.
    unsigned char rec[8] = {};
    put_u32(rec + 4, static_cast<uint32_t>(freq));
    return ioctl(g_fm.get(), code, rec);
}

int power_down() {
    unsigned char rec[4] = {};
    const int ret = ioctl(g_fm.get(), kPowerDown, rec);
    if (ret < 0) HP_LOGE("%s(): power down err! ret = %d", __func__, ret);
    return ret;
}

}  // namespace

void Radio_Shut() {
    if (!g_fm.ok()) return;
    power_down();
    g_fm.reset();
}

int Radio_Open(int freq) {
    HP_ENTER();
    g_fm.reset(open(device_path(kFmDevice), O_RDWR | O_CLOEXEC));
    if (!g_fm.ok()) {
        HP_LOGE("%s(): open err! fd = %d", __func__, g_fm.get());
        return -1;
    }
    if (freq < kFmLowest || freq > kFmHighest) {
        HP_LOGE("%s(): invalid freq! freq = %d", __func__, freq);
        // The radio has not been powered up yet, so closing the device is enough; Radio_Shut would
        // also send a power-down.
        g_fm.reset();
        return -1;
    }
    const int ret = freq_request(kPowerUp, freq);
    if (ret < 0) {
        HP_LOGE("%s(): power up err! ret = %d", __func__, ret);
        Radio_Shut();
        return ret;
    }
    audio_pipe_send_block("test_stream_route=4");
    HP_EXIT();
    return 0;
}

int Radio_Tune(int freq) {
    const int ret = freq_request(kTune, freq);
    if (ret < 0) HP_LOGE("%s(): tune err! freq = %d, ret = %d", __func__, freq, ret);
    return ret < 0 ? ret : 0;
}

int Radio_Play(int freq) {
    // Tuning comes first, so a failed tune returns before the FM audio path is switched on.
    const int ret = Radio_Tune(freq);
    if (ret < 0) return ret;
    audio_pipe_send_block("handleFm=1");
    audio_pipe_send_block("connect=16777216;FM_Volume=11");
    return 0;
}

int Radio_Seek(int* freq) {
    unsigned char rec[8] = {};
    rec[4] = 1;  // upwards
    // Here the frequency takes only bytes 6 and 7, low byte first, because byte 4 holds the
    // direction: 876 is sent as 6C 03. The station found is read from the same two bytes.
    rec[6] = static_cast<unsigned char>(*freq & 0xff);
    rec[7] = static_cast<unsigned char>(*freq >> 8 & 0xff);
    const int ret = ioctl(g_fm.get(), kSeek, rec);
    if (ret < 0) {
        HP_LOGE("%s(): tune err! freq = %d, ret = %d", __func__, *freq, ret);
        return ret;
    }
    *freq = rec[6] | rec[7] << 8;
    return 0;
}

int Radio_Close() {
    HP_ENTER();
    audio_pipe_send_block("handleFm=0");
    int ret = power_down();
    // Ownership is given up so that the result of close can be checked. It also leaves g_fm empty,
    // which makes a later Radio_Shut do nothing.
    const int fd = g_fm.release();
    if (fd >= 0 && close(fd) != 0) {
        HP_LOGE("%s(): close err! ret = %d", __func__, -1);
        // An earlier power-down error is kept in preference to the close error.
        if (ret == 0) ret = -1;
    }
    HP_EXIT();
    return ret < 0 ? ret : 0;
}

int Radio_CheckStatus(int* status, int* freq, int* rssi) {
    if (!g_fm.ok()) {
        HP_LOGE("%s(): open err! fd = %d", __func__, g_fm.get());
        return -1;
    }
    // Status is byte 0, RSSI bytes 4 to 7 and frequency bytes 8 to 11. The outputs are written
    // only on success.
    unsigned char rec[12] = {};
    const int ret = ioctl(g_fm.get(), kGetStatus, rec);
    if (ret < 0) {
        HP_LOGE("%s(): get status err! ret = %d", __func__, ret);
        return ret;
    }
    *status = rec[0];
    *rssi = get_i32(rec + 4);
    *freq = get_i32(rec + 8);
    return 0;
}

int fm_scan(int* freq, int* status, int* rssi) {
    int f = *freq, prev = 0, hits = 0;
    *status = 0;
    *rssi = 0;
    // f may be replaced by the frequency the radio reports. If that is not above the previous
    // starting point, the loop ends instead of circling.
    while (prev < f) {
        const int b = f;
        // The band ends the scan: nothing above its top is sought.
        if (b + 1 > kFmHighest) {
            HP_LOGD("seek channels stop: [%d]", hits);
            break;
        }
        // Starts one step above the last position, so the same station is not found again: from
        // 875 the seek begins at 876.
        int found = b + 1;
        const int ret = Radio_Seek(&found);
        HP_LOGD("seek channels, ret: %d, current freq: %d, last freq: %d", ret, found, b);
        if (ret < 0 || found <= b) {
            HP_LOGD("seek channels stop: [%d]", hits);
            break;
        }
        f = found;
        Radio_Tune(f);
        int st = 0, at = 0, level = 0;
        if (Radio_CheckStatus(&st, &at, &level) < 0) {
            // Without a status reading the station is skipped, and the scan goes on from the
            // frequency the seek found.
            prev = b;
            continue;
        }
        *status = st;
        f = at;
        *rssi = level;
        hits++;
        // A larger value means a weaker signal: 110 is passed over and the scan continues, while
        // 105 or 90 ends it with success.
        if (level > kFmWeakest) {
            HP_LOGD("Num++: [%d]: freq:%d rssi:%d", hits, f, level);
            prev = b;
            continue;
        }
        HP_LOGD("seek channels success: [%d]: freq:%d rssi:%d", hits, f, level);
        *status = 0;
        *freq = f;
        return 0;
    }
    *freq = f;
    *status = 1;
    // After a failed scan, freq is the last position reached and rssi the last level read, or 0 if
    // none was.
    HP_LOGD("status: %d freq: %d rssi: %d", *status, *freq, *rssi);
    return -1;
}

namespace {

// 13/32: the scan from 87.5 MHz, the station played and the radio closed;
// the record is stored for command 3.
int fm_auto_test() {
    int freq = kAutoStart, status = 1, rssi = 0, ret = -1;
    // The chain stops at the first failure. fm_scan replaces freq with the station's frequency,
    // which is then played and stored.
    if (Radio_Open(freq) == 0 && Radio_Tune(freq) == 0 && fm_scan(&freq, &status, &rssi) == 0) {
        ret = Radio_Play(freq);
        status = ret == 0 ? 0 : 1;
        if (Radio_Close() != 0) {
            status = 1;
            ret = -1;
        }
    } else {
        status = 1;
        ret = -1;
    }
    // Needed when the scan or tuning failed with the radio still on; after Radio_Close it has no
    // effect.
    Radio_Shut();
    probe_set_fm_result(status, freq, rssi);
    HP_LOGD("status = %d, freq = %d, rssi = %d", status, freq, rssi);
    return ret;
}

}  // namespace

int testFM(const unsigned char* req, int, unsigned char*, int) {
    HP_ENTER();
    int ret = 0;
    switch (req[0]) {
    case 1: {
        // The request carries the frequency high byte first, unlike the device records: 00 03 6B
        // is 875.
        const int freq = req[1] << 16 | req[2] << 8 | req[3];
        ret = Radio_Open(freq) == 0 && Radio_Play(freq) == 0 ? 0 : -1;
        // Radio_Play can only fail at tuning, before it sends handleFm=1, so powering down and
        // closing the device is enough here.
        if (ret != 0) Radio_Shut();
        break;
    }
    case 2:
        ret = Radio_Close() == 0 ? 0 : -1;
        break;
    case 32:
        ret = fm_auto_test();
        break;
    // An unknown subcommand does nothing and returns 0.
    default:
        break;
    }
    HP_EXIT();
    return ret;
}
