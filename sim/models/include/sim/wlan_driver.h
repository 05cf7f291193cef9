// The simulated WLAN driver: a process of the simulated phone that answers the
// generic netlink family the phone's WLAN driver serves in the kernel.
//
// No kernel family can be registered from user space, but netlink carries a
// message between two sockets of the same namespace when the sender is
// privileged and addresses the other's port id. The driver binds a generic
// netlink socket, lets the kernel choose its port and keeps it in the state
// value /sim/wlandrv/port. The preload library sends every request that a
// program addresses to the kernel (port 0) and that wlan_driver_serves() to
// that port instead, and makes the driver's answers come from port 0; without
// a running driver the request reaches the kernel, which answers that the
// family does not exist. Programs keep addressing port 0, as on the phone.
#pragma once

#include <stddef.h>

namespace sim {

inline constexpr int kWlanFamily = 1022;
inline constexpr const char* kWlanFamilyName = "wlan_rf";  // as the controller names it
inline constexpr int kWlanFamilyVersion = 1;
inline constexpr int kWlanMaxAttr = 54;
inline constexpr const char* kWlanModel = "wlandrv";  // state directory /sim/wlandrv

// Whether the driver answers the generic netlink datagram `msg` (its first
// message): a message of kWlanFamily, or a controller CTRL_CMD_GETFAMILY that
// names the family (by name, or by id without a name) or dumps every family.
bool wlan_driver_serves(const void* msg, size_t len);

// The port the running driver recorded, or 0.
unsigned wlan_driver_recorded_port();

// Peer port of a request addressed to the kernel: the driver's port for a
// generic netlink message the driver serves while it runs, else 0.
unsigned wlan_driver_port(int netlink_protocol, const void* msg, size_t len);

}  // namespace sim
