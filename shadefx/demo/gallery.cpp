// Renders every sample effect on a test card into PNG files and an index page
// that shows them side by side: shadefx_gallery [OUTPUT_DIR]
#include <GLES2/gl2.h>
#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "egl_context.h"
#include "jni/filter_effect.h"
#include "samples.h"

namespace {

using shadefx_test::Image;

// One gallery row. `name` selects the shader class and its table while `asset` supplies the
// fragment source, so one asset can appear under several names, as blackwhite.fs does. `resource`
// decides whether process() is given the bitmap, and `what` is only caption text.
struct Effect {
    const char* name;  // shader file name in the catalogue
    const char* asset;
    bool resource;
    const char* what;
};

const Effect kEffects[] = {
    {"effect_original.fs", "copy.fs", false, "not in the catalogue: the shader as given (a copy)"},
    {"effect_mosaic.fs", "mosaic.fs", false, "8x8 blocks"},
    {"effect_h_symmetry.fs", "mirror.fs", false, "left half mirrored"},
    {"filter_004_swirl.fs", "swirl.fs", false, "swirl, angle 3"},
    {"effect_autumn.fs", "autumn.fs", true, "warm tint with the resource bitmap and its frame"},
    {"effect_jiangnan.fs", "instagram.fs", true, "resource blend, type 0.55"},
    {"filter_141_blackwhite3.fs", "blackwhite.fs", false, "black and white, table 1"},
    {"filter_1490_blackwhite11.fs", "blackwhite.fs", false, "black and white, faded highlights"},
    {"filter_211_skin2.fs", "skin.fs", false, "skin smoothing"},
    {"filter_152_hdr3.fs", "hdr.fs", false, "HDR"},
    {"filter_203_light4.fs", "light.fs", false, "light, grey table"},
    {"filter_206_light7.fs", "light.fs", false, "light, colour ramp"},
};

// A warm paper-like resource bitmap.
Image resource(int w, int h) {
    // The remainders keep the three channels within 200 to 239, 120 to 169 and 60 to 89, so no
    // cast to uint8_t wraps. At x = 3, y = 1 they give 206, 146 and 66.
    return shadefx_test::make_image(
        w, h, [](int x, int y) { return static_cast<uint8_t>(200 + (x * 13 + y * 7) % 40); },
        [](int x, int y) { return static_cast<uint8_t>(120 + (x * 5 + y * 11) % 50); },
        [](int x, int y) { return static_cast<uint8_t>(60 + (x + y * 3) % 30); });
}

bool write_png(const std::string& path, const Image& img) {
    png_image png;
    // libpng's simplified API expects the structure zeroed, with the version set, before any other
    // use.
    memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(img.width);
    png.height = static_cast<png_uint_32>(img.height);
    png.format = PNG_FORMAT_RGBA;
    // Rows are tightly packed RGBA, hence a stride of width * 4. The last argument is a colour
    // map, which this format does not have.
    if (!png_image_write_to_file(&png, path.c_str(), 0, img.px.data(), img.width * 4, nullptr)) {
        fprintf(stderr, "shadefx_gallery: cannot write %s: %s\n", path.c_str(), png.message);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "shadefx-gallery";
    // An existing directory is accepted, so the gallery can be rendered again over an earlier one.
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "shadefx_gallery: cannot make %s: %s\n", dir.c_str(), strerror(errno));
        return 1;
    }
    // Declared before the loop, so each FilterEffect below is destroyed while the context still
    // exists.
    shadefx_test::EglContext context;
    std::string why;
    if (!context.make_current(&why)) {
        fprintf(stderr, "shadefx_gallery: no OpenGL ES 2.0 context: %s\n", why.c_str());
        return 1;
    }
    const int w = 640, h = 400;
    Image card = shadefx_test::test_card(w, h);
    Image res = resource(w, h);
    __tag_TS_OFFSCREEN desc{};
    desc.u32Format = 0x305;
    desc.i32Width = w;
    desc.i32Height = h;
    // Borrows the pixels of `res`, which must therefore stay alive and keep its size until the
    // loop is done. The stride is in bytes: 640 * 4 = 2560.
    desc.ppu8Plane[0] = res.px.data();
    desc.pi32Stride[0] = w * 4;
    __tag_TS_OFFSCREEN* resources[1] = {&desc};

    // The page grows in memory and is written once at the end, so an early return leaves no
    // half-written index.
    std::string html =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>libShadeFxJni sample effects</title>\n"
        "<style>body{font-family:sans-serif;background:#222;color:#eee}figure{display:inline-block;margin:8px}"
        "img{width:320px;border:1px solid #555}figcaption{font-size:13px;max-width:320px}</style></head><body>\n"
        "<h1>libShadeFxJni sample effects</h1>\n";
    if (!write_png(dir + "/source.png", card) || !write_png(dir + "/resource.png", res)) return 1;
    html += "<figure><img src=\"source.png\"><figcaption><b>source</b> (test card)</figcaption></figure>\n";
    html += "<figure><img src=\"resource.png\"><figcaption><b>resource bitmap</b></figcaption></figure>\n";
    int failures = 0;
    for (const Effect& e : kEffects) {
        // A new object for each row, so no settings carry over from one effect to the next.
        FilterEffect effect;
        effect.setType(e.name, shadefx_test::hex_encode(shadefx_test::read_asset(e.asset)).c_str());
        Image out{w, h, std::vector<uint8_t>(card.px.size(), 0)};
        int drawn = effect.process(card.px.data(), w, h, out.px.data(), e.resource ? resources : nullptr,
                                   e.resource ? 1 : 0);
        // Drops the three characters of ".fs": effect_mosaic.fs becomes effect_mosaic.png. Names
        // in kEffects must therefore end in an extension of that length.
        std::string file = std::string(e.name).substr(0, strlen(e.name) - 3) + ".png";
        // The PNG is only attempted when process() returned 1. A failed effect is counted and left
        // out of the page, and the rest are still rendered.
        if (drawn != 1 || !write_png(dir + "/" + file, out)) {
            fprintf(stderr, "shadefx_gallery: %s was not drawn\n", e.name);
            ++failures;
            continue;
        }
        html += "<figure><img src=\"" + file + "\"><figcaption><b>" + e.name + "</b> (" + e.asset + "): " + e.what +
                "</figcaption></figure>\n";
    }
    html += "</body></html>\n";
    replace_options page;
    page.mode = 0666;
    if (!replace_file((dir + "/index.html").c_str(), html, page)) {
        fprintf(stderr, "shadefx_gallery: cannot write %s/index.html\n", dir.c_str());
        return 1;
    }
    // `failures` cannot exceed the number of rows, so the unsigned subtraction does not wrap. With
    // 12 rows and one failure this prints 11, and the exit status is 1 although the page was
    // written.
    printf("shadefx_gallery: %zu effects in %s/index.html\n", std::size(kEffects) - failures, dir.c_str());
    return failures == 0 ? 0 : 1;
}
