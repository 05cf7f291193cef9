/*
 * Runs the shader classes on a live GL context and checks them by their pixels and by the state
 * they set. A render case pairs a shader asset and a factory with a CPU reference that recomputes
 * the picture, and one shared test body compares the two. The parameter tests wrap a class in a
 * probe that reads uniforms and texture bindings back while its program is in use. References
 * receive just the input and a coordinate, so the resource image, lookup table and mask scratch
 * reach them through globals. The curve tests need no GL.
 */
#include <GLES2/gl2.h>
#include <android/log.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/vertex_shader.h"
#include "shaders/builtin_tables.h"
#include "shaders/shader_base.h"
#include "support/gl_fixture.h"
#include "support/samples.h"
#include "testsupport/testsupport.h"

namespace {

using shadefx_test::GlTest;
using shadefx_test::Image;

// Gradients of one level per pixel: a texel off by one is one level off.
Image gradient(int w, int h) {
    return shadefx_test::make_image(
        w, h, [](int x, int) { return static_cast<uint8_t>(x * 3); },
        [](int, int y) { return static_cast<uint8_t>(y * 3); },
        [](int x, int y) { return static_cast<uint8_t>(40 + x + y); });
}
// The remainder is at most 179, so every channel stays within 40 to 219. The slopes differ per
// channel, which lets a swapped channel or a shifted lookup show up as a changed level.
Image mid_tones(int w, int h) {
    return shadefx_test::make_image(
        w, h, [](int x, int y) { return static_cast<uint8_t>(40 + (x * 7 + y * 3) % 180); },
        [](int x, int y) { return static_cast<uint8_t>(40 + (x * 5 + y * 11) % 180); },
        [](int x, int y) { return static_cast<uint8_t>(40 + (x * 13 + y) % 180); });
}
// Holds each level from 0 to 255 exactly once: (0, 0) is 0 and (15, 15) is 255. One pass over it
// therefore reaches every entry of a lookup table.
Image grey_ramp() {
    return shadefx_test::make_image(
        16, 16, [](int x, int y) { return static_cast<uint8_t>(y * 16 + x); },
        [](int x, int y) { return static_cast<uint8_t>(y * 16 + x); },
        [](int x, int y) { return static_cast<uint8_t>(y * 16 + x); });
}

float unorm(uint8_t v) { return static_cast<float>(v) / 255.0f; }
// The clamp comes first because a reference may leave 0 to 1, and a result such as 256 would wrap
// to 0 in the cast. Halves round up here, so 0.5 becomes 127.5 and then 128.
uint8_t to_byte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }
// Picks the texel whose cell contains (u, v). At width 40, u = 0.5125 gives 20.5 and so column 20,
// while u = 1.0 gives 40 and is clamped to 39. The pointer refers into the image's own pixels.
const uint8_t* nearest(const Image& img, float u, float v) {
    int x = std::clamp(static_cast<int>(std::floor(u * img.width)), 0, img.width - 1);
    int y = std::clamp(static_cast<int>(std::floor(v * img.height)), 0, img.height - 1);
    return img.at(x, y);
}
// The lookup the sample shaders do: the entry nearest to v * 255.
float lut(const unsigned char* table, float v, int channel) {
    // Adding 0.5 before the floor rounds, so a byte that went through unorm finds its own entry
    // again even when float error leaves it slightly low. Entries are four bytes wide: entry 100,
    // channel 2 is byte 402.
    int k = std::clamp(static_cast<int>(std::floor(v * 255.0f + 0.5f)), 0, 255);
    return unorm(table[k * 4 + channel]);
}
// The weights add up to 1, so a grey pixel keeps its level.
float luma(float r, float g, float b) { return r * 0.299f + g * 0.587f + b * 0.114f; }

// A CPU reference: the output pixel at (x, y) from the texture coordinate's centre.
using Reference = std::function<void(const Image& in, float u, float v, float out[3])>;

