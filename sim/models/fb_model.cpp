#include "sim/fb_model.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "sim/model.h"

namespace sim {

bool fb_mode(FbMode* m, const char** why) {
    m->xres = static_cast<int>(state_get_long(kFbModel, "xres", 720));
    m->yres = static_cast<int>(state_get_long(kFbModel, "yres", 1280));
    m->bits_per_pixel = static_cast<int>(state_get_long(kFbModel, "bits_per_pixel", 32));
    m->yoffset = static_cast<int>(state_get_long(kFbModel, "yoffset", 0));
    if (m->xres <= 0 || m->yres <= 0 || m->xres > 8192 || m->yres > 8192) {
        *why = "xres and yres must be 1..8192";
        return false;
    }
    if (m->bits_per_pixel != 16 && m->bits_per_pixel != 32) {
        *why = "bits_per_pixel must be 16 or 32";
        return false;
    }
    if (m->yoffset < 0 || m->yoffset > m->yres) m->yoffset = 0;
    return true;
}

namespace {

void fill_var(const FbMode& m, fb_var_screeninfo* vi) {
    memset(vi, 0, sizeof *vi);
    vi->xres = vi->xres_virtual = static_cast<uint32_t>(m.xres);
    vi->yres = static_cast<uint32_t>(m.yres);
    vi->yres_virtual = 2 * vi->yres;
    vi->yoffset = static_cast<uint32_t>(m.yoffset);
    vi->bits_per_pixel = static_cast<uint32_t>(m.bits_per_pixel);
    if (m.bits_per_pixel == 16) {
        vi->red = {11, 5, 0};
        vi->green = {5, 6, 0};
        vi->blue = {0, 5, 0};
    } else {
        vi->red = {0, 8, 0};
        vi->green = {8, 8, 0};
        vi->blue = {16, 8, 0};
        vi->transp = {24, 8, 0};
    }
    vi->activate = FB_ACTIVATE_NOW;
    vi->height = vi->width = static_cast<uint32_t>(-1);
}

// The node must hold both pages before the program maps them, whether the
// program opened it for writing or only for reading (a tool that reads the mode).
int size_node(int fd, long bytes) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    if (st.st_size >= bytes) return 0;
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return ftruncate(fd, bytes) == 0 || truncate(self, bytes) == 0 ? 0 : -1;
}

// "<digest> <colour>..." of the page shown at `yoffset`, or dashes when the
// node does not hold both pages yet.
void describe_page(const Call& call, const FbMode& m, int yoffset, char* out, size_t len) {
    snprintf(out, len, "-");
    for (int i = 0; i < kFbPointCount; i++) strncat(out, " -", len - strlen(out) - 1);
    const size_t bytes = static_cast<size_t>(2 * m.page_bytes());
    struct stat st;
    if (fstat(call.fd, &st) != 0 || static_cast<size_t>(st.st_size) < bytes) return;
    void* map = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, call.fd, 0);
    if (map == MAP_FAILED) return;
    const auto* page = static_cast<const unsigned char*>(map) + static_cast<size_t>(yoffset) * m.xres * (m.bits_per_pixel / 8);
    int k = snprintf(out, len, "%016llx", static_cast<unsigned long long>(fb_digest(page, static_cast<size_t>(m.page_bytes()))));
    for (const FbPoint& p : kFbPoints) {
        const size_t x = static_cast<size_t>(m.xres) * p.qx / 4, y = static_cast<size_t>(m.yres) * p.qy / 4;
        const uint32_t rgb = fb_rgb(m.bits_per_pixel, page + (y * m.xres + x) * (m.bits_per_pixel / 8));
        if (k > 0 && static_cast<size_t>(k) < len) k += snprintf(out + k, len - static_cast<size_t>(k), " %06x", rgb);
    }
    munmap(map, bytes);
}

// Appends the flip's record to the flips file, in one write, so records of
// programs flipping at once never mix.
void record_flip(const Call& call, const FbMode& m, int yoffset) {
    const char* root = getenv("DEVICE_ROOT");
    if (root == nullptr || root[0] == '\0') return;
    char page[32 + 8 * kFbPointCount];
    describe_page(call, m, yoffset, page, sizeof page);
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);  // the phone's clock, which the preload library may run faster
    char line[64 + sizeof page];
    const int n = snprintf(line, sizeof line, "%lld %d %d %s\n",
                           static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000, static_cast<int>(getpid()),
                           yoffset == 0 ? 0 : 1, page);
    char path[PATH_MAX];
    if (n <= 0 || snprintf(path, sizeof path, "%s%s", root, kFbFlips) >= static_cast<int>(sizeof path)) return;
    int fd = open_file(path, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0 && errno == ENOENT) {  // the model's state directory comes with its first value
        *strrchr(path, '/') = '\0';
        mkdir(path, 0755);
        strncat(path, "/flips", sizeof path - strlen(path) - 1);
        fd = open_file(path, O_WRONLY | O_APPEND | O_CREAT);
    }
    if (fd < 0) return;
    const ssize_t written = write(fd, line, static_cast<size_t>(n));
    close(fd);
    (void)written;  // the flip happened; a short record shows in the file
}

