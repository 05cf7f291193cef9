// The simulated WLAN driver: a process of the simulated phone that answers the
// generic netlink family the phone's WLAN driver serves in the kernel.
//
// No kernel family can be registered from user space, but netlink carries a
// message between two sockets of the same namespace when the sender is
// privileged and addresses the other's port id. The driver binds a generic
// netlink socket, lets the kernel choose its port and keeps it in the state
// value /sim/wlandrv/port. The preload library sends every generic netlink
// request of the family that a program addresses to the kernel (port 0) to that
// port instead; without a running driver the request reaches the kernel, which
// answers that the family does not exist. Programs keep addressing port 0, as
// on the phone.
#pragma once

namespace sim {

inline constexpr int kWlanFamily = 1022;
inline constexpr const char* kWlanModel = "wlandrv";  // state directory /sim/wlandrv

// Peer port of a request addressed to the kernel: the driver's port for a
// generic netlink message of kWlanFamily while a driver runs, else 0.
unsigned wlan_driver_port(int netlink_protocol, const void* msg, unsigned long len);

}  // namespace sim
