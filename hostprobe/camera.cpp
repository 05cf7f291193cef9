// The camera test library: its path by the board's properties, its entries
// by name, and the copy of a test-mode frame's head.
#include "camera.h"

#include <cutils/properties.h>
#include <dlfcn.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "common/device_path.h"
#include "hprobe_log.h"

namespace {

const char kModuleId[] = "camera";
// Tried in this order by find_library; the first property whose value leads to a readable file
// decides, and "default" is the last resort.
const char* const kVariantKeys[] = {"ro.hardware", "ro.product.board", "ro.board.platform", "ro.arch"};
const char* const kDirs[] = {"/vendor/lib/hw", "/system/lib/hw"};

typedef int (*set_testmode_fn)(int, int, int, int, int, int);
typedef int (*close_testmode_fn)();
typedef int (*init_fn)(int);
typedef int (*deinit_fn)();

struct CameraEntries {
    set_testmode_fn set_testmode;
    cam_from_buf_fn cam_from_buf;
    close_testmode_fn close_testmode;
    init_fn init;
    deinit_fn deinit;
};
// Set only by a load that found all five.
CameraEntries g_cam;

// The first readable "<dir>/camera.<variant>.so" in the vendor, then the system directory.
bool find_variant(const char* variant, char* path, size_t size) {
    for (const char* dir : kDirs) {
        const int n = snprintf(path, size, "%s/%s.%s.so", dir, kModuleId, variant);
        // A path that was cut to fit is skipped, as it could name another file. The mapped path is
        // used only for the test; `path` keeps the plain one, so the load has to map it again.
        if (n > 0 && static_cast<size_t>(n) < size && access(device_path(path), R_OK) == 0) return true;
    }
    return false;
}

bool find_library(char* path, size_t size) {
    for (const char* key : kVariantKeys) {
        char value[PROPERTY_VALUE_MAX];
        // With no default given, an unset property yields length 0 and is passed over.
        if (property_get(key, value, nullptr) > 0 && find_variant(value, path, size)) return true;
    }
    return find_variant("default", path, size);
}

// An entry of the library; `func` names the caller in the log line of a missing one.
void* entry(void* lib, const char* name, const char* func) {
    void* f = dlsym(lib, name);
    if (f == nullptr) HP_LOGE("%s(): no entry '%s' in the camera library", func, name);
    return f;
}

}  // namespace

int loadlibrary_camera_so() {
    // Cleared before anything can fail, so after a failed reload the camera calls return -1
    // instead of using the entries of an earlier load.
    g_cam = CameraEntries{};
    char path[200] = "";
    const bool found = find_library(path, sizeof path);
    // Logged before the result is tested: when nothing was found, this shows the last candidate
    // tried, the "default" one in the system directory.
    HP_LOGD("%s(): path =%s", __func__, path);
    if (!found) return -1;
    // RTLD_NOW resolves all functions here, so a library with an unresolved one fails now and not
    // in the middle of a test.
    void* lib = dlopen(device_path(path), RTLD_NOW);
    if (lib == nullptr) {
        const char* err = dlerror();
        HP_LOGE("%s(): dlopen '%s' fail: %s", __func__, path, err != nullptr ? err : "");
        return -1;
    }
    CameraEntries e{};
    // The C++ names carry their parameter types: "iiiiii" is six ints, "PPviPi" below is void**,
    // int, int*. A changed signature is therefore not found. The two eng_tst names carry no types,
    // so their typedefs must be kept in step by hand.
    e.set_testmode = reinterpret_cast<set_testmode_fn>(entry(lib, "_Z22hostprobe_set_testmodeiiiiii", __func__));
    e.cam_from_buf = reinterpret_cast<cam_from_buf_fn>(entry(lib, "_Z22hostprobe_cam_from_bufPPviPi", __func__));
    e.close_testmode = reinterpret_cast<close_testmode_fn>(entry(lib, "_Z24hostprobe_close_testmodev", __func__));
    e.init = reinterpret_cast<init_fn>(entry(lib, "eng_tst_camera_init", __func__));
    if (e.init != nullptr) HP_LOGD("eng_tst_camera_init.");
    e.deinit = reinterpret_cast<deinit_fn>(entry(lib, "eng_tst_camera_deinit", __func__));
    if (e.deinit != nullptr) HP_LOGD("eng_tst_camera_deinit.");
    // Tested only after all five lookups, so one run logs every missing entry.
    if (e.set_testmode == nullptr || e.cam_from_buf == nullptr || e.close_testmode == nullptr || e.init == nullptr ||
        e.deinit == nullptr) {
        dlclose(lib);  // this load's reference only; nothing of it is kept
        return -1;
    }
    // Published as a whole, so g_cam holds either five entries or none.
    g_cam = e;
    return 0;
}

int camera_set_testmode(int a, int b, int c, int sensor, int width, int height) {
    return g_cam.set_testmode != nullptr ? g_cam.set_testmode(a, b, c, sensor, width, height) : -1;
}
int camera_close_testmode() { return g_cam.close_testmode != nullptr ? g_cam.close_testmode() : -1; }
int camera_init(int camera) { return g_cam.init != nullptr ? g_cam.init(camera) : -1; }
int camera_deinit() { return g_cam.deinit != nullptr ? g_cam.deinit() : -1; }
int camera_frame_head(unsigned char* out, int out_size) {
    return g_cam.cam_from_buf != nullptr ? camera_copy_frame(g_cam.cam_from_buf, out, out_size) : -1;
}

int camera_copy_frame(cam_from_buf_fn fetch, unsigned char* out, int out_size) {
    // Checked before the fetch, so a call that cannot deliver its head takes no frame from the
    // library.
    if (fetch == nullptr || out == nullptr || out_size < kCamFrameHead) return -1;
    std::unique_ptr<unsigned char[]> ours(new (std::nothrow) unsigned char[kCamFrameBytes]);
    if (!ours) {
        HP_LOGE("%s(): no memory for a frame", __func__);
        return -1;
    }
    // A separate pointer, because the library may point it at its own frame; `ours` still owns and
    // frees our buffer.
    void* frame = ours.get();
    int length = 0;
    const int r = fetch(&frame, kCamFrameBytes, &length);
    // length starts at 0, so a fetch that returns success without setting it counts as no frame.
    if (r < 0 || frame == nullptr || length < kCamFrameHead) {
        HP_LOGE("%s(): no frame: ret = %d, length = %d", __func__, r, length);
        return -1;
    }
    // Copied from `frame`, not from `ours`, which holds nothing useful when the library redirected
    // the pointer.
    memcpy(out, frame, kCamFrameHead);
    return kCamFrameHead;
}
