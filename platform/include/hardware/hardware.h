// Hardware modules (libhardware), host stand-in.
//
// A module is a shared library named "<id>.<variant>.so" in "/vendor/lib/hw"
// or "/system/lib/hw" that exports one record, HAL_MODULE_INFO_SYM, whose
// first member is an hw_module_t. A module opens devices by name; every device
// record begins with an hw_device_t.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HW_MAKE_TAG(a, b, c, d) ((a) * 0x1000000u + (b) * 0x10000u + (c) * 0x100u + (d) * 1u)
#define HARDWARE_MODULE_TAG HW_MAKE_TAG('H', 'W', 'M', 'T')
#define HARDWARE_DEVICE_TAG HW_MAKE_TAG('H', 'W', 'D', 'T')

#define HARDWARE_MAKE_API_VERSION(maj, min) ((((maj) & 0xff) << 8) | ((min) & 0xff))
#define HARDWARE_HAL_API_VERSION HARDWARE_MAKE_API_VERSION(1, 0)

// The exported record's name, as a symbol and as the text dlsym looks up. A
// module defines it inside extern "C" { }.
#define HAL_MODULE_INFO_SYM HMI
#define HAL_MODULE_INFO_SYM_AS_STR "HMI"

// Where modules are looked for, in this order.
#define HAL_LIBRARY_PATH_VENDOR "/vendor/lib/hw"
#define HAL_LIBRARY_PATH_SYSTEM "/system/lib/hw"

// Size checks of the records whose layout the phone fixes.
#ifdef __cplusplus
#define HW_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define HW_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

struct hw_module_t;
struct hw_device_t;

struct hw_module_methods_t {
    // Opens the device `id` of the module: 0 and *device set, or a negative errno.
    int (*open)(const struct hw_module_t* module, const char* id, struct hw_device_t** device);
};

struct hw_module_t {
    uint32_t tag;  // HARDWARE_MODULE_TAG
    uint16_t module_api_version;
    uint16_t hal_api_version;
    const char* id;  // must equal the id the module was loaded by
    const char* name;
    const char* author;
    struct hw_module_methods_t* methods;
    void* dso;  // set by hw_get_module to the library's handle
    uint32_t reserved[32 - 7];
};

struct hw_device_t {
    uint32_t tag;  // HARDWARE_DEVICE_TAG
    uint32_t version;
    struct hw_module_t* module;
    uint32_t reserved[12];
    int (*close)(struct hw_device_t* device);
};

typedef struct hw_module_t hw_module_t;
typedef struct hw_module_methods_t hw_module_methods_t;
typedef struct hw_device_t hw_device_t;

// Loads the module `id`: 0 and *module set, or a negative errno (-ENOENT when
// no library of that id exists, -EINVAL when it cannot be loaded or its record
// is missing or names another id); failures are logged.
int hw_get_module(const char* id, const struct hw_module_t** module);

#ifdef __cplusplus
}
#endif