// The kernel's pan check (fb_pan_display): only the offsets and the wrap flag
// of `vi` count; panning is by lines (ypanstep 1), never sideways (xpanstep 0)
// nor wrapped (ywrapstep 0).
bool pan_fits(const FbMode& m, const fb_var_screeninfo& vi) {
    if (vi.yoffset > 0 && (vi.vmode & FB_VMODE_YWRAP) != 0) return false;
    return vi.xoffset == 0 && vi.yoffset <= static_cast<uint32_t>(m.yres);
}

// Shows the rows from `yoffset` on; a whole page shown is a flip.
int pan_to(const Call& call, const FbMode& m, uint32_t yoffset) {
    if (long e = state_get_long(kFbModel, "pan_errno", 0); e > 0) {
        errno = static_cast<int>(e);
        return -1;
    }
    state_set(kFbModel, "yoffset", std::to_string(yoffset));
    if (yoffset == 0 || yoffset == static_cast<uint32_t>(m.yres)) record_flip(call, m, static_cast<int>(yoffset));
    return 0;
}

}  // namespace

int fb_ioctl(const Call& call, unsigned long request, void* arg) {
    if (request == FBIOBLANK) {  // the level is the argument itself
        const unsigned long level = reinterpret_cast<unsigned long>(arg);
        if (level > FB_BLANK_POWERDOWN) {
            errno = EINVAL;
            return -1;
        }
        state_set(kFbModel, "blank", std::to_string(level));
        return 0;
    }
    if (request == FBIO_CURSOR) {  // no hardware cursor: the class answers so for every driver
        errno = EINVAL;
        return -1;
    }
    if (request == FBIOGETCMAP || request == FBIOPUTCMAP) {  // a true-colour mode has no palette
        errno = EINVAL;
        return -1;
    }
    if (request != FBIOGET_FSCREENINFO && request != FBIOGET_VSCREENINFO && request != FBIOPUT_VSCREENINFO &&
        request != FBIOPAN_DISPLAY) {
        errno = ENOTTY;
        return -1;
    }
    if (arg == nullptr) {
        errno = EFAULT;
        return -1;
    }
    FbMode m;
    const char* why;
    if (!fb_mode(&m, &why)) {
        errno = EINVAL;
        return -1;
    }
    if (request == FBIOGET_FSCREENINFO) {
        auto* fi = static_cast<fb_fix_screeninfo*>(arg);
        memset(fi, 0, sizeof *fi);
        strncpy(fi->id, "simfb", sizeof fi->id);
        fi->smem_len = static_cast<uint32_t>(2 * m.page_bytes());
        fi->type = FB_TYPE_PACKED_PIXELS;
        fi->visual = FB_VISUAL_TRUECOLOR;
        fi->ypanstep = 1;
        fi->line_length = static_cast<uint32_t>(m.xres * (m.bits_per_pixel / 8));
        if (size_node(call.fd, 2 * m.page_bytes()) != 0) {
            errno = EIO;
            return -1;
        }
        return 0;
    }
    if (request == FBIOGET_VSCREENINFO) {
        fill_var(m, static_cast<fb_var_screeninfo*>(arg));
        return 0;
    }
    auto* vi = static_cast<fb_var_screeninfo*>(arg);
    if (request == FBIOPAN_DISPLAY) {
        if (!pan_fits(m, *vi)) {
            errno = EINVAL;
            return -1;
        }
        return pan_to(call, m, vi->yoffset);
    }
    // FBIOPUT_VSCREENINFO: the mode is fixed, the offsets pan; FB_ACTIVATE_TEST
    // only checks. Either way the caller gets the resulting mode back.
    const bool same_mode = vi->xres == static_cast<uint32_t>(m.xres) && vi->yres == static_cast<uint32_t>(m.yres) &&
                           vi->bits_per_pixel == static_cast<uint32_t>(m.bits_per_pixel) &&
                           (vi->xres_virtual == 0 || vi->xres_virtual == static_cast<uint32_t>(m.xres)) &&
                           (vi->yres_virtual == 0 || vi->yres_virtual == static_cast<uint32_t>(2 * m.yres));
    if (!same_mode || !pan_fits(m, *vi)) {
        errno = EINVAL;
        return -1;
    }
    const uint32_t activate = vi->activate;
    const uint32_t yoffset = vi->yoffset;
    if ((activate & FB_ACTIVATE_MASK) != FB_ACTIVATE_TEST) {
        if (pan_to(call, m, yoffset) != 0) return -1;
        m.yoffset = static_cast<int>(yoffset);
    }
    fill_var(m, vi);
    if ((activate & FB_ACTIVATE_MASK) == FB_ACTIVATE_TEST) vi->yoffset = yoffset;
    vi->activate = activate;
    return 0;
}

}  // namespace sim
