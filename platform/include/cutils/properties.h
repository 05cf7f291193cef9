// System properties (libcutils), host stand-in.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

// Copies the value of `key` (or `default_value`, or "") into `value`, which
// holds PROPERTY_VALUE_MAX bytes; returns the length copied.
int property_get(const char* key, char* value, const char* default_value);
// 0 on success, -1 when the name or value is invalid or the set is refused.
int property_set(const char* key, const char* value);
// Whole-string decimal, octal (0...) or hex (0x...) value, else the default.
int32_t property_get_int32(const char* key, int32_t default_value);
int64_t property_get_int64(const char* key, int64_t default_value);
// "1", "y", "yes", "on", "true" and "0", "n", "no", "off", "false".
int8_t property_get_bool(const char* key, int8_t default_value);
// Calls `fn` for every property, in name order; 0, or -1 if the store is unreadable.
int property_list(void (*fn)(const char* key, const char* value, void* cookie), void* cookie);

#ifdef __cplusplus
}
#endif
