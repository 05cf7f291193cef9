// The FM radio: the device "/dev/fm" with its requests, the FM audio path
// through the audio control pipe, and the channel scan of the FM auto test.
// Frequencies are in 100 kHz units (875 is 87.5 MHz).
#pragma once

inline constexpr int kFmLowest = 875, kFmHighest = 1080;
// A station found by the scan must be heard at most this far below 1 mW (dB).
inline constexpr int kFmWeakest = 105;

// Opens the device and powers the radio up at `freq`, then routes FM to the
// headset: 0, -1 (no device, frequency outside the band) or the power-up's
// result. A failure leaves the radio down and the device closed.
int Radio_Open(int freq);
// Tunes to `freq` and switches the FM audio path on: 0 or the tune's result.
int Radio_Play(int freq);
// Tunes to `freq`: 0 or the tune's result.
int Radio_Tune(int freq);
// Seeks upwards from *freq; on success *freq is the station found.
int Radio_Seek(int* freq);
// Switches the FM path off, powers the radio down and closes the device: 0
// or the failing call's result (the device is closed in any case).
int Radio_Close();
// The radio's status at the tuned frequency: 0, or -1 when the device is not
// open, or the request's result.
int Radio_CheckStatus(int* status, int* freq, int* rssi);
// After a failure: powers the radio down and closes the device, if open.
void Radio_Shut();

// Scans upwards from *freq for the first station heard within kFmWeakest: 0
// with its frequency, status and RSSI; -1 (status 1) when the scan ends
// without one (a seek fails, does not advance, or the band ends).
int fm_scan(int* freq, int* status, int* rssi);

// Command 13.
int testFM(const unsigned char* req, int req_len, unsigned char* rsp, int rsp_size);
