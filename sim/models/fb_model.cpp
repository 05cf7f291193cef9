#include "sim/fb_model.h"

#include <linux/fb.h>
#include <string.h>
#include <sys/stat.h>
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
    if (m->yoffset != 0 && m->yoffset != m->yres) m->yoffset = 0;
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

// The node must hold both pages before the program maps them.
int size_node(int fd, long bytes) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    if (st.st_size >= bytes) return 0;
    return ftruncate(fd, bytes);
}

}  // namespace

int fb_ioctl(const Call& call, unsigned long request, void* arg) {
    if (request != FBIOGET_FSCREENINFO && request != FBIOGET_VSCREENINFO && request != FBIOPUT_VSCREENINFO) {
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
    const auto* vi = static_cast<const fb_var_screeninfo*>(arg);
    if (vi->xres != static_cast<uint32_t>(m.xres) || vi->yres != static_cast<uint32_t>(m.yres) ||
        vi->bits_per_pixel != static_cast<uint32_t>(m.bits_per_pixel) || vi->xoffset != 0 ||
        (vi->yoffset != 0 && vi->yoffset != static_cast<uint32_t>(m.yres))) {
        errno = EINVAL;
        return -1;
    }
    if (long e = state_get_long(kFbModel, "pan_errno", 0); e > 0) {
        errno = static_cast<int>(e);
        return -1;
    }
    state_set(kFbModel, "yoffset", std::to_string(vi->yoffset));
    return 0;
}

}  // namespace sim
