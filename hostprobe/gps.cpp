// The GPS layer: the "gps" module, its worker and its callbacks.
#include "gps.h"

#include <hardware/gps.h>
#include <hardware/hardware.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "common/owners.h"
#include "common/thread.h"
#include "hprobe_log.h"

namespace {

enum : int {
    kInitPending = 1,
    kInitFailed = 2,
    kInitialised = 4,
    kStartPending = 8,
    kStopPending = 0x10,
};
constexpr GpsAidingData kAllAidingData = 0xFFFF;
constexpr int kCloseChecks = 10;  // gpsClose waits for the worker this many times 100 ms

// The flags and the worker's state, shared by the request thread and the worker.
pthread_mutex_t gps_mutex = PTHREAD_MUTEX_INITIALIZER;
int gps_flags;
int workers;  // workers that have not ended (one, but a close may have given up on one)

// Touched by the request thread only (the worker gets the interface as its argument).
const hw_module_t* gps_module;
gps_device_t* gps_device;
const GpsInterface* gps_iface;

// The satellite table: written by the module's thread, read by the request thread.
pthread_mutex_t sv_mutex = PTHREAD_MUTEX_INITIALIZER;
int sv_num;
int sv_prn[kGpsMaxSatellites];
int sv_snr[kGpsMaxSatellites];

void clear_satellites() {
    mutex_guard g(&sv_mutex);
    sv_num = 0;
}

// The SNR's integer part; what no byte holds (negative, not a number, huge) is 0.
int snr_int(float snr) { return std::isfinite(snr) && snr >= 0 && snr < 256 ? static_cast<int>(snr) : 0; }

void on_location(GpsLocation* l) {
    HP_ENTER();
    if (l != nullptr)
        HP_LOGD("%s(): lat = %f, lon = %f, alt = %f, speed = %f, bearing = %f, accuracy = %f", __func__, l->latitude,
                l->longitude, l->altitude, static_cast<double>(l->speed), static_cast<double>(l->bearing),
                static_cast<double>(l->accuracy));
    HP_EXIT();
}

void on_status(GpsStatus* s) {
    HP_ENTER();
    if (s != nullptr) HP_LOGD("%s(): status = %d", __func__, s->status);
    HP_EXIT();
}

void on_sv_status(GpsSvStatus* st) {
    HP_ENTER();
    if (st != nullptr) {
        // The report's count is the module's word: never more than its list holds.
        const int n = std::clamp(st->num_svs, 0, std::min(GPS_MAX_SVS, kGpsMaxSatellites));
        mutex_guard g(&sv_mutex);
        for (int i = 0; i < n; i++) {
            const GpsSvInfo& sv = st->sv_list[i];
            sv_prn[i] = sv.prn;
            sv_snr[i] = snr_int(sv.snr);
            HP_LOGD("%s(): prn = %d, snr = %d, elevation = %f, azimuth = %f", __func__, sv.prn, sv_snr[i],
                    static_cast<double>(sv.elevation), static_cast<double>(sv.azimuth));
        }
        sv_num = n;
    }
    HP_EXIT();
}

void on_nmea(GpsUtcTime, const char* nmea, int length) {
    HP_ENTER();
    if (nmea != nullptr) HP_LOGD("%s(): length = %d, nmea = %.*s", __func__, length, std::max(length, 0), nmea);
    HP_EXIT();
}

void on_capabilities(uint32_t) {
    HP_ENTER();
    HP_EXIT();
}
void on_acquire_wakelock() {
    HP_ENTER();
    HP_EXIT();
}
void on_release_wakelock() {
    HP_ENTER();
    HP_EXIT();
}
void on_request_utc_time() {
    HP_ENTER();
    HP_EXIT();
}

// The module's threads: detached, named as it asks; 0 when none started.
pthread_t on_create_thread(const char* name, void (*fn)(void*), void* arg) {
    HP_ENTER();
    pthread_t thread{};
    const int rc = start_named_detached(name, "gps", fn, arg, &thread);
    if (rc != 0) {
        HP_LOGE("%s(): create thread %s error: %s", __func__, name ? name : "", strerror(rc));
        HP_EXIT();
        return 0;
    }
    HP_EXIT();
    return thread;
}

GpsCallbacks gps_callbacks = {
    sizeof(GpsCallbacks), on_location,         on_status,           on_sv_status,     on_nmea,
    on_capabilities,      on_acquire_wakelock, on_release_wakelock, on_create_thread, on_request_utc_time,
};

// The worker: the module's init, then the start and stop asked for meanwhile.
void* processThread(void* arg) {
    const auto* iface = static_cast<const GpsInterface*>(arg);
    mutex_guard g(&gps_mutex);
    if (gps_flags & kInitPending) {
        pthread_mutex_unlock(&gps_mutex);
        const int r = iface->init(&gps_callbacks);
        pthread_mutex_lock(&gps_mutex);
        if (!(gps_flags & kInitPending)) {
            // Closed meanwhile: nothing more is asked of the module.
            workers--;
            return nullptr;
        }
        gps_flags &= ~kInitPending;
        if (r != 0) {
            HP_LOGE("%s(): gps interface init error: %d", __func__, r);
            gps_flags |= kInitFailed;
            workers--;
            return nullptr;
        }
        gps_flags |= kInitialised;
        HP_LOGD("%s(): gps interface init done", __func__);
    }
    if (gps_flags & kStartPending) {
        gps_flags &= ~kStartPending;
        const int r = iface->start();
        if (r < 0) {
            HP_LOGE("%s(): gps interface start error: %d", __func__, r);
            workers--;
            return nullptr;
        }
    }
    if (gps_flags & kStopPending) {
        gps_flags &= ~kStopPending;
        const int r = iface->stop();
        if (r < 0) HP_LOGE("%s(): gps interface stop error: %d", __func__, r);
    }
    workers--;
    return nullptr;
}

void forget_module() {
    if (gps_device != nullptr) gps_device->common.close(&gps_device->common);
    gps_device = nullptr;
    gps_iface = nullptr;
    gps_module = nullptr;
}

}  // namespace

