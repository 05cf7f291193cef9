// The GPS case, its background pre-test of the automatic runs and the GPS
// hardware module behind both. Once its interface is obtained and initialised
// it is kept for the process; start and stop switch the receiver.
#pragma once

#include <hardware/gps.h>

// Case handlers: the verdict (1 pass, 2 fail, 0 back, 4 next, 5 volume-up);
// -1 without a verdict when the GPS does not open.
int test_gps_start(void);    // id 23
int test_gps_pretest(void);  // id 23, background: pass once a satellite was reported

// Opens the GPS (module, interface, init on first use) and starts it: 0, or -1
// logged. 0 at once while it runs.
int gpsOpen(void);

// The satellites of the last report (at most GPS_MAX_SVS) and their
// signal-to-noise ratios, the fraction dropped.
int gps_sv_count(void);
int gps_sv_snr(int index);

// The callback table handed to the interface's init.
extern GpsCallbacks gps_callbacks;

// Worker of the case: shows the satellites once a second and decides.
void* processThread_show(void* unused);
