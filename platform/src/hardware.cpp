// Hardware-module loader: finds "<id>.<variant>.so" in the vendor, then the
// system module directory, loads it with immediate binding and hands out its
// module record.
#include <android/log.h>
#include <cutils/properties.h>
#include <dlfcn.h>
#include <hardware/hardware.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/device_path.h"

namespace {

// Turns a module id into a loaded library and the module record inside it. hw_get_module lets
// find_module choose a path from the variant properties, then passes it to load, which opens the
// library and checks its record. The path is kept as the phone sees it and goes through
// device_path just where a file is touched, so log messages show phone paths. Failures are
// negative errno values: -ENOENT when no file is found, -EINVAL for a bad argument or an unusable
// library.
constexpr const char* kTag = "HAL";

// Properties naming the variant, most specific first; "default" after them.
constexpr const char* kVariantKeys[] = {"ro.hardware", "ro.product.board", "ro.board.platform", "ro.arch"};
constexpr const char* kDirs[] = {HAL_LIBRARY_PATH_VENDOR, HAL_LIBRARY_PATH_SYSTEM};

// Finds the readable library of `id` for `variant` in the module directories;
// its phone path in `path`.
bool find_variant(const char* id, const char* variant, char* path, size_t size) {
    for (const char* dir : kDirs) {
        int n = snprintf(path, size, "%s/%s.%s.so", dir, id, variant);
        // snprintf returns the length the whole path needs, so a result of `size` or more means it
        // was cut. A cut path could name another file and is not tried.
        if (n < 0 || static_cast<size_t>(n) >= size) return false;
        if (access(device_path(path), R_OK) == 0) return true;
    }
    return false;
}

// The variant outranks the directory: a system library for ro.hardware is taken before a vendor
// library for ro.arch.
bool find_module(const char* id, char* path, size_t size) {
    for (const char* key : kVariantKeys) {
        char value[PROPERTY_VALUE_MAX];
        // With no default given, an unset or empty property has length 0 and is passed over.
        if (property_get(key, value, nullptr) > 0 && find_variant(id, value, path, size)) return true;
    }
    return find_variant(id, "default", path, size);
}

int load(const char* id, const char* path, const hw_module_t** module) {
    // RTLD_NOW resolves the library's functions here, so a missing one fails the load and not some
    // later call.
    void* handle = dlopen(device_path(path), RTLD_NOW);
    if (handle == nullptr) {
        const char* err = dlerror();
        __android_log_print(ANDROID_LOG_ERROR, kTag, "load: module=%s\n%s", path, err != nullptr ? err : "unknown");
        return -EINVAL;
    }
    // The symbol is the record itself, not a pointer to it, so its address is used directly.
    auto* hmi = static_cast<hw_module_t*>(dlsym(handle, HAL_MODULE_INFO_SYM_AS_STR));
    if (hmi == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "load: couldn't find symbol %s in %s", HAL_MODULE_INFO_SYM_AS_STR,
                            path);
        dlclose(handle);
        return -EINVAL;
    }
    if (hmi->id == nullptr || strcmp(id, hmi->id) != 0) {
        // Logged before dlclose, because hmi->id points into the library's memory.
        __android_log_print(ANDROID_LOG_ERROR, kTag, "load: id=%s != hmi->id=%s", id,
                            hmi->id != nullptr ? hmi->id : "(null)");
        dlclose(handle);
        return -EINVAL;
    }
    // The record lives in the library, so on success the handle stays open and is kept in the
    // record.
    hmi->dso = handle;
    *module = hmi;
    __android_log_print(ANDROID_LOG_VERBOSE, kTag, "loaded HAL id=%s path=%s hmi=%p handle=%p", id, path,
                        static_cast<void*>(hmi), handle);
    return 0;
}

}  // namespace

extern "C" int hw_get_module(const char* id, const hw_module_t** module) {
    if (id == nullptr || module == nullptr) return -EINVAL;
    char path[PATH_MAX];
    if (!find_module(id, path, sizeof path)) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "hw_get_module: no module for id %s in %s or %s", id,
                            HAL_LIBRARY_PATH_VENDOR, HAL_LIBRARY_PATH_SYSTEM);
        return -ENOENT;
    }
    return load(id, path, module);
}
