/*
 * Checks that linked programs are kept between calls and that a call leaves the application's GL
 * state as it was. FilterEffect takes a name and a hexadecimal shader text in setType, draws in
 * process, and shows its cache through programs(), where builds() counts programs made and size()
 * those held. Other tests drive program_cache directly: acquire returns the GL name of a program
 * for a pair of shader texts. Programs live on the GL context, so an effect or cache has to go
 * while that context is current.
 */
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalogue/vertex_shader.h"
#include "gl/program_cache.h"
#include "jni/filter_effect.h"
#include "support/gl_fixture.h"
#include "support/samples.h"
#include "testsupport/testsupport.h"

namespace {

using shadefx_test::GlTest;
using shadefx_test::Image;

Image picture(int w, int h) { return shadefx_test::test_card(w, h); }

std::string hex_asset(const char* asset) { return shadefx_test::hex_encode(shadefx_test::read_asset(asset)); }

// One FilterEffect call; the destination starts filled with 0x11.
std::vector<uint8_t> draw(FilterEffect& effect, const Image& in, __tag_TS_OFFSCREEN** resources = nullptr,
                          int count = 0) {
    std::vector<uint8_t> out(in.px.size(), 0x11);
    // Works on a copy, since in is const and process is given a pointer it could write through.
    std::vector<uint8_t> src = in.px;
    // An EXPECT, because the ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(effect.process(src.data(), in.width, in.height, out.data(), resources, count), 1);
    return out;
}

// A fragment shader of its own per n: distinct texts, distinct programs.
std::string numbered_fragment(int n) {
    // For n = 3 the colour is 3.0 / 64.0. The number is part of the text, and it is the text that
    // tells one cached program from another.
    return "precision mediump float; void main() { gl_FragColor = vec4(" + std::to_string(n) + ".0 / 64.0); }";
}

class ProgramCache : public GlTest {};

TEST_F(ProgramCache, AnEffectIsBuiltOnceAndDrawsTheSamePictureEveryCall) {
    Image in = picture(24, 16);
    FilterEffect effect;
    const std::string mosaic = hex_asset("mosaic.fs"), swirl = hex_asset("swirl.fs");
    effect.setType("effect_mosaic.fs", mosaic.c_str());
    std::vector<uint8_t> first = draw(effect, in);
    EXPECT_EQ(draw(effect, in), first);
    // Two calls, one build: the second call found the program of the first.
    EXPECT_EQ(effect.programs().builds(), 1u);
    effect.setType("filter_004_swirl.fs", swirl.c_str());
    draw(effect, in);
    effect.setType("effect_mosaic.fs", mosaic.c_str());  // back to the first: kept
    EXPECT_EQ(draw(effect, in), first);
    // Four draws with two different texts, so two builds. Going back to the mosaic text did not
    // add a third.
    EXPECT_EQ(effect.programs().builds(), 2u);
    EXPECT_EQ(effect.programs().size(), 2u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ProgramCache, EveryCallStartsFromUniformsAtZero) {
    // With a resource the autumn pass puts "resourceTexture" on unit 2; the
    // next call without one must sample unit 0 as a freshly linked program does.
    Image in = picture(16, 12), res = shadefx_test::test_card(16, 12);
    // The resource starts as the same test card as the input, so it is inverted. With equal
    // pictures, sampling the wrong unit would not be seen.
    for (uint8_t& v : res.px) v = static_cast<uint8_t>(255 - v);
    __tag_TS_OFFSCREEN desc{};
    desc.i32Width = res.width;
    desc.i32Height = res.height;
    desc.ppu8Plane[0] = res.px.data();
    desc.pi32Stride[0] = res.width * 4;
    __tag_TS_OFFSCREEN* resources[1] = {&desc};
    const std::string autumn = hex_asset("autumn.fs");

    // A separate effect gives the reference picture, drawn by a program that has never seen a
    // resource.
    FilterEffect fresh;
    fresh.setType("effect_autumn.fs", autumn.c_str());
    std::vector<uint8_t> without = draw(fresh, in);

    FilterEffect effect;
    effect.setType("effect_autumn.fs", autumn.c_str());
    std::vector<uint8_t> with = draw(effect, in, resources, 1);
    // Without a visible difference here the next comparison would prove nothing, so the test
    // stops.
    ASSERT_NE(with, without);  // the resource shows
    // GL keeps uniform values in the program between uses, so a sampler left at unit 2 would still
    // point there in this call unless it is reset.
    EXPECT_EQ(draw(effect, in), without);
    // One build shows that the same program drew both times, so the equal picture does not come
    // from a rebuild.
    EXPECT_EQ(effect.programs().builds(), 1u);
}

TEST_F(ProgramCache, DeletingTheEffectLeavesNoGlObject) {
    Image in = picture(8, 8);
    {
        FilterEffect effect;
        for (const char* asset : {"mosaic.fs", "swirl.fs", "mirror.fs"}) {
            // The temporary hex string is gone after this statement, so setType must take what the
            // following draw needs.
            effect.setType(asset, hex_asset(asset).c_str());
            draw(effect, in);
        }
        // Makes sure there were programs to delete; otherwise the check after the block would pass
        // for nothing.
        ASSERT_EQ(effect.programs().size(), 3u);
    }
    // No glUseProgram(0) first: none of ours may be left current either.
    EXPECT_EQ(shadefx_test::live_gl_objects(), "");
}

TEST_F(ProgramCache, KeepsAtMostItsLimitAndDropsTheOneUsedLongestAgo) {
    program_cache cache;
    std::vector<std::string> texts;
    std::vector<GLuint> names;
    // The loop runs up to and including the limit, which gives one text more than the cache may
    // hold.
    for (int n = 0; n <= static_cast<int>(program_cache::kMaxPrograms); ++n) texts.push_back(numbered_fragment(n));
    for (size_t n = 0; n < program_cache::kMaxPrograms; ++n) names.push_back(cache.acquire(kVertexShader, texts[n].c_str()));
    // A hit returns the same GL name. It also makes program 1 the one used longest ago, so the
    // next new text must push out 1 and not 0.
    EXPECT_EQ(cache.acquire(kVertexShader, texts[0].c_str()), names[0]);  // used again: now the newest
    GLuint extra = cache.acquire(kVertexShader, texts.back().c_str());
    ASSERT_NE(extra, 0u);
    EXPECT_EQ(cache.size(), program_cache::kMaxPrograms);
    // Only real builds count: the limit plus the extra one. The hit on text 0 adds nothing.
    EXPECT_EQ(cache.builds(), program_cache::kMaxPrograms + 1);
    // GL puts off deleting a program while it is current, and glIsProgram would still say true for
    // it.
    glUseProgram(0);
    EXPECT_TRUE(glIsProgram(names[0]));
    EXPECT_FALSE(glIsProgram(names[1]));
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    // clear has to delete the GL programs too, not just forget their names.
    EXPECT_FALSE(glIsProgram(extra));
}

TEST_F(ProgramCache, AFailedBuildIsNotKept) {
    program_cache cache;
    const char* broken = "precision mediump float; void main() { gl_FragColor = vec4(1.0) }";
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // A new capture for each round, so both attempts must log on their own. A remembered
        // failure would stay silent the second time.
        testsupport::LogCapture log;
        EXPECT_EQ(cache.acquire(kVertexShader, broken), 0u);
        std::vector<std::string> lines = log.messages("SHADEFX_LOG");
        ASSERT_EQ(lines.size(), 2u);  // the compiler's log, every time
        EXPECT_EQ(lines[1], "error: fragmentShader == 0 ");
    }
    EXPECT_EQ(cache.size(), 0u);
}

TEST_F(ProgramCache, AProgramNoLongerOnTheContextIsBuiltAgain) {
    program_cache cache;
    const std::string text = numbered_fragment(3);
    GLuint first = cache.acquire(kVertexShader, text.c_str());
    // Must come before the delete, or a program that is still current would only be marked for
    // deletion.
    glUseProgram(0);
    glDeleteProgram(first);  // as when the context it was made on went away
    testsupport::LogCapture log;
    // The cache still has an entry for this text, but its name no longer stands for a program, so
    // acquire must notice that and build anew.
    GLuint again = cache.acquire(kVertexShader, text.c_str());
    // Not compared with the first name, because GL may give a freed name out again.
    EXPECT_NE(again, 0u);
    EXPECT_TRUE(glIsProgram(again));
    // The new program takes the place of the stale entry instead of standing beside it.
    EXPECT_EQ(cache.size(), 1u);
    ASSERT_EQ(log.messages("SHADEFX_LOG").size(), 1u);
    EXPECT_EQ(log.messages("SHADEFX_LOG")[0].rfind("program_cache: program ", 0), 0u);
}

// The application's state around a call: every part of it the pass touches.
struct CallerState {
    // target is the texture behind framebuffer, and the array below holds one texture for each of
    // units 0 to 4.
    GLuint program = 0, framebuffer = 0, buffer = 0, target = 0;
    GLuint textures[5] = {};

