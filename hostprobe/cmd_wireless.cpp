// Commands 15 and 16: the PC switches the radio on, polls the background
// search until it found something, fetches the addresses and signal levels
// and switches off.
#include "cmd_wireless.h"

#include <stdint.h>
#include <string.h>

#include "bt.h"
#include "hprobe_log.h"
#include "wifi.h"

namespace {

constexpr int kWifiAnswerAps = 10;

void put_le32(unsigned char* at, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; i++) at[i] = static_cast<unsigned char>(u >> (8 * i));
}

// A 6-byte address from its last byte to its first.
void put_reversed(unsigned char* at, const uint8_t addr[6]) {
    for (int i = 0; i < 6; i++) at[i] = addr[5 - i];
}

int bt_inquiry_step() {
    BtDevice list[kBtMaxDevices];
    btGetInquireResult(list, kBtMaxDevices);  // the stack's state of the moment
    const int state = btInquiryState();
    if (state == kBtInqIdle) {
        HP_LOGD("%s(): BT IRQ:Begin to Search!", __func__);
        btAsyncInquire();
        return -1;
    }
    if (state != kBtInquiring && state != kBtInqEnded) return -1;
    if (btGetInquireResult(list, kBtMaxDevices) > 0) return 0;
    if (state == kBtInqEnded) {
        HP_LOGD("%s(): BT_STATUS_INQUIRE_END with no device found!", __func__);
        btSetInquiryState(kBtInqIdle);
    } else {
        HP_LOGD("%s(): BT_STATUS_INQUIRING with no device found now!", __func__);
    }
    return -1;
}

// The first found device: its reversed address, and with rssi its RSSI.
int bt_first_device(unsigned char* rsp, int rsp_size, bool rssi) {
    BtDevice dev;
    const int need = rssi ? 10 : 6;
    if (rsp_size < need || btGetInquireResult(&dev, 1) < 1) return -1;
    put_reversed(rsp, dev.addr);
    if (rssi) put_le32(rsp + 6, dev.rssi);
    return need;
}

// Up to 10 access points: each BSSID first octet first, with level its dBm.
int wifi_list(unsigned char* rsp, int rsp_size, bool level) {
    const int each = level ? 10 : 6;
    WifiAp aps[kWifiAnswerAps];
    int n = wifiGetAPs(aps, kWifiAnswerAps);
    if (n <= 0) return -1;
    if (n > rsp_size / each) n = rsp_size / each;
    for (int i = 0; i < n; i++) {
        unsigned char* at = rsp + each * i;
        put_reversed(at, aps[i].bssid);
        if (level) put_le32(at + 6, aps[i].level);
    }
    return each * n;
}

}  // namespace

int testBT(const unsigned char* req, int, unsigned char* rsp, int rsp_size) {
    switch (req[0]) {
    case 1:
        return btAdapterState() == 1 || btOpen() == 0 ? 0 : -1;
    case 2:
        return bt_inquiry_step();
    case 3:
        return bt_first_device(rsp, rsp_size, false);
    case 4:
        btClose();
        return 0;
    case 5:
        return bt_first_device(rsp, rsp_size, true);
    default:
        return 0;
    }
}

int testWIFI(const unsigned char* req, int, unsigned char* rsp, int rsp_size) {
    switch (req[0]) {
    case 1:
        return (wifiGetStatus() & kWifiOpened) || wifiOpen() == 0 ? 0 : -1;
    case 2:
        if (wifiGetStatus() & kWifiResults) return 0;
        wifiAsyncScanAP();
        return -1;
    case 3:
        return wifi_list(rsp, rsp_size, false);
    case 4:
        return wifiClose();
    case 5:
        return wifi_list(rsp, rsp_size, true);
    default:
        return 0;
    }
}
