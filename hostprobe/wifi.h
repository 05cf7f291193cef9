// The Wi-Fi layer over the platform's Wi-Fi library: driver, supplicant, a
// scan in the background and the access points it found.
#pragma once

#include <stddef.h>
#include <stdint.h>

inline constexpr int kWifiMaxAps = 20;
// State bits.
enum { kWifiOpened = 2, kWifiScanning = 4, kWifiResults = 8 };

struct WifiAp {
    uint8_t bssid[6];     // reversed: bssid[5] holds the first octet of the text
    char bssid_str[24];   // at most 23 characters
    char ssid[24];        // at most 23 characters
    int32_t level;        // dBm
};

// 0; -1 driver load failed, -2 supplicant start failed, -3 no connection.
int wifiOpen();
// Stops the supplicant, unloads the driver, joins the event thread and then
// closes the connection: 0. A scan still running stores nothing.
int wifiClose();
// Starts a background scan: 0 (also when one runs), -1 when not opened.
int wifiAsyncScanAP();
// Copies up to max access points of the last scan: their number, or -1.
int wifiGetAPs(WifiAp* dst, int max);
int wifiGetStatus();

// "IFNAME=wlan0 <cmd>", 3 attempts 1 s apart: the reply's length, or -1.
int wifiCommand(const char* cmd, char* reply, size_t size);
// The entries of a "SCAN_RESULTS" reply after its header, at most max. A line
// without a six-octet BSSID, or cut short at the end of the reply, is dropped.
int wifiParseScanResults(const char* reply, WifiAp* list, int max);