Image reference(const Image& in, const Reference& ref) {
    Image out = in;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            float rgb[3];
            // The half pixel offset samples at centres, as the rasteriser does: column 0 of 40
            // gives u = 0.0125. This also keeps the floor in nearest away from texel borders.
            ref(in, (x + 0.5f) / in.width, (y + 0.5f) / in.height, rgb);
            for (int c = 0; c < 3; ++c) out.at(x, y)[c] = to_byte(rgb[c]);
            out.at(x, y)[3] = 255;
        }
    return out;
}

void copy_texel(const uint8_t* p, float out[3]) {
    for (int c = 0; c < 3; ++c) out[c] = unorm(p[c]);
}

// Largest difference of any channel, with the place of the first one over `tolerance`.
::testing::AssertionResult near_image(const Image& got, const Image& want, int tolerance) {
    // The walk follows the size of want, so got must be at least as large.
    int worst = 0;
    std::string where;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            for (int c = 0; c < 4; ++c) {
                int d = std::abs(got.at(x, y)[c] - want.at(x, y)[c]);
                // Only the first place over the tolerance is kept, but the scan goes on so that
                // worst covers the whole image.
                if (d > tolerance && where.empty())
                    where = " first at (" + std::to_string(x) + ", " + std::to_string(y) + ") channel " +
                            std::to_string(c) + ": got " + std::to_string(got.at(x, y)[c]) + ", want " +
                            std::to_string(want.at(x, y)[c]);
                worst = std::max(worst, d);
            }
    if (worst <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "differs by up to " << worst << " levels;" << where;
}

// A table of our own for the table-driven classes: a distinct curve per channel.
std::vector<unsigned char> test_table() {
    // The fourth byte of each entry stays 0. Entry 100 becomes 155, 114, 39, so reading the wrong
    // channel gives a different level.
    std::vector<unsigned char> t(kLookupBytes, 0);
    for (int k = 0; k < 256; ++k) {
        t[k * 4] = static_cast<unsigned char>(255 - k);
        t[k * 4 + 1] = static_cast<unsigned char>(k / 2 + 64);
        t[k * 4 + 2] = static_cast<unsigned char>((k * k) / 255);
    }
    return t;
}

// Wraps the image without copying it: the plane pointer borrows img's pixels, so img must outlive
// the result and keep its buffer. The stride is in bytes, 160 for a width of 40.
__tag_TS_OFFSCREEN offscreen(Image& img) {
    __tag_TS_OFFSCREEN res{};
    res.u32Format = 0x305;
    res.i32Width = img.width;
    res.i32Height = img.height;
    res.ppu8Plane[0] = img.px.data();
    res.pi32Stride[0] = img.width * 4;
    return res;
}

struct RenderCase {
    const char* name;
    const char* asset;
    // A factory rather than a finished object, because the case table is built before a GL context
    // exists. The test body calls it once the fixture has made one current, and owns the result.
    std::function<ShaderBase*(const char* fragment, unsigned char* table)> make;
    Image (*image)(int w, int h);
    bool with_resource;
    Reference ref;  // given the input, the resource (same size) and the table
    // In levels per channel. The cases that only move texels or do a single lookup demand 0; those
    // with float mixing or chained lookups allow 1 or 2.
    int tolerance;
};

// GoogleTest finds this through the argument's namespace when it prints a parameter; without it a
// failure would show raw bytes.
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

// Both the shaders and the references read this one table, so they are compared on the same bytes.
std::vector<unsigned char> g_table = test_table();
Image g_resource;  // the resource image of the case being run
// Scratch shared by the skin, hdr and light references. Each fills it with its own curve before
// reading, since another case may have left a different one.
unsigned char g_mask[kLookupBytes];

template <typename S>
std::function<ShaderBase*(const char*, unsigned char*)> plain() {
    return [](const char* f, unsigned char*) -> ShaderBase* { return new S(kVertexShader, f); };
}
template <typename S>
std::function<ShaderBase*(const char*, unsigned char*)> with_table() {
    return [](const char* f, unsigned char* t) -> ShaderBase* {
        S* s = new S(kVertexShader, f);
        // The table has to be set before the shader is handed out, as the table-driven classes
        // other than ShaderSkin refuse to draw without one.
        s->setTexRes(t);
        return s;
    };
}

const RenderCase kRenderCases[] = {
    {"copy", "copy.fs", plain<ShaderBase>(), mid_tones, false,
     [](const Image& in, float u, float v, float o[3]) { copy_texel(nearest(in, u, v), o); }, 0},
    {"mosaic", "mosaic.fs", plain<ShaderMosaic>(), mid_tones, false,
     [](const Image& in, float u, float v, float o[3]) {
         // Integer division snaps to blocks of 8 and the 4 picks a texel near the middle: column
         // 13 gives 8 + 4 = 12. The min below matters when the last block is cut to four pixels or
         // fewer.
         int x = static_cast<int>(u * in.width) / 8 * 8 + 4, y = static_cast<int>(v * in.height) / 8 * 8 + 4;
         copy_texel(in.at(std::min(x, in.width - 1), std::min(y, in.height - 1)), o);
     },
     0},
    {"mirror", "mirror.fs", plain<ShaderMirror>(), mid_tones, false,
     [](const Image& in, float u, float v, float o[3]) {
         // The right half repeats the left one backwards: at width 40, column 39 has u = 0.9875,
         // which becomes 0.0125 and so column 0.
         copy_texel(nearest(in, u > 0.5f ? 1.0f - u : u, std::min(v, 0.999f)), o);
     },
     0},
    {"swirl", "swirl.fs", plain<ShaderSwirl>(), gradient, false,
     [](const Image& in, float u, float v, float o[3]) {
         float ratio = static_cast<float>(in.width) / static_cast<float>(in.height);
         // Scaling x by the aspect ratio makes the swirl a circle in pixels instead of an ellipse;
         // the final lookup divides it out again.
         float dx = (u - 0.5f) * ratio, dy = v - 0.5f, r = std::sqrt(dx * dx + dy * dy);
         if (r < 0.5f) {
             // The turn grows with the square of the closeness to the centre: 3 radians at r = 0,
             // 0.75 at r = 0.25 and none at r = 0.5, so the edge joins without a seam.
             float p = (0.5f - r) / 0.5f, a = 3.0f * p * p, s = std::sin(a), c = std::cos(a);
             // Both results use the old dx and dy, so they go through temporaries.
             float nx = dx * c - dy * s, ny = dx * s + dy * c;
             dx = nx, dy = ny;
         }
         copy_texel(nearest(in, 0.5f + dx / ratio, 0.5f + dy), o);
     },
     1},
    {"autumn", "autumn.fs", plain<EffectAutumn>(), mid_tones, true,
     [](const Image& in, float u, float v, float o[3]) {
         const uint8_t* c = nearest(in, u, v);
         const uint8_t* r = nearest(g_resource, u, v);
         float px = u * in.width, py = v * in.height;
         // Distance to the nearest border, measured from pixel centres. The outer two pixels give
         // 0.5 and 1.5, below the limit of 2, and show the resource alone.
         float edge = std::min(std::min(px, py), std::min(in.width - px, in.height - py));
         const float tint[3] = {0.8f, 0.68f, 0.48f};
         for (int k = 0; k < 3; ++k) o[k] = edge < 2.0f ? unorm(r[k]) : unorm(c[k]) * tint[k] + unorm(r[k]) * 0.2f;
     },
     1},
    {"instagram index 9", "instagram.fs",
     [](const char* f, unsigned char*) -> ShaderBase* {
         auto* s = new ShaderInstagram(kVertexShader, f);
         s->setIndex(9);
         return s;
     },
     mid_tones, true,
     [](const Image& in, float u, float v, float o[3]) {
         const uint8_t* c = nearest(in, u, v);
         const uint8_t* r = nearest(g_resource, u, v);
         float d2 = (u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f);
         for (int k = 0; k < 3; ++k) {
             float cv = unorm(c[k]);
             // Moves 55% of the way from the colour to its product with the resource, then darkens
             // by squared distance from the centre. Near a corner d2 approaches 0.5, which leaves
             // a factor of about 0.7.
             o[k] = (cv + (cv * unorm(r[k]) - cv) * 0.55f) * (1.0f - 0.6f * d2);
         }
     },
     1},
    {"black and white", "blackwhite.fs", with_table<ShaderBlackWhite>(),
     [](int, int) { return grey_ramp(); }, false,
     [](const Image& in, float u, float v, float o[3]) {
         const uint8_t* c = nearest(in, u, v);
         // All three outputs come from channel 0 of the table, so the result is grey although the
         // table's channels differ.
         o[0] = o[1] = o[2] = lut(g_table.data(), luma(unorm(c[0]), unorm(c[1]), unorm(c[2])), 0);
     },
     0},
    {"skin", "skin.fs", with_table<ShaderSkin>(), mid_tones, false,
     [](const Image& in, float u, float v, float o[3]) {
         const uint8_t* p = nearest(in, u, v);
         float c[3] = {unorm(p[0]), unorm(p[1]), unorm(p[2])};
         makeSkinMask(g_mask);
         float m = lut(g_mask, luma(c[0], c[1], c[2]), 0);
         // A mask of 0 keeps the original level and 1 takes the skin table's. The final lookup
         // uses channel 0 for every colour, unlike the hdr and light cases.
         for (int k = 0; k < 3; ++k) {
             float s = lut(kSkinTableA, c[k], 0);
             o[k] = lut(g_table.data(), c[k] + (s - c[k]) * m, 0);
         }
     },
     2},
    {"hdr", "hdr.fs", with_table<ShaderHdr>(), mid_tones, false,
     [](const Image& in, float u, float v, float o[3]) {
         const uint8_t* p = nearest(in, u, v);
         float c[3] = {unorm(p[0]), unorm(p[1]), unorm(p[2])};
         makeHdrMask(g_mask);
         float m = lut(g_mask, luma(c[0], c[1], c[2]), 0);
         for (int k = 0; k < 3; ++k) {
             float lifted = lut(kHdrTableA, c[k], 0);
             // The mix runs opposite to the skin case: a mask of 0, in the dark tones, takes the
             // lifted level and 1 keeps the original.
             o[k] = lut(g_table.data(), lifted + (c[k] - lifted) * m, k);
         }
     },
     2},
    {"light", "light.fs", with_table<ShaderLight>(), mid_tones, false,
     [](const Image& in, float u, float v, float o[3]) {
         const uint8_t* p = nearest(in, u, v);
         makeLightCurve(g_mask);
         for (int k = 0; k < 3; ++k) {
             float tone = lut(kLightTableA, unorm(p[k]), k);
             // The tone and final tables are read per channel, but the curve between them from
             // channel 0 only, because makeLightCurve leaves the others at 0.
             o[k] = lut(g_table.data(), lut(g_mask, tone, 0), k);
         }
     },
     2},
};

// GlTest skips the case where no context can be made, and drains old GL errors first, which the
// closing glGetError check depends on.
class ShaderRender : public GlTest, public ::testing::WithParamInterface<RenderCase> {};

TEST_P(ShaderRender, MatchesTheCpuReference) {
    const RenderCase& c = GetParam();
    std::string fragment = shadefx_test::read_asset(c.asset);
    ASSERT_FALSE(fragment.empty()) << c.asset;
    // The black and white case ignores this size and returns 16 by 16, so everything below takes
    // its dimensions from the image itself.
    Image in = c.image(40, 24);
    // Must be filled before offscreen takes its pixel pointer, and before the reference reads it.
    g_resource = shadefx_test::make_image(
        in.width, in.height, [](int x, int) { return static_cast<uint8_t>(200 - x * 2); },
        [](int, int y) { return static_cast<uint8_t>(90 + y * 3); },
        [](int x, int y) { return static_cast<uint8_t>((x * y) % 256); });
    __tag_TS_OFFSCREEN res = offscreen(g_resource);
    __tag_TS_OFFSCREEN* resources[1] = {&res};

    // Capture starts before the factory runs, so a message logged by a constructor counts too.
    testsupport::LogCapture log;
    std::unique_ptr<ShaderBase> shader(c.make(fragment.c_str(), g_table.data()));
    // Pixels the pass fails to write keep an alpha of 17 against the expected 255, far outside any
    // tolerance used here.
    Image out{in.width, in.height, std::vector<uint8_t>(in.px.size(), 0x11)};
    int w = in.width, h = in.height;
    EXPECT_EQ(shader->doProcess(in.px.data(), w, h, out.px.data(), c.with_resource ? resources : nullptr,
                                c.with_resource ? 1 : 0),
              1);
    EXPECT_TRUE(near_image(out, reference(in, c.ref), c.tolerance));
    EXPECT_TRUE(log.messages("SHADEFX_LOG").empty());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

INSTANTIATE_TEST_SUITE_P(SampleEffects, ShaderRender, ::testing::ValuesIn(kRenderCases),
                         [](const ::testing::TestParamInfo<RenderCase>& param_info) {
                             std::string n = param_info.param.name;
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // "black and white" becomes "black_and_white".
                             std::replace(n.begin(), n.end(), ' ', '_');
                             return n;
                         });

// What a shader set on its program, read back with glGetUniform while the
// program is current (after the class's own setParam).
struct Seen {
    bool drawn_params = false;
    std::map<std::string, std::vector<float>> floats;  // absent: the shader does not use it
    std::map<std::string, int> samplers;
    std::map<int, GLuint> unit_textures;  // unit index -> bound texture
};

// Derives from the class under test so that the virtual setParam call lands here in the middle of
// a real pass. The Seen pointer is not owned and must outlive the probe.
template <typename S>
class Probe : public S {
public:
    Probe(const char* v, const char* f, Seen* seen) : S(v, f), seen_(seen) {}
    int setParam(program* prog, texture_2d* input, __tag_TS_OFFSCREEN** resources, const int& count) override {
        // The class sets its state first; reading before this call would see the program's
        // defaults.
        int r = S::setParam(prog, input, resources, count);
        seen_->drawn_params = r != 0;
        GLint current = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &current);
        GLuint p = static_cast<GLuint>(current);
        for (const char* name : {"imgSize", "texSize", "rangeMax", "type", "center", "angle", "whratio"}) {
            GLint loc = glGetUniformLocation(p, name);
            // A location of -1 means the linked program has no active uniform of that name.
            // Skipping it lets one list of names serve all the classes.
            if (loc < 0) continue;
            // Four floats leave room for a vec4, as glGetUniformfv writes as many as the uniform
            // has. Two are kept, and a scalar leaves the second at 0.
            float v[4] = {0, 0, 0, 0};
            glGetUniformfv(p, loc, v);
            seen_->floats[name] = {v[0], v[1]};
        }
        for (const char* name : {"texture", "resourceTexture", "resourceTexture1", "resourceTexture2",
                                 "resourceTexture3"}) {
            GLint loc = glGetUniformLocation(p, name);
            if (loc < 0) continue;
            GLint unit = -1;
            glGetUniformiv(p, loc, &unit);
            seen_->samplers[name] = unit;
        }
        for (int unit = 0; unit < 5; ++unit) {
            // The binding query answers for the active unit only, so each unit is selected in
            // turn. A result of 0 means no texture is bound there.
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            GLint bound = 0;
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
            seen_->unit_textures[unit] = static_cast<GLuint>(bound);
        }
        return r;
    }

private:
    Seen* seen_;
};

// The members are public because lambdas in a test call run through a ShaderParams pointer, which
// protected access from the derived test class would not allow.
class ShaderParams : public GlTest {
public:
    // Draws one pass with a probed S and returns what it saw. S must be named explicitly, and
    // setup runs before the pass, so it is the place to set an index or table. The shader is
    // destroyed on return.
    template <typename S>
    Seen run(const char* asset, int w, int h, void (*setup)(S*), bool with_resource, int* drawn = nullptr) {
        Seen seen;
        std::string fragment = shadefx_test::read_asset(asset);
        Probe<S> shader(kVertexShader, fragment.c_str(), &seen);
        if (setup) setup(&shader);
        Image in = mid_tones(w, h);
        Image res_img = mid_tones(8, 8);
        __tag_TS_OFFSCREEN res = offscreen(res_img);
        __tag_TS_OFFSCREEN* resources[1] = {&res};
        out_ = Image{w, h, std::vector<uint8_t>(in.px.size(), 0x5A)};
        int r = shader.doProcess(in.px.data(), w, h, out_.px.data(), with_resource ? resources : nullptr,
                                 with_resource ? 1 : 0);
        if (drawn) *drawn = r;
        return seen;
    }
    // Destination of the latest run, filled with 0x5A beforehand so a test can tell whether
    // anything was drawn.
    Image out_;

protected:
};

TEST_F(ShaderParams, InstagramTypeComesFromTheIndex) {
    Seen s = run<ShaderInstagram>("instagram.fs", 4, 4, [](ShaderInstagram* sh) { sh->setIndex(9); }, true);
    // The same 0.55 is the mix factor in the render case's reference, which also uses index 9.
    EXPECT_FLOAT_EQ(s.floats["type"][0], 0.55f);
    EXPECT_EQ(s.floats["center"], (std::vector<float>{0.5f, 0.5f}));
    EXPECT_EQ(s.samplers["texture"], 0);
    EXPECT_EQ(s.samplers["resourceTexture"], 2);
}

TEST_F(ShaderParams, InstagramWithoutResourceDrawsNothing) {
    testsupport::LogCapture log;
    // Starting at -1 shows that the 0 really came from doProcess.
    int drawn = -1;
    run<ShaderInstagram>("instagram.fs", 4, 4, nullptr, false, &drawn);
    EXPECT_EQ(drawn, 0);
    EXPECT_EQ(out_.px, std::vector<uint8_t>(out_.px.size(), 0x5A));
    EXPECT_TRUE(log.messages("SHADEFX_LOG").empty());
}

TEST_F(ShaderParams, SwirlRatioOfA1280By720Image) {
    Seen s = run<ShaderSwirl>("swirl.fs", 1280, 720, nullptr, false);
    // An exact comparison: the ratio must be a float division, as an integer one would give 1.
    EXPECT_EQ(s.floats["whratio"][0], 1280.0f / 720.0f);
    EXPECT_FLOAT_EQ(s.floats["whratio"][0], 1.7777778f);
    EXPECT_EQ(s.floats["angle"][0], 3.0f);
    EXPECT_EQ(s.floats["center"], (std::vector<float>{0.5f, 0.5f}));
}

TEST_F(ShaderParams, MirrorAndMosaicUniforms) {
    Seen m = run<ShaderMirror>("mirror.fs", 6, 4, nullptr, false);
    // The mirror reference caps v at the same 0.999.
    EXPECT_EQ(m.floats["rangeMax"], (std::vector<float>{0.999f, 0.999f}));
    EXPECT_EQ(m.samplers["texture"], 0);
    Seen k = run<ShaderMosaic>("mosaic.fs", 6, 4, nullptr, false);
    EXPECT_EQ(k.floats["texSize"], (std::vector<float>{6.0f, 4.0f}));
}

TEST_F(ShaderParams, AutumnWithoutResourcesSetsOnlyTextureAndSize) {
    int drawn = 0;
    Seen s = run<EffectAutumn>("autumn.fs", 6, 4, nullptr, false, &drawn);
    // The pass still draws without its resource, unlike ShaderInstagram.
    EXPECT_EQ(drawn, 1);
    EXPECT_EQ(s.floats["imgSize"], (std::vector<float>{6.0f, 4.0f}));
    EXPECT_EQ(s.samplers["resourceTexture"], 0);  // never set
    EXPECT_EQ(s.unit_textures[2], 0u);
}

TEST_F(ShaderParams, SkinWithoutTableBindsTwoLookupTextures) {
    int drawn = 0;
    // No table is needed to draw here: the two built-in lookups fill units 2 and 3, and unit 4
    // stays empty.
    Seen s = run<ShaderSkin>("skin.fs", 4, 4, nullptr, false, &drawn);
    EXPECT_EQ(drawn, 1);
    EXPECT_EQ(s.samplers["resourceTexture1"], 2);
    EXPECT_EQ(s.samplers["resourceTexture2"], 3);
    EXPECT_EQ(s.samplers["resourceTexture3"], 0);  // never set
    EXPECT_NE(s.unit_textures[2], 0u);
    EXPECT_NE(s.unit_textures[3], 0u);
    EXPECT_EQ(s.unit_textures[4], 0u);
}

TEST_F(ShaderParams, TableShadersWithoutTableDrawNothing) {
    struct Row {
        const char* asset;
        // Each row needs a different template argument, which cannot be stored as data, so it is
        // wrapped in a callable.
        std::function<Seen(ShaderParams*, int*)> run;
        const char* line;
    };
    const Row rows[] = {
        {"blackwhite.fs",
         [](ShaderParams* t, int* d) { return t->run<ShaderBlackWhite>("blackwhite.fs", 4, 4, nullptr, false, d); },
         "ShaderBlackWhite no resource ----- mTexRes===null"},
        {"hdr.fs", [](ShaderParams* t, int* d) { return t->run<ShaderHdr>("hdr.fs", 4, 4, nullptr, false, d); },
         "ShaderHdr no resource ----- mTexRes===null"},
        {"light.fs", [](ShaderParams* t, int* d) { return t->run<ShaderLight>("light.fs", 4, 4, nullptr, false, d); },
         "ShaderLight no resource ----- mTexRes===null"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.asset);
        testsupport::LogCapture log;
        int drawn = -1;
        row.run(this, &drawn);
        EXPECT_EQ(drawn, 0);
        EXPECT_EQ(out_.px, std::vector<uint8_t>(out_.px.size(), 0x5A));  // the destination keeps its pixels
        std::vector<platform_host::LogRecord> recs = log.records();
        // Stops here on a wrong count, since the checks below index the first record.
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].msg, row.line);
        EXPECT_EQ(recs[0].prio, ANDROID_LOG_DEBUG);
    }
}

