// The simulated phone's Wi-Fi: the access points a scan finds, the switches
// of the simulated supplicant and driver, and the journal of what they were
// asked. All of it is model state "wifi" (/sim/wifi/<key>), read by the
// supplicant at each request, so a change applies at once:
//   aps               one access point a line: BSSID, frequency, level, flags and
//                     SSID, tab-separated; unset: kDefaultAccessPoint
//   driver_fails      1: the driver module does not load (wifi_module.h)
//   no_supplicant     1: the supplicant ends as it starts, without its control interface
//   connect_failures  the next N event connections (ATTACH) are refused
//   fail_commands     commands answered "FAIL", one a line, as sent without
//                     their "IFNAME=wlan0 " ("SCAN", "DRIVER SCAN-ACTIVE")
//   empty_scans       the next N scans find no access point
//   scan_delay_ms     from "SCAN" to its results and their event (default 200)
//   received          the journal, one line each: "driver: load", "driver:
//                     unload", "supplicant: start", "supplicant: stop" and
//                     "supplicant: COMMAND" for every command as received
#pragma once

#include <string>
#include <vector>

namespace wifisim {

inline constexpr char kModel[] = "wifi";
inline constexpr char kDefaultAccessPoint[] = "00:11:22:33:44:55\t2412\t-60\t[ESS]\tzelkora-line";
inline constexpr long kDefaultScanDelayMs = 200;

struct AccessPoint {
    std::string bssid;
    int frequency = 0;
    int level = 0;
    std::string flags = "[ESS]";
    std::string ssid;
};

// "BSSID,FREQUENCY,LEVEL,SSID" (the SSID is the rest, commas and all) as devsim
// takes it. false with the reason for anything else; no tab or newline anywhere.
bool parse_access_point(const std::string& arg, AccessPoint* ap, std::string* why);
// The list a scan finds now.
std::vector<AccessPoint> access_points();
bool set_access_points(const std::vector<AccessPoint>& aps);
// The reply to "SCAN_RESULTS": the column header, then one line per access
// point, cut after the last whole line that fits `limit` bytes.
std::string scan_results(const std::vector<AccessPoint>& aps, size_t limit);

// The journal's lines that begin with `prefix` ("supplicant: "), the prefix taken off.
std::vector<std::string> journal(const std::string& prefix = "");

}  // namespace wifisim
