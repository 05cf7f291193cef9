#include "screenshot.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/device_path.h"
#include "common/unique_fd.h"
#include "sim/fb_model.h"

namespace sim {

bool fb_visible_picture(Picture* out, std::string* err) {
    FbMode m;
    const char* why = nullptr;
    if (!fb_mode(&m, &why)) {
        *err = std::string("framebuffer mode: ") + why;
        return false;
    }
    unique_fd fd(open(device_path(kFbDevice), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) {
        *err = std::string("cannot open ") + kFbDevice + ": " + strerror(errno);
        return false;
    }
    std::vector<uint8_t> page(static_cast<size_t>(m.page_bytes()));
    const off_t at = static_cast<off_t>(m.yoffset) * m.xres * (m.bits_per_pixel / 8);
    size_t got = 0;
    while (got < page.size()) {
        ssize_t n = pread(fd.get(), page.data() + got, page.size() - got, at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < page.size()) {
        *err = std::string(kFbDevice) + " holds no picture yet: no program has set the screen up";
        return false;
    }
    out->width = m.xres;
    out->height = m.yres;
    out->rgb.resize(static_cast<size_t>(m.xres) * m.yres * 3);
    uint8_t* d = out->rgb.data();
    const size_t pixels = static_cast<size_t>(m.xres) * m.yres;
    for (size_t i = 0; i < pixels; i++, d += 3) {
        if (m.bits_per_pixel == 16) {
            const unsigned v = page[2 * i] | page[2 * i + 1] << 8;
            const unsigned r = v >> 11 & 31, g = v >> 5 & 63, b = v & 31;
            d[0] = static_cast<uint8_t>(r << 3 | r >> 2);
            d[1] = static_cast<uint8_t>(g << 2 | g >> 4);
            d[2] = static_cast<uint8_t>(b << 3 | b >> 2);
        } else {
            memcpy(d, &page[4 * i], 3);  // R, G, B, A in memory
        }
    }
    return true;
}

bool png_write(const std::string& path, const Picture& pic, std::string* err) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(pic.width);
    image.height = static_cast<png_uint_32>(pic.height);
    image.format = PNG_FORMAT_RGB;
    const std::string tmp = path + ".tmp";
    if (!png_image_write_to_file(&image, tmp.c_str(), 0, pic.rgb.data(), 0, nullptr)) {
        *err = "cannot write " + tmp + ": " + image.message;
        remove(tmp.c_str());
        return false;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        *err = "cannot write " + path + ": " + strerror(errno);
        remove(tmp.c_str());
        return false;
    }
    return true;
}

bool png_read(const std::string& path, Picture* out, std::string* err) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        *err = "cannot read " + path + ": " + image.message;
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    out->width = static_cast<int>(image.width);
    out->height = static_cast<int>(image.height);
    out->rgb.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, out->rgb.data(), 0, nullptr)) {
        *err = "cannot read " + path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace sim
