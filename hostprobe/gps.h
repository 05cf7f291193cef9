// The GPS receiver through the "gps" hardware module: a worker thread runs
// the module's slow init once it is loaded; start and stop asked for before
// the init ended are done by the worker when it has. The satellite table is
// the last status report the module gave.
#pragma once

// Room of the satellite table.
inline constexpr int kGpsMaxSatellites = 64;

// Loads the module, opens its device, takes its interface and starts the
// worker: 0 (also when loaded already), -2 when a step fails.
int gpsOpen();
// Starts the receiver: its result; 0 while the init is still running (the
// worker starts it then); -1 when the module is not loaded or its init failed.
int gpsStart();
// Stops the receiver: its result; 0 while the init is still running (no
// start follows then) or when the module is not loaded.
int gpsStop();
// Ends the worker (waiting 1 s for it at most), cleans the interface up and
// closes the device: 0.
int gpsClose();
// The satellite count of the last report.
int gpsGetSVNum();
// The last report: *num satellites and their SNR in report order (`snr`
// holds kGpsMaxSatellites). 0.
int gpsGet_PRN_SN_Num(int* num, int* snr);