int gpsOpen() {
    if (gps_module != nullptr) {
        HP_LOGD("%s(): already init!", __func__);
        return 0;
    }
    clear_satellites();
    int err = hw_get_module(GPS_HARDWARE_MODULE_ID, &gps_module);
    hw_device_t* dev = nullptr;
    if (err == 0 && gps_module != nullptr) err = gps_module->methods->open(gps_module, GPS_HARDWARE_MODULE_ID, &dev);
    if (err == 0 && dev != nullptr) {
        gps_device = reinterpret_cast<gps_device_t*>(dev);
        gps_iface = gps_device->get_gps_interface(gps_device);
    }
    if (err != 0 || gps_iface == nullptr) {
        HP_LOGE("%s(): error: %d", __func__, err != 0 ? err : -1);
        forget_module();
        return -2;
    }
    mutex_guard g(&gps_mutex);
    gps_flags = kInitPending;
    workers++;
    if (const int rc = start_detached(processThread, const_cast<GpsInterface*>(gps_iface)); rc != 0) {
        HP_LOGE("%s(): gps thread error: %s", __func__, strerror(rc));
        workers--;
        gps_flags = kInitFailed;
    }
    return 0;
}

int gpsStart() {
    mutex_guard g(&gps_mutex);
    clear_satellites();
    if (gps_iface == nullptr || (gps_flags & kInitFailed)) {
        HP_LOGE("%s(): gps not initialised", __func__);
        return -1;
    }
    if (gps_flags & kInitialised) {
        gps_iface->delete_aiding_data(kAllAidingData);
        const int r = gps_iface->start();
        HP_LOGD("%s(): gps interface start: %d", __func__, r);
        return r;
    }
    HP_LOGD("%s(): gps initlizing...", __func__);
    gps_flags |= kStartPending;
    return 0;
}

int gpsStop() {
    mutex_guard g(&gps_mutex);
    clear_satellites();
    if (gps_iface != nullptr && (gps_flags & kInitialised)) {
        const int r = gps_iface->stop();
        HP_LOGD("%s(): gps interface stop: %d", __func__, r);
        return r;
    }
    HP_LOGD("%s(): gps initlizing...", __func__);
    gps_flags = (gps_flags & ~kStartPending) | kStopPending;
    return 0;
}

int gpsClose() {
    bool running;
    {
        mutex_guard g(&gps_mutex);
        gps_flags = 0;
        running = workers > 0;
    }
    // The worker ends at its next look at the flags; its init is waited for a while.
    if (running) HP_LOGD("%s(): gps thread is running...", __func__);
    for (int i = 0; running && i < kCloseChecks; i++) {
        HP_LOGD("%s(): gps thread is running!", __func__);
        usleep(100 * 1000);
        mutex_guard g(&gps_mutex);
        running = workers > 0;
    }
    if (gps_iface != nullptr) gps_iface->cleanup();
    forget_module();
    clear_satellites();
    return 0;
}

int gpsGetSVNum() {
    mutex_guard g(&sv_mutex);
    return sv_num;
}

int gpsGet_PRN_SN_Num(int* num, int* snr) {
    mutex_guard g(&sv_mutex);
    *num = sv_num;
    std::copy(sv_snr, sv_snr + sv_num, snr);
    return 0;
}
