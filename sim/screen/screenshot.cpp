/*
 * Reads pages of the simulated framebuffer, turns them into pictures and moves pictures in and out
 * of PNG. Each page access goes through read_page, which asks for the current mode, works out
 * where the page starts and reads it whole or fails. picture_of and fb_visible_rgba then convert
 * the pixels, and digests are taken from the raw page bytes before conversion, so they do not
 * depend on the output format. The functions share no state, and those that can fail for a stated
 * reason return false with the text in `err`.
 */
#include "screenshot.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/device_path.h"
#include "common/file_util.h"
#include "common/unique_fd.h"
#include "sim/fb_model.h"

namespace sim {

namespace {

// The bytes of page `index` (0 or 1; -1: the page that is visible now), in the mode `m`.
bool read_page(int index, FbMode* m, std::vector<uint8_t>* page, std::string* err) {
    const char* why = nullptr;
    if (!fb_mode(m, &why)) {
        *err = std::string("framebuffer mode: ") + why;
        return false;
    }
    // With -1 the yoffset from fb_mode stays, which selects the visible page. Page 1 of an 800-row
    // mode starts at row 800.
    if (index == 0 || index == 1) m->yoffset = index * m->yres;
    unique_fd fd(open(device_path(kFbDevice), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) {
        *err = std::string("cannot open ") + kFbDevice + ": " + strerror(errno);
        return false;
    }
    page->resize(static_cast<size_t>(m->page_bytes()));
    // Rows are taken as packed, without padding: page 1 of 480 x 800 at 32 bits starts at 800 *
    // 480 * 4 = 1536000. The cast comes first so that the whole product is computed as off_t.
    const off_t at = static_cast<off_t>(m->yoffset) * m->xres * (m->bits_per_pixel / 8);
    size_t got = 0;
    // pread may deliver less than asked, so each round continues at `at + got`. End of file or an
    // error other than EINTR leaves the page short, which the check below turns into a failure.
    while (got < page->size()) {
        ssize_t n = pread(fd.get(), page->data() + got, page->size() - got, at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < page->size()) {
        *err = std::string(kFbDevice) + " holds no picture yet: no program has set the screen up";
        return false;
    }
    return true;
}

bool visible_page(FbMode* m, std::vector<uint8_t>* page, std::string* err) { return read_page(-1, m, page, err); }

// Zero-padded to 16 digits (0x1f ends in "1f" after 14 zeros), so digests compare as plain
// strings; the 17th byte is the terminator.
std::string hex_digest(const std::vector<uint8_t>& page) {
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fb_digest(page.data(), page.size())));
    return hex;
}

bool picture_of(int index, Picture* out, std::string* err, std::string* digest = nullptr) {
    FbMode m;
    std::vector<uint8_t> page;
    if (!read_page(index, &m, &page, err)) return false;
    // Taken from the same buffer that is converted below, so digest and picture belong together
    // even if the program flips meanwhile.
    if (digest != nullptr) *digest = hex_digest(page);
    out->width = m.xres;
    out->height = m.yres;
    out->rgb.resize(static_cast<size_t>(m.xres) * m.yres * 3);
    uint8_t* d = out->rgb.data();
    const size_t pixels = static_cast<size_t>(m.xres) * m.yres, bytes = static_cast<size_t>(m.bits_per_pixel / 8);
    for (size_t i = 0; i < pixels; i++, d += 3) {
        // fb_rgb yields 0xRRGGBB whatever the depth: 0x112233 is stored as 0x11, 0x22, 0x33.
        const uint32_t rgb = fb_rgb(m.bits_per_pixel, &page[bytes * i]);
        d[0] = static_cast<uint8_t>(rgb >> 16);
        d[1] = static_cast<uint8_t>(rgb >> 8);
        d[2] = static_cast<uint8_t>(rgb);
    }
    return true;
}

}  // namespace

bool fb_visible_picture(Picture* out, std::string* err) { return picture_of(-1, out, err); }

bool fb_visible_snapshot(Picture* out, std::string* digest, std::string* err) {
    return picture_of(-1, out, err, digest);
}

bool fb_visible_rgba(Frame* out, std::string* err) {
    FbMode m;
    if (!visible_page(&m, &out->rgba, err)) return false;
    out->width = m.xres;
    out->height = m.yres;
    // Must come before the swap below, while `rgba` still holds the page's own bytes.
    out->digest = hex_digest(out->rgba);
    if (m.bits_per_pixel == 32) return true;  // the page's own bytes, R G B A
    std::vector<uint8_t> rgba(static_cast<size_t>(m.xres) * m.yres * 4);
    // Here a pixel takes two bytes in the page and four in the result, so pixel 3 goes from offset
    // 6 to offset 12. Alpha is set to 255, opaque.
    for (size_t i = 0; i < rgba.size() / 4; i++) {
        const uint32_t rgb = fb_rgb(m.bits_per_pixel, &out->rgba[2 * i]);
        rgba[4 * i] = static_cast<uint8_t>(rgb >> 16);
        rgba[4 * i + 1] = static_cast<uint8_t>(rgb >> 8);
        rgba[4 * i + 2] = static_cast<uint8_t>(rgb);
        rgba[4 * i + 3] = 255;
    }
    out->rgba.swap(rgba);
    return true;
}

bool fb_page_picture(int page, Picture* out, std::string* err) {
    // read_page treats an index other than 0 and 1 as the visible page, so without this check page
    // 2 would silently give the wrong picture.
    if (page != 0 && page != 1) {
        *err = "no page " + std::to_string(page) + ": the framebuffer has pages 0 and 1";
        return false;
    }
    return picture_of(page, out, err);
}

std::string fb_visible_digest() {
    FbMode m;
    std::vector<uint8_t> page;
    std::string err;
    if (!visible_page(&m, &page, &err)) return "";
    return hex_digest(page);
}

std::vector<Flip> fb_flips() {
    std::vector<Flip> out;
    // A file that cannot be opened yields no lines and so an empty list; malformed lines are
    // skipped.
    std::ifstream in(device_path(kFbFlips).c_str());
    Flip f;
    for (std::string line; std::getline(in, line);)
        if (parse_flip(line, &f)) out.push_back(f);
    return out;
}

bool parse_flip(const std::string& line, Flip* f) {
    std::istringstream fields(line);
    *f = Flip{};
    // Four leading fields are required, the colours are optional. On false `f` may be partly
    // filled.
    if (!(fields >> f->ms >> f->pid >> f->page >> f->digest)) return false;
    for (std::string c; fields >> c;)
        if (c != "-") f->colours.push_back(static_cast<uint32_t>(strtoul(c.c_str(), nullptr, 16)));
    return true;
}

bool png_encode(const Picture& pic, std::string* png, std::string* err) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(pic.width);
    image.height = static_cast<png_uint_32>(pic.height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    png->clear();
    // The first call has no buffer and only reports the size needed; the second encodes. Clearing
    // the string when that fails lets one check below cover both calls. Row stride 0 means packed
    // rows, so `rgb` must hold width * height * 3 bytes.
    if (png_image_write_to_memory(&image, nullptr, &size, 0, pic.rgb.data(), 0, nullptr)) {
        png->resize(size);
        if (!png_image_write_to_memory(&image, png->data(), &size, 0, pic.rgb.data(), 0, nullptr)) png->clear();
    }
    if (png->empty()) {
        *err = std::string("cannot encode a PNG: ") + image.message;
        return false;
    }
    png->resize(size);
    return true;
}

bool png_write(const std::string& path, const Picture& pic, std::string* err) {
    // Encoded in memory first, so the file is replaced whole.
    std::string png;
    if (!png_encode(pic, &png, err)) {
        *err = "cannot write " + path + ": " + *err;
        return false;
    }
    if (!replace_file(path.c_str(), png)) {
        *err = "cannot write " + path + ": " + strerror(errno);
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
    // Set before PNG_IMAGE_SIZE, which depends on the format; libpng converts other PNG kinds to
    // 8-bit RGB.
    image.format = PNG_FORMAT_RGB;
    out->width = static_cast<int>(image.width);
    out->height = static_cast<int>(image.height);
    // The zeros matter: with no background given, libpng composes transparent pixels onto what the
    // buffer holds, so they come out black.
    out->rgb.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, out->rgb.data(), 0, nullptr)) {
        *err = "cannot read " + path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace sim
