// The "bluetooth" hardware module, host stand-in: the stack's interface, the
// callbacks it calls and the operating-system services it asks for.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "hardware/hardware.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BT_HARDWARE_MODULE_ID "bluetooth"
#define BT_STACK_MODULE_ID "bluetooth"

typedef enum {
    BT_STATUS_SUCCESS = 0,
    BT_STATUS_FAIL = 1,
    BT_STATUS_NOT_READY = 2,
    BT_STATUS_NOMEM = 3,
    BT_STATUS_BUSY = 4,
    BT_STATUS_DONE = 5,  // the request was already done
    BT_STATUS_UNSUPPORTED = 6,
    BT_STATUS_PARM_INVALID = 7,
} bt_status_t;

typedef enum {
    BT_STATE_OFF = 0,
    BT_STATE_ON = 1,
} bt_state_t;

typedef enum {
    BT_DISCOVERY_STOPPED = 0,
    BT_DISCOVERY_STARTED = 1,
} bt_discovery_state_t;

typedef enum {
    BT_SCAN_MODE_NONE = 0,
    BT_SCAN_MODE_CONNECTABLE = 1,
    BT_SCAN_MODE_CONNECTABLE_DISCOVERABLE = 2,
} bt_scan_mode_t;

// Thread events: a stack thread starts or ends calling back.
typedef enum {
    BT_THREAD_ATTACHED = 0,
    BT_THREAD_DETACHED = 1,
} bt_thread_event_t;

typedef enum {
    BT_BOND_STATE_NONE = 0,
    BT_BOND_STATE_BONDING = 1,
    BT_BOND_STATE_BONDED = 2,
} bt_bond_state_t;

typedef enum {
    BT_ACL_STATE_CONNECTED = 0,
    BT_ACL_STATE_DISCONNECTED = 1,
} bt_acl_state_t;

typedef struct {
    uint8_t address[6];
} bt_bdaddr_t;

#define BT_BDNAME_MAX 249
typedef struct {
    uint8_t name[BT_BDNAME_MAX];  // UTF-8, NUL-terminated when shorter
} bt_bdname_t;

// Property types. A property's value is `len` bytes at `val`:
// BDNAME the name's bytes (not terminated), BDADDR a bt_bdaddr_t,
// ADAPTER_SCAN_MODE a bt_scan_mode_t, REMOTE_RSSI one signed byte (dBm).
typedef enum {
    BT_PROPERTY_BDNAME = 1,
    BT_PROPERTY_BDADDR = 2,
    BT_PROPERTY_ADAPTER_SCAN_MODE = 7,
    BT_PROPERTY_REMOTE_RSSI = 11,
} bt_property_type_t;

typedef struct {
    bt_property_type_t type;
    int len;
    void* val;
} bt_property_t;

typedef void (*adapter_state_changed_callback)(bt_state_t state);
typedef void (*adapter_properties_callback)(bt_status_t status, int num_properties, bt_property_t* properties);
typedef void (*remote_device_properties_callback)(bt_status_t status, bt_bdaddr_t* bd_addr, int num_properties,
                                                  bt_property_t* properties);
// A device seen during discovery; its properties include at least BDADDR.
typedef void (*device_found_callback)(int num_properties, bt_property_t* properties);
typedef void (*discovery_state_changed_callback)(bt_discovery_state_t state);
typedef void (*pin_request_callback)(bt_bdaddr_t* bd_addr, bt_bdname_t* bd_name, uint32_t device_class);
typedef void (*pairing_confirm_callback)(bt_bdaddr_t* bd_addr, bt_bdname_t* bd_name, uint32_t device_class,
                                         uint32_t passkey);
typedef void (*bond_state_changed_callback)(bt_status_t status, bt_bdaddr_t* bd_addr, bt_bond_state_t state);
typedef void (*acl_state_changed_callback)(bt_status_t status, bt_bdaddr_t* bd_addr, bt_acl_state_t state);
typedef void (*thread_event_callback)(bt_thread_event_t event);
typedef void (*test_mode_receive_callback)(uint16_t opcode, uint8_t* buf, uint8_t len);
typedef void (*le_test_result_callback)(bt_status_t status, uint16_t packet_count);
typedef void (*energy_info_callback)(const uint8_t* info, int len);
typedef void (*link_quality_callback)(bt_bdaddr_t* bd_addr, int quality);

// Callbacks the stack calls, on its own threads. Unused entries are null.
typedef struct {
    size_t size;  // sizeof(bt_callbacks_t)
    adapter_state_changed_callback adapter_state_changed_cb;
    adapter_properties_callback adapter_properties_cb;
    remote_device_properties_callback remote_device_properties_cb;
    device_found_callback device_found_cb;
    discovery_state_changed_callback discovery_state_changed_cb;
    pin_request_callback pin_request_cb;
    pairing_confirm_callback pairing_confirm_cb;
    bond_state_changed_callback bond_state_changed_cb;
    acl_state_changed_callback acl_state_changed_cb;
    thread_event_callback thread_evt_cb;
    test_mode_receive_callback test_mode_receive_cb;
    le_test_result_callback le_test_result_cb;
    energy_info_callback energy_info_cb;
    link_quality_callback link_quality_cb;
} bt_callbacks_t;

typedef void (*alarm_cb)(void* data);
// Calls `cb(data)` once after `delay_millis`; true when the alarm is set.
typedef bool (*set_wake_alarm_callout)(uint64_t delay_millis, bool should_wake, alarm_cb cb, void* data);
// BT_STATUS_SUCCESS or a failure status.
typedef int (*acquire_wake_lock_callout)(const char* lock_name);
typedef int (*release_wake_lock_callout)(const char* lock_name);

// Services of the operating system the stack asks for.
typedef struct {
    size_t size;  // sizeof(bt_os_callouts_t)
    set_wake_alarm_callout set_wake_alarm;
    acquire_wake_lock_callout acquire_wake_lock;
    release_wake_lock_callout release_wake_lock;
} bt_os_callouts_t;

// The stack. Every request answers a bt_status_t; results arrive later
// through the callbacks.
typedef struct {
    size_t size;  // sizeof(bt_interface_t)
    int (*init)(bt_callbacks_t* callbacks);
    // Switches the adapter on; adapter_state_changed_cb reports BT_STATE_ON.
    int (*enable)(bool guest_mode);
    int (*disable)(void);
    // Ends the stack; no callback comes after it returns.
    void (*cleanup)(void);
    int (*get_adapter_property)(bt_property_type_t type);
    int (*set_adapter_property)(const bt_property_t* property);
    // Discovery: device_found_cb for each device, discovery_state_changed_cb
    // for the start and the stop.
    int (*start_discovery)(void);
    int (*cancel_discovery)(void);
    int (*set_os_callouts)(bt_os_callouts_t* callouts);
    // An optional profile's interface, or null.
    const void* (*get_profile_interface)(const char* profile_id);
} bt_interface_t;

// The device opened with the id BT_STACK_MODULE_ID.
typedef struct {
    struct hw_device_t common;
    const bt_interface_t* (*get_bluetooth_interface)(void);
} bluetooth_device_t;

typedef struct {
    struct hw_module_t common;
} bluetooth_module_t;

#if defined(__arm__)
// The records' sizes on the phone.
HW_STATIC_ASSERT(sizeof(bt_callbacks_t) == 60, "bt_callbacks_t is 60 bytes on the phone");
HW_STATIC_ASSERT(sizeof(bt_os_callouts_t) == 16, "bt_os_callouts_t is 16 bytes on the phone");
#endif

#ifdef __cplusplus
}
#endif
