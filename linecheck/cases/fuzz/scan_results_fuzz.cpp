// The Wi-Fi case's reader of the supplicant's "SCAN_RESULTS" reply over
// arbitrary bytes, as the command hands them over (at most 4095, then NUL).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "fuzzsupport/fuzz_root.h"
#include "wireless.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::make_device_root("fuzz_linecheck_scan_results");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string reply(reinterpret_cast<const char*>(data), std::min<size_t>(size, 4095));
    wifi_ap_t list[WIFI_MAX_AP + 1];
    memset(&list[WIFI_MAX_AP], 0x5a, sizeof list[WIFI_MAX_AP]);
    const int n = wifi_parse_results(reply.data(), list, WIFI_MAX_AP);
    if (n < 0 || n > WIFI_MAX_AP) abort();
    for (int i = 0; i < n; i++)
        if (strnlen(list[i].bssid, sizeof list[i].bssid) == sizeof list[i].bssid ||
            strnlen(list[i].ssid, sizeof list[i].ssid) == sizeof list[i].ssid)
            abort();
    const uint8_t* past = reinterpret_cast<const uint8_t*>(&list[WIFI_MAX_AP]);
    for (size_t i = 0; i < sizeof list[WIFI_MAX_AP]; i++)
        if (past[i] != 0x5a) abort();  // nothing written past the list's room
    return 0;
}
