// The Bluetooth layer: the "bluetooth" hardware module switched on and off,
// an inquiry in the background and the devices it found.
#pragma once

#include <stdint.h>

inline constexpr int kBtMaxDevices = 12;
// Inquiry states.
enum { kBtInqIdle = -4, kBtInquiring = -1, kBtInqEnded = -2 };

struct BtDevice {
    uint8_t addr[6];    // as the stack delivered it
    char addr_str[18];  // "%02x:%02x:%02x:%02x:%02x:%02x"
    char name[18];      // at most 17 bytes of the name, terminated
    int32_t rssi;
};

// Loads the module (once), initialises, enables and waits up to 3 s for the
// adapter: 0 when it came on, else -1 (the adapter counts as on either way).
int btOpen();
// Disables and waits up to 3 s for the adapter to go off: 0, or -1 when it
// did not (it counts as off either way).
int btClose();
// Starts an inquiry with an empty list: 0, or -1 when the adapter is off.
int btAsyncInquire();
// Copies up to max found devices: their number, or the inquiry state when
// no inquiry runs or ended.
int btGetInquireResult(BtDevice* dst, int max);
// 1 on, 0 off (also when no module is loaded).
int btAdapterState();
int btInquiryState();
void btSetInquiryState(int state);