    void set_up() {
        program = linkProgram(kVertexShader, shadefx_test::read_asset("copy.fs").c_str());
        glGenTextures(5, textures);
        // Each unit gets a texture of its own, so a binding put back on the wrong unit is noticed.
        for (int unit = 0; unit < 5; ++unit) {
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            glBindTexture(GL_TEXTURE_2D, textures[unit]);
        }
        glGenTextures(1, &target);
        glBindTexture(GL_TEXTURE_2D, target);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // The loop left unit 4 active, so creating target replaced that unit's binding; this puts
        // it back.
        glBindTexture(GL_TEXTURE_2D, textures[4]);
        // Leaves a unit other than 0 active, so a pass that simply ends on unit 0 is caught.
        glActiveTexture(GL_TEXTURE3);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW);
        // Needs the buffer bound above, because GL records the current array buffer along with the
        // pointer. 16 is then a byte offset into it, not an address.
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, reinterpret_cast<void*>(16));
        // The two attributes are left in opposite states, so switching both on or both off
        // afterwards fails the test.
        glEnableVertexAttribArray(0);
        glDisableVertexAttribArray(1);
        glUseProgram(program);
        glViewport(1, 2, 3, 4);
        glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ZERO, GL_ONE);  // would keep the cleared colour
        glEnable(GL_SCISSOR_TEST);
        // Would cut the drawing down to a single pixel if the pass left the scissor test on.
        glScissor(0, 0, 1, 1);
        // Green is masked off, so a pass that kept this mask would lose that channel.
        glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_TRUE);
        glPixelStorei(GL_PACK_ALIGNMENT, 8);  // odd widths: rows padded to 8 bytes
        // Seven RGBA pixels take 28 bytes, which alignment 8 rounds up to 32, so an upload using
        // it would read the rows of a 7 by 5 picture from the wrong places.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    }
    void tear_down() {
        // Unbinding comes before deleting, so that the program goes at once instead of staying
        // while it is current.
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glDisableVertexAttribArray(0);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // 4 is GL's initial value for both alignments.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glDeleteProgram(program);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteBuffers(1, &buffer);
        glDeleteTextures(5, textures);
        glDeleteTextures(1, &target);
    }
};

