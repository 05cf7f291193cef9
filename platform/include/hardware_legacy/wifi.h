// Wi-Fi control (platform Wi-Fi library), host stand-in: the driver, the
// supplicant service and its control interface for the interface wlan0.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Loads the driver module; 0 (also when it is loaded already) or -1.
int wifi_load_driver(void);
// Unloads it; 0 or -1.
int wifi_unload_driver(void);
// 1 while the driver is loaded, else 0.
int is_wifi_driver_loaded(void);

// Starts the supplicant service and waits until its control interface takes
// connections: 0, or -1 when it ended or did not come up within 20 seconds.
// p2p_supported is accepted for the platform's signature; this phone has no P2P.
int wifi_start_supplicant(int p2p_supported);
// Stops it and waits until init reports it stopped: 0 or -1. One init never
// started counts as stopped. Once it is stopped, a wifi_wait_for_event in
// progress returns a terminating event.
int wifi_stop_supplicant(int p2p_supported);

// Opens the command connection and the event connection (attached for
// events) to the supplicant; 0 or -1. Connected already: 0.
int wifi_connect_to_supplicant(void);
// Closes both; a wifi_wait_for_event in progress returns a terminating event.
void wifi_close_supplicant_connection(void);

// Waits for the next supplicant event and copies it, NUL-terminated, into buf
// (at most len - 1 bytes; the level "<N>" taken off): its length. Without a
// connection, when the connection is closed meanwhile, when the supplicant
// stopped (wifi_stop_supplicant, or init reports it gone: asked every second)
// or on a receive error the event is "IFNAME=wlan0 CTRL-EVENT-TERMINATING -
// ..." instead.
int wifi_wait_for_event(char* buf, size_t len);

// Sends one command ("IFNAME=wlan0 SCAN") and waits up to 10 seconds for its
// reply, which is copied into reply (at most *reply_len bytes, not
// NUL-terminated) with *reply_len set to its length. 0; -1 without a
// connection, on a send or receive error, when the supplicant stops or the
// connection closes before the reply, or when the reply begins "FAIL"; -2
// when no reply came in time.
int wifi_command(const char* command, char* reply, size_t* reply_len);

#ifdef __cplusplus
}
#endif
