// The ISDB-T test layer and command 14.
#include "isdbt.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "mn_files.h"
#include "tuner_log.h"

namespace {

// Tuner access lock: TS reads against TS start and stop. Static, so it exists
// before the first open and after the last close; `g_open` says whether the
// device layer is open.
pthread_mutex_t g_access = PTHREAD_MUTEX_INITIALIZER;
bool g_open = false;
// Changed only under g_access, by StartTS and StopTS. MtvHAL_ReadTS also looks at it without the
// lock, which is why it is atomic.
std::atomic<bool> g_ts_running{false};

pthread_mutex_t g_decode_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_decode_cond = PTHREAD_COND_INITIALIZER;
// Guarded by g_decode_lock. It stays set until wait_channel_decode takes it, so a signal sent
// before the wait begins is not lost.
bool g_decoded = false;
// Non-empty reads so far. Two reads raise it to 2, and the third reports a decode and puts it back
// to 0.
std::atomic<int> g_read_count{0};
std::atomic<bool> g_scan_active{false};

pthread_t g_reader;
// True while g_reader names a thread that still has to be joined; it prevents a second reader and
// a second join.
bool g_reader_running = false;
std::atomic<bool> g_reader_stop{false};

// The last level reported. It carries over between signal readings, because the level moves one
// step at a time.
unsigned g_antenna_level = 0;
int g_freq_khz = 0;

uint8_t g_ts_buf[kIsdbtTsBuffer];

void sleep_ms(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep writes the remaining time back into ts, so a signal does not lengthen the sleep.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Runs from power-up to power-down, also while no stream is running. The packets are not parsed: a
// decode here means that three reads brought data.
void* ISDBT_ReadThread(void*) {
    MN_LOG("[ISDBT_ReadThread] Entered\n");
    while (!g_reader_stop.load()) {
        int size = 0;
        // With the stream stopped MtvHAL_ReadTS returns -3, so the thread idles here in 20 ms
        // steps until StartTS.
        if (!(tuner_status() & TUNER_ST_POWERED) || MtvHAL_ReadTS(g_ts_buf, sizeof g_ts_buf, &size) != 0) {
            sleep_ms(20);
            continue;
        }
        // Success with size 0 means that no whole packet is waiting yet.
        if (size == 0) {
            sleep_ms(5);
            continue;
        }
        if (g_scan_active.load()) continue;
        MN_LOG("[isdbt_decode_channel_info] Size(%d) 0x%02X 0x%02X 0x%02X 0x%02X\n", size, g_ts_buf[0], g_ts_buf[1],
               g_ts_buf[2], g_ts_buf[3]);
        if (g_read_count.load() >= 2) {
            pthread_mutex_lock(&g_decode_lock);
            g_decoded = true;
            pthread_cond_signal(&g_decode_cond);
            pthread_mutex_unlock(&g_decode_lock);
            g_read_count = 0;
        } else {
            g_read_count++;
        }
    }
    MN_LOG("[ISDBT_ReadThread] Exit...\n");
    return nullptr;
}

}  // namespace

// The division drops the remainder: 479,143 kHz gives 84,000 / 6,000 = 14, while 478,000 kHz still
// gives 13.
int isdbt_channel_of(int freq_khz) { return static_cast<int16_t>((freq_khz - 395143) / 6000); }

int MtvHAL_OpenDevice() {
    g_open = true;  // idempotent: the lock exists for the process's life
    MN_LOG("[ISDB-T]MtvHAL_OpenDevice leave\n\n");
    return 0;
}

int MtvHAL_CloseDevice() {
    g_open = false;
    MN_LOG("[ISDB-T]MtvHAL_CloseDevice leave\n\n");
    return 0;
}

int MtvHAL_Start() {
    if (!g_open) return -1;
    // The stream is stopped before the chip layer starts again, so the reader thread finds it off
    // during bring-up.
    if (g_ts_running) StopTS();
    return tuner_start();
}

int MtvHAL_End() {
    if (g_ts_running) StopTS();
    return tuner_end();
}

int MtvHAL_ScanChannel(int freq_khz) {
    if (!g_open) return -1;
    g_freq_khz = freq_khz;
    const int ch = isdbt_channel_of(freq_khz);
    MN_LOG("[MtvHAL_ScanChannel] freq_khz(%d), ch(%d)\n\n", freq_khz, ch);
    uint8_t sync = 0;
    const int rc = tuner_tune(kTunerBandUhf, ch, &sync);
    if (rc != TUNER_OK) {
        MN_ERR("[ISDB-T] Scan Devcie Error (%d): ret %d\n", ch, rc);
        return rc;
    }
    // Bit 4 comes from register 151 by way of wait_sync. On a time-out the flags are 0x0F, which
    // lacks this bit, so a time-out ends as not detected.
    if (sync & 0x10) {
        MN_LOG("[ISDB-T] Scan Channel Detected (%d)\n\n", ch);
        return 0;
    }
    MN_LOG("[ISDB-T] Scan Ch NOT dectected(%d)\n\n", ch);
    return -4;
}

int MtvHAL_ReadTS(uint8_t* buf, int len, int* size) {
    *size = 0;
    // Turns away early without waiting for the lock; the check that counts is the one made under
    // it.
    if (!g_ts_running) return -3;
    if (len < 188) {
        MN_ERR("Short buffer size\n");
        return -4;
    }
    // Whole 188-byte packets only: a len of 1,000 asks for 940.
    const int req = len - len % 188;
    pthread_mutex_lock(&g_access);
    int got = 0;
    // StopTS may have run while this thread waited for the lock, so the flag is tested again
    // before the device is touched.
    const int rc = g_ts_running ? tuner_read_ts(buf, req, &got) : -3;
    pthread_mutex_unlock(&g_access);
    if (rc != 0) {
        MN_ERR("[MtvHAL_ReadTS] Failed. ret 0x%02x read_req_size(%d), copy_size(%d)\n\n", rc, req, got);
        return rc;
    }
    *size = got;
    return 0;
}

int StartTS() {
    MN_LOG("[ISDB-T] StartTS enter...\n\n");
    if (g_ts_running) return 0;
    if (!g_open) return -1;
    pthread_mutex_lock(&g_access);
    const int rc = tuner_ts_start();
    if (rc == TUNER_OK) g_ts_running = true;
    pthread_mutex_unlock(&g_access);
    if (rc != TUNER_OK) return -1;
    // The level climbs from 0 again with each new stream.
    g_antenna_level = 0;
    MN_LOG("[ISDB-T] StartTS leave...\n\n");
    return 0;
}

// Can be called at any time, and returns 0 even if the chip layer refuses to stop; that error is
// only logged.
int StopTS() {
    MN_LOG("[ISDB-T] StopTS enter...\n\n");
    if (g_ts_running) {
        pthread_mutex_lock(&g_access);
        // Cleared under the lock and before the chip stops, so a reader that gets the lock next
        // leaves the device alone.
        g_ts_running = false;
        const int rc = tuner_ts_stop();
        pthread_mutex_unlock(&g_access);
        if (rc != TUNER_OK) MN_ERR("fail with return code %d\n", rc);
    }
    MN_LOG("[ISDB-T] StopTS leave...\n\n");
    return 0;
}

int isdbt_get_lock() {
    int lock = 0;
    // A failed read counts as unlocked.
    if (tuner_status_read(&lock) != TUNER_OK) return 0;
    return lock;
}

unsigned isdbt_antenna_level(int cnr, const tuner_signal& s, unsigned* last) {
    const tuner_layer* layer = &s.layer[1];
    // Layer 1 is preferred and layer 0 is the fallback. 15 segments marks an absent layer; with
    // both absent the level drops to 0 at once, without stepping.
    if (layer->segments == 15) {
        layer = &s.layer[0];
        if (layer->segments == 15) {
            MN_ERR("cannot detect active layer.\n");
            *last = 0;
            return 0;
        }
    }
    static const int kOffsets[3][5] = {{17, 15, 14, 12, 11}, {11, 9, 8, 7, 6}, {6, 4, 2, 1, 0}};  // m = 1, 2, 3
    // Offset 0 gives the strictest thresholds, and stays for a modulation or code rate outside the
    // table.
    int f = 0;
    if (layer->modulation >= 1 && layer->modulation <= 3) {
        if (layer->coderate >= 0 && layer->coderate <= 4) f = kOffsets[layer->modulation - 1][layer->coderate];
    } else {
        MN_ERR("Unexpected modulation, use the simple conversion.\n");
    }
    static const int kThresholds[6] = {29, 28, 27, 26, 24, 22};
    unsigned target = 0;
    // With modulation 3 and code rate 2 the offset is 2 and the thresholds become 27, 26, 25, 24,
    // 22, 20. A C/N of 25 first passes at i = 2, so the target is 4; from a last level of 1 this
    // call returns 2.
    for (int i = 0; i < 6; i++) {
        if (cnr >= kThresholds[i] - f) {  // signed: a negative C/N is below every threshold
            target = static_cast<unsigned>(6 - i);
            break;
        }
    }
    // Past this line a step down happens only when the target is below the last level, so the
    // unsigned value cannot wrap under 0.
    if (target == *last) return target;
    *last = target > *last ? *last + 1 : *last - 1;
    return *last;
}

int isdbt_get_signal_info(isdbt_signal_info* info) {
    // The error rates are not measured here and keep this zero, as does the whole struct when the
    // reading fails.
    memset(info, 0, sizeof *info);
    tuner_signal s;
    const int rc = tuner_signal_read(&s);
    if (rc != TUNER_OK) return rc;
    info->lock = static_cast<unsigned>(s.lock);
    // Whole dB, cut towards zero: -250,000 becomes -2. The caller sees 0 for it, but the antenna
    // level is worked out from the signed value.
    const int cnr_db = s.cnr / 100000;
    info->cnr = cnr_db < 0 ? 0 : static_cast<unsigned>(cnr_db);
    info->rssi = s.rssi / 100000;
    info->antenna = isdbt_antenna_level(cnr_db, s, &g_antenna_level);
    MN_LOG("\t########## [ISDB-T Signal Inforamtions] ############\n\n");
    MN_LOG("\t# LOCK: %u (1:LOCK, 0: UNLOCK)\n\n", info->lock);
    MN_LOG("\t# Antenna Level: %u\n\n", info->antenna);
    MN_LOG("\t# ber: %f\n\n", 0.0);
    MN_LOG("\t# cnr: %f\n\n", s.cnr / 100000.0);
    MN_LOG("\t# rssi: %f\n\n", s.rssi / 100000.0);
    MN_LOG("\t# per: %u\n\n", info->per);
    MN_LOG("\t###################################################\n\n");
    return 0;
}

int ISDBT_PowerUp() {
    MN_LOG("[ISDBT_PowerUp] Enter\n");
    g_scan_active = false;
    const int rc = MtvHAL_Start();
    if (rc != 0) {
        MN_ERR("[ISDBT_PowerUp] Error(%d)\n", rc);
        return rc;
    }
    if (!g_reader_running) {
        // An earlier power-down leaves the stop flag set, and a new thread would exit at once.
        g_reader_stop = false;
        const int err = pthread_create(&g_reader, nullptr, ISDBT_ReadThread, nullptr);
        if (err != 0) {
            MN_ERR("[ISDB-T] create_read_thread() failed: %d\n", err);
            return -1;
        }
        g_reader_running = true;
    }
    return 0;
}

// The order matters: the reader must be joined before MtvHAL_End closes the descriptor it reads
// from.
int ISDBT_PowerDown() {
    StopTS();
    if (g_reader_running) {
        MN_LOG("[ISDBT_PowerDown] delete_read_thread() \n");
        g_reader_stop = true;
        pthread_join(g_reader, nullptr);
        g_reader_running = false;
        MN_LOG("[ISDBT_PowerDown] delete_read_thread() Done...\n");
    }
    return MtvHAL_End();
}

int wait_channel_decode() {
    MN_LOG("[wait_channel_decode] mrevent_wait...\n");
    timespec deadline;
    // The deadline uses the same clock as the wait, so setting the wall clock does not change the
    // two seconds.
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 2;
    int ret = 0;
    pthread_mutex_lock(&g_decode_lock);
    while (!g_decoded && ret == 0) ret = pthread_cond_clockwait(&g_decode_cond, &g_decode_lock, CLOCK_MONOTONIC, &deadline);
    // The flag decides, not ret: a decode that arrives just as the wait times out still counts.
    const bool decoded = g_decoded;
    g_decoded = false;
    pthread_mutex_unlock(&g_decode_lock);
    MN_LOG("[wait_channel_decode] ret: %d\n", ret);
    int result = 0;
    if (!decoded) {
        if (ret == ETIMEDOUT) {
            MN_ERR("[wait_channel_decode] channeld decoding Timeout!\n");
        } else {
            MN_ERR("[wait_channel_decode] wait error: %d\n", ret);
        }
        result = -100;
    }
    // Success or not, the stream ends here, and the next wait needs three reads again.
    StopTS();
    g_read_count = 0;
    return result;
}

namespace {

int step_power_up() {
    if (MtvHAL_OpenDevice() != 0) {
        MN_ERR("MtvHAL_OpenDevice FAILED, Test Failed\n");
        return -1;
    }
    if (ISDBT_PowerUp() != 0) {
        MN_ERR("ISDBT Power ON FAILED, Test Failed\n");
        return -1;
    }
    return 0;
}

int step_scan() {
    g_scan_active = false;
    MN_LOG("mtv88553_open  ret = %d dtv_ch_num=%d ", -1, 0);
    if (StopTS() != 0) return -1;
    const int rc = MtvHAL_ScanChannel(kIsdbtTestFreqKhz);
    if (rc != 0) {
        MN_ERR("IOCTL_ISDBT_SCAN_FREQ fail ret=%d", rc);
        return -1;
    }
    // tuner_tune has already waited for the sync flags; the lock is a separate reading, taken a
    // second later.
    sleep_ms(1000);
    MN_LOG("ISDBT Get Lockstatus\n");
    if (isdbt_get_lock()) {
        MN_LOG("ISDBT Locked\n");
        return 14;
    }
    MN_ERR("ISDBT UNLocked, Test Failed\n");
    return -1;
}

// Lock and signal are checked before the stream is started, so a weak channel fails without the
// two-second wait.
int step_signal() {
    MN_LOG("ISDBT Get Lockstatus\n");
    if (!g_open || !isdbt_get_lock()) {
        MN_ERR("ISDBT UNLocked, Test Failed\n");
        return -1;
    }
    MN_LOG("ISDBT Locked\n");
    MN_LOG("ISDBT Get Singal Info\n");
    isdbt_signal_info info;
    const int rc = isdbt_get_signal_info(&info);
    if (rc != 0) {
        MN_ERR("ISDBT Get Singal Info FAILED (%d), Test Failed\n", rc);
        return -1;
    }
    // The smallest C/N that passes is 5, so a success returns 50 or more.
    if (info.cnr <= 4) {
        MN_ERR("ISDBT Singal weak, Test Failed\n");
        return -1;
    }
    MN_LOG("ISDBT Check TS data\n");
    if (StartTS() != 0) {
        MN_ERR("ISDBT Start TS data FAILED, Test Failed\n");
        return -1;
    }
    if (wait_channel_decode() != 0) {
        MN_ERR("ISDBT Check TS data FAILED, Test Failed\n");
        return -1;
    }
    StopTS();
    return static_cast<int>(info.cnr) * 10;
}

int step_power_down() {
    StopTS();
    ISDBT_PowerDown();
    MtvHAL_CloseDevice();
    return 0;
}

// Indexed by step number; test_ISDBT's range check has to match its length.
int (*const kSteps[])() = {step_power_up, step_scan, step_signal, step_power_down};

}  // namespace

int test_ISDBT(int step) {
    if (step < 0 || step > 3) return -1;
    return kSteps[step]();
}

// Returns the number of response bytes written, or -1. req must hold at least one byte, which
// selects the step.
int testMN8855x(const unsigned char* req, int, unsigned char* rsp, int rsp_size) {
    switch (req[0]) {
    case 0:
        return test_ISDBT(0) == 0 ? 0 : -1;
    case 1: {
        HP_LOGD("test: freq_num=%d", kIsdbtTestFreqKhz);
        const int v = test_ISDBT(1);
        if (v <= 0 || rsp_size < 1) return -1;
        rsp[0] = 1;
        HP_LOGD("test: freq_num=%d rsp[0]=%d", kIsdbtTestFreqKhz, rsp[0]);
        return 1;
    }
    case 2: {
        const int v = test_ISDBT(2);
        if (rsp_size < 1) return -1;
        // A C/N of 25 dB is sent as 250, while 26 dB would be 260 and is sent as 255.
        rsp[0] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);  // clamps, never wraps
        HP_LOGD("test: snr_val=%d rsp[0]=%d", v, rsp[0]);
        return v > 5 ? 1 : -1;
    }
    case 3:
        test_ISDBT(3);
        return 0;
    default:
        return -1;
    }
}