GLint get_int(GLenum what) {
    // Holds one value only. States with several, such as GL_VIEWPORT, would write past it and are
    // read into arrays instead.
    GLint v = 0;
    glGetIntegerv(what, &v);
    return v;
}

class PassState : public GlTest {};

TEST_F(PassState, TheCallersStateIsPutBackAndDoesNotChangeThePicture) {
    Image in = picture(7, 5);  // odd width: a padded row layout would show
    const std::string hdr = hex_asset("hdr.fs");
    FilterEffect clean;
    clean.setType("filter_152_hdr3.fs", hdr.c_str());
    // The reference is drawn before set_up changes anything, so it shows the picture under the
    // state the fixture provides.
    std::vector<uint8_t> want = draw(clean, in);

    CallerState caller;
    caller.set_up();
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // A new effect with an empty cache, so its program is also built while the caller's state is
    // in force.
    FilterEffect effect;
    effect.setType("filter_152_hdr3.fs", hdr.c_str());
    std::vector<uint8_t> got(in.px.size() + 64, 0x11);  // room to see a write past the picture
    std::vector<uint8_t> src = in.px;
    EXPECT_EQ(effect.process(src.data(), in.width, in.height, got.data(), nullptr, 0), 1);
    // The first 140 bytes (7 * 5 * 4) must be the picture, and the 64 after them must still be
    // 0x11.
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + static_cast<long>(want.size())), want);
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + static_cast<long>(want.size()), got.end()),
              std::vector<uint8_t>(64, 0x11));

    EXPECT_EQ(static_cast<GLuint>(get_int(GL_CURRENT_PROGRAM)), caller.program);
    // Has to be read before the loop below, which changes the active unit itself.
    EXPECT_EQ(get_int(GL_ACTIVE_TEXTURE), GL_TEXTURE3);
    for (int unit = 0; unit < 5; ++unit) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        EXPECT_EQ(static_cast<GLuint>(get_int(GL_TEXTURE_BINDING_2D)), caller.textures[unit]) << "unit " << unit;
    }
    EXPECT_EQ(static_cast<GLuint>(get_int(GL_FRAMEBUFFER_BINDING)), caller.framebuffer);
    EXPECT_EQ(static_cast<GLuint>(get_int(GL_ARRAY_BUFFER_BINDING)), caller.buffer);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{1, 2, 3, 4}));
    GLfloat clear[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(std::vector<GLfloat>(clear, clear + 4), (std::vector<GLfloat>{0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_EQ(mask[1], GL_FALSE);
    EXPECT_EQ(get_int(GL_PACK_ALIGNMENT), 8);
    EXPECT_EQ(get_int(GL_UNPACK_ALIGNMENT), 8);
    // The starting values are the opposite of what is expected, so a query that writes nothing
    // fails the test.
    GLint enabled0 = 0, enabled1 = 1, buffer0 = 0;
    void* pointer0 = nullptr;
    glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled0);
    glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled1);
    // The buffer recorded for attribute 0 is separate from the current GL_ARRAY_BUFFER binding, so
    // restoring one does not restore the other.
    glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer0);
    glGetVertexAttribPointerv(0, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer0);
    EXPECT_EQ(enabled0, 1);
    EXPECT_EQ(enabled1, 0);
    EXPECT_EQ(static_cast<GLuint>(buffer0), caller.buffer);
    EXPECT_EQ(pointer0, reinterpret_cast<void*>(16));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    caller.tear_down();
}

}  // namespace
