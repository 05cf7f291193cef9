// Command 22 over the GPS layer.
#include "cmd_gps.h"

#include "gps.h"
#include "hprobe_log.h"

// Selectors 1, 2 and 4 answer no bytes; 3 and 5 fill rsp and return its length.
int testGps(const unsigned char* req, int, unsigned char* rsp, int rsp_size) {
    switch (req[0]) {
    case 1:
        return gpsOpen() < 0 ? -1 : 0;
    case 2:
        return gpsStart() < 0 ? -1 : 0;
    case 3:
        if (rsp_size < 1) return -1;
        rsp[0] = static_cast<unsigned char>(gpsGetSVNum());
        return 1;
    case 4:
        gpsStop();
        gpsClose();
        return 0;
    case 5: {
        int num = 0;
        int snr[kGpsMaxSatellites];
        gpsGet_PRN_SN_Num(&num, snr);
        HP_LOGD("testGps: num_gps = %d", num);
        // One byte goes to the count, so 12 satellites in a 10-byte buffer become 9 and the answer
        // is 10 bytes. A buffer of size 0 makes num -1, refused below.
        if (num + 1 > rsp_size) num = rsp_size - 1;
        if (num < 0) return -1;
        rsp[0] = static_cast<unsigned char>(num);
        for (int i = 0; i < num; i++) rsp[1 + i] = static_cast<unsigned char>(snr[i]);
        return num + 1;
    }
    default:
        HP_LOGE("%s(): unknown selector %d", __func__, req[0]);
        return -1;
    }
}
