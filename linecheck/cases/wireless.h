// The Wi-Fi and Bluetooth cases and their background pre-tests, and the
// access to the radios behind them: Wi-Fi through the platform Wi-Fi library
// (driver, supplicant, its commands and events), Bluetooth through the
// "bluetooth" hardware module.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Case handlers: the verdict (1 pass, 2 fail; 0 when the Bluetooth case finds
// a discovery of the background pre-test running and records nothing).
int test_wifi_start(void);  // id 22
int test_bt_start(void);    // id 21
// Background items of the automatic runs: pass when the pre-test found an
// access point / a device, else fail; recorded under the case's id.
int test_wifi_pretest(void);
int test_bt_pretest(void);

// Wi-Fi. Status bits, and an access point of the scan list.
enum { WIFI_STATUS_OPENED = 2, WIFI_STATUS_SCANNING = 4, WIFI_STATUS_SCAN_FOUND = 8 };
constexpr int WIFI_MAX_AP = 20;
struct wifi_ap_t {
    char bssid[32];  // at most 31 characters
    char ssid[64];   // at most 63 characters
    int sig_level;
    int frequency;
};

// Loads the driver, starts the supplicant and connects (5 attempts, 200 ms
// apart), starts the event reader: 0; -1 when the driver does not load, -3
// when no connection came. Opened already: closed and opened again.
int eng_wifi_open(void);
// Stops the event reader and the supplicant, unloads the driver, forgets the
// scan list; 0. A scan still running then keeps its results to itself.
int eng_wifi_close(void);
// Starts a scan on the opened Wi-Fi: 0 (also when one runs already), -1 when
// Wi-Fi is not opened or the scan thread cannot start.
int eng_wifi_get_scan_result(void);
// Opens Wi-Fi when it is not and starts a scan unless one runs: 0, or -1 when
// neither can be done. The scan's end is seen by wifi_wait_scan_end.
int eng_wifi_scan_start(void);
// Waits, at most timeout_s seconds, until no scan runs: 0, or -1 on time-out.
int wifi_wait_scan_end(int timeout_s);
// The scan list: the records of the last scan (at most max) and its count
// (-1 unknown, or a negative scan error); *status gets the status bits.
int wifi_scan_list(wifi_ap_t* list, int max, int* status);

// "IFNAME=wlan0 <cmd>" to the supplicant, 3 attempts a second apart: the
// reply's length (NUL-terminated in reply, at most size - 1 bytes), or -1.
int wifiCommand(const char* cmd, char* reply, size_t size);
// One line of "SCAN_RESULTS" (BSSID, frequency, level, flags, SSID, split by
// tabs) into *ap; -1 for a line without a tab.
int wifiParseLine(const char* line, wifi_ap_t* ap);
// The records of a "SCAN_RESULTS" reply after its column header, at most max:
// their number.
int wifi_parse_results(char* reply, wifi_ap_t* list, int max);

// Bluetooth. A device found by a discovery.
constexpr int BT_MAX_DEVICES = 10;
struct bt_device_t {
    uint8_t addr[6];
    char addr_str[18];  // "%02X:%02X:%02X:%02X:%02X:%02X"
    char name[249];     // NUL-terminated
};

// One whole discovery: the module loaded, initialised and enabled, a
// discovery until the first new device (20 s at most), then disabled and
// cleaned up. 0; -1 when the stack did not come up or found nothing; -2 when
// a discovery runs already (nothing started).
int eng_bt_scan_start(void);
// The devices found by the last discovery (at most max); their number.
int bt_device_list(bt_device_t* list, int max);
// Forgets them.
void bt_clear_devices(void);