TEST_F(ShaderParams, EveryPassLeavesNoGlObjectBehind) {
    // Repeats a table pass and a resource pass, so a leak in either adds up. The context is shared
    // by the whole process, so leftovers of earlier tests would show here as well.
    for (int i = 0; i < 3; ++i) {
        run<ShaderLight>("light.fs", 8, 8, [](ShaderLight* s) { s->setTexRes(g_table.data()); }, false);
        run<EffectAutumn>("autumn.fs", 8, 8, nullptr, true);
    }
    // No glUseProgram(0) first: the pass puts the caller's program back, so
    // its own, deleted, is not kept alive as the current one.
    EXPECT_EQ(shadefx_test::live_gl_objects(), "");
}

// The built-in curves, at the levels their shaders are known by.
TEST(BuiltinCurves, SampleValues) {
    // Left uninitialised on purpose of the check: the makers have to write every byte that is
    // compared, zeros included.
    unsigned char skin[kLookupBytes], hdr[kLookupBytes], light[kLookupBytes];
    makeSkinMask(skin);
    makeHdrMask(hdr);
    makeLightCurve(light);
    struct Sample {
        const char* curve;
        const unsigned char* table;
        int entry, channel, value;
    };
    const Sample samples[] = {
        {"skin mask", skin, 49, 0, 0},    {"skin mask", skin, 50, 0, 2},     {"skin mask", skin, 64, 0, 25},
        {"skin mask", skin, 96, 0, 76},   {"skin mask", skin, 128, 0, 128},  {"skin mask", skin, 160, 0, 179},
        {"skin mask", skin, 192, 0, 231}, {"skin mask", skin, 206, 0, 254},  {"skin mask", skin, 207, 0, 255},
        {"hdr mask", hdr, 43, 0, 0},      {"hdr mask", hdr, 44, 0, 1},       {"hdr mask", hdr, 48, 0, 7},
        {"hdr mask", hdr, 64, 0, 31},     {"hdr mask", hdr, 96, 0, 80},      {"hdr mask", hdr, 128, 0, 128},
        {"hdr mask", hdr, 160, 0, 176},   {"hdr mask", hdr, 192, 0, 224},    {"hdr mask", hdr, 212, 0, 254},
        {"hdr mask", hdr, 213, 0, 255},   {"light curve", light, 0, 0, 0},   {"light curve", light, 16, 0, 18},
        {"light curve", light, 32, 0, 37}, {"light curve", light, 64, 0, 74}, {"light curve", light, 96, 0, 109},
        {"light curve", light, 128, 0, 143}, {"light curve", light, 160, 0, 173},
        {"light curve", light, 192, 0, 202}, {"light curve", light, 224, 0, 229},
        {"light curve", light, 255, 0, 255}, {"skin table A", kSkinTableA, 0, 0, 38},
        {"skin table A", kSkinTableA, 255, 0, 255}, {"hdr table A", kHdrTableA, 0, 0, 25},
        {"hdr table A", kHdrTableA, 255, 0, 255}, {"light table A", kLightTableA, 0, 0, 56},
        {"light table A", kLightTableA, 255, 0, 229}, {"light table A", kLightTableA, 128, 0, 142},
        {"light table A", kLightTableA, 128, 1, 126}, {"light table A", kLightTableA, 128, 2, 151},
        {"light table A", kLightTableA, 0, 1, 0}, {"light table A", kLightTableA, 255, 2, 255},
    };
    for (const Sample& s : samples)
        EXPECT_EQ(s.table[s.entry * 4 + s.channel], s.value) << s.curve << " entry " << s.entry << " channel " << s.channel;
}

TEST(BuiltinCurves, ShapesOfTheMasksAndCurve) {
    unsigned char curves[3][kLookupBytes];
    makeSkinMask(curves[0]);
    makeHdrMask(curves[1]);
    makeLightCurve(curves[2]);
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        for (int k = 0; k < 256; ++k) {
            // The OR is 0 only when all three bytes are.
            EXPECT_EQ(curves[c][k * 4 + 1] | curves[c][k * 4 + 2] | curves[c][k * 4 + 3], 0) << k;  // red only
            if (k > 0) {
                EXPECT_GE(curves[c][k * 4], curves[c][(k - 1) * 4]) << k;
            }
        }
    }
    // The masks rise in steps of 1 and 2 only, between their flat ends.
    for (int k = 51; k <= 206; ++k) {
        int step = curves[0][k * 4] - curves[0][(k - 1) * 4];
        EXPECT_TRUE(step == 1 || step == 2) << "skin mask at " << k;
    }
    for (int k = 45; k <= 212; ++k) {
        int step = curves[1][k * 4] - curves[1][(k - 1) * 4];
        EXPECT_TRUE(step == 1 || step == 2) << "hdr mask at " << k;
    }
}

}  // namespace
