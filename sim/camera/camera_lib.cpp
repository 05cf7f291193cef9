// The simulated camera test library (see sim/camera_sim.h): a preview that
// draws into the framebuffer page being shown, as the phone's library shows
// the camera's picture, and the test mode whose frames hostprobe fetches.
// Loaded into the phone's programs: it exports its entries alone, keeps to
// plain system calls and reports nothing but its results and records.
#include <fcntl.h>
#include <linux/fb.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/device_path.h"
#include "common/owners.h"
#include "common/unique_fd.h"
#include "sim/camera_sim.h"
#include "sim/model.h"

#define CAMERA_API __attribute__((visibility("default")))
// The second build keeps its init entry to itself: a program finds none.
#ifdef SIM_CAMERA_NO_INIT
#define INIT_API
#else
#define INIT_API CAMERA_API
#endif

namespace {

bool fails(const char* entry) {
    std::string list;
    if (!sim::state_get(simcam::kModel, "fail", &list)) return false;
    std::istringstream in(list);
    for (std::string word; in >> word;)
        if (word == entry) return true;
    return false;
}

// Records a call and answers it: 0, or -1 when `failed`.
int answer(const std::string& call, bool failed) {
    sim::state_append(simcam::kModel, "requests", call + (failed ? " failed" : ""));
    return failed ? -1 : 0;
}

// The framebuffer as a program maps it: both pages, the mode asked per frame.
struct screen {
    unique_fd fd;
    void* map = MAP_FAILED;
    size_t len = 0;
    uint32_t line = 0;  // bytes of one row

    ~screen() {
        if (map != MAP_FAILED) munmap(map, len);
    }
    bool open_fb() {
        fd.reset(open(device_path("/dev/graphics/fb0"), O_RDWR | O_CLOEXEC));
        fb_fix_screeninfo fi{};
        if (!fd.ok() || ioctl(fd.get(), FBIOGET_FSCREENINFO, &fi) != 0 || fi.smem_len == 0) return false;
        map = mmap(nullptr, fi.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
        if (map == MAP_FAILED) return false;
        len = fi.smem_len;
        line = fi.line_length;
        return true;
    }
};

uint32_t pixel_of(uint32_t rgb, int bits) {
    const uint32_t r = rgb >> 16 & 255, g = rgb >> 8 & 255, b = rgb & 255;
    if (bits == 16) return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
    return r | g << 8 | b << 16 | 0xffu << 24;  // R, G, B, A in memory
}

// One frame of the moving bars into the page shown now; false when the mode
// cannot be read or does not fit the mapping.
bool draw_frame(const screen& s, int camera, long frame, std::vector<uint8_t>* row) {
    fb_var_screeninfo vi{};
    if (ioctl(s.fd.get(), FBIOGET_VSCREENINFO, &vi) != 0) return false;
    const int bytes = vi.bits_per_pixel == 16 ? 2 : 4;
    const size_t width = vi.xres, height = vi.yres;
    const size_t first = static_cast<size_t>(vi.yoffset) * s.line;
    if (width == 0 || s.line < width * bytes || first + height * s.line > s.len) return false;
    row->resize(width * bytes);
    const long shift = frame * simcam::kStepPixels;
    for (size_t x = 0; x < width; x++) {
        const long bar = (static_cast<long>(x) + shift) / simcam::kBarWidth;
        const uint32_t p = pixel_of(simcam::kPreviewPalette[camera][bar % simcam::kPreviewColours], vi.bits_per_pixel);
        memcpy(row->data() + x * bytes, &p, static_cast<size_t>(bytes));  // little endian, as the pages are
    }
    auto* page = static_cast<uint8_t*>(s.map) + first;
    for (size_t y = 0; y < height; y++) memcpy(page + y * s.line, row->data(), row->size());
    return true;
}

struct preview {
    int camera;
    screen fb;
    std::atomic<bool> stop{false};
    pthread_t thread{};
    bool started = false;

    ~preview() {
        stop = true;
        if (started) pthread_join(thread, nullptr);
        sim::state_set(simcam::kModel, "preview", "off");
    }
};

void* preview_loop(void* arg) {
    auto* p = static_cast<preview*>(arg);
    std::vector<uint8_t> row;
    for (long frame = 0; !p->stop; frame++) {
        draw_frame(p->fb, p->camera, frame, &row);
        const timespec pause{0, simcam::kFrameMs * 1000000L};
        nanosleep(&pause, nullptr);
    }
    return nullptr;
}

// The running preview; the test mode's frame buffer. Guarded by `lock`.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
std::unique_ptr<preview> running;
std::vector<uint8_t> frame;
int frame_sensor = 0;
bool test_mode = false;

}  // namespace

extern "C" INIT_API int eng_tst_camera_init(int camera) {
    mutex_guard hold(&lock);
    running.reset();  // a second init restarts the preview
    const std::string call = "init " + std::to_string(camera);
    if (fails("init") || (camera != 0 && camera != 1)) return answer(call, true);
    auto p = std::make_unique<preview>();
    p->camera = camera;
    if (!p->fb.open_fb()) return answer(call, true);
    if (pthread_create(&p->thread, nullptr, preview_loop, p.get()) != 0) return answer(call, true);
    p->started = true;
    running = std::move(p);
    sim::state_set(simcam::kModel, "preview", "camera " + std::to_string(camera));
    return answer(call, false);
}

extern "C" CAMERA_API int eng_tst_camera_deinit() {
    mutex_guard hold(&lock);
    running.reset();
    return answer("deinit", false);
}

CAMERA_API int hostprobe_set_testmode(int a, int b, int c, int sensor, int width, int height) {
    mutex_guard hold(&lock);
    std::ostringstream call;
    call << "set_testmode " << a << " " << b << " " << c << " " << sensor << " " << width << " " << height;
    const long long bytes = 2LL * width * height;
    if (fails("set_testmode") || sensor < 0 || width <= 0 || height <= 0 || bytes > simcam::kMaxFrameBytes)
        return answer(call.str(), true);
    frame.assign(static_cast<size_t>(bytes), 0);
    frame_sensor = sensor;
    test_mode = true;
    return answer(call.str(), false);
}

CAMERA_API int hostprobe_cam_from_buf(void** out, int size, int* length) {
    mutex_guard hold(&lock);
    if (length != nullptr) *length = 0;
    const bool failed = fails("cam_from_buf") || !test_mode || size < 1 || out == nullptr || length == nullptr;
    if (answer("cam_from_buf " + std::to_string(size), failed) != 0) return -1;
    for (size_t i = 0; i < frame.size(); i++) frame[i] = simcam::frame_byte(frame_sensor, i);
    *out = frame.data();
    *length = static_cast<int>(std::min(frame.size(), static_cast<size_t>(size)));
    return 0;
}

CAMERA_API int hostprobe_close_testmode() {
    mutex_guard hold(&lock);
    if (fails("close_testmode")) return answer("close_testmode", true);
    test_mode = false;
    std::vector<uint8_t>().swap(frame);
    return answer("close_testmode", false);
}
