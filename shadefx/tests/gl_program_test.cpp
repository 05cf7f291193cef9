/*
 * Runs texture_2d, program and logGlErrors on a real GL context. A drawing test uploads pixels
 * into an input texture, ties it to a sampler with bindTexture, then lets dowork draw into an
 * output texture and, if given a buffer, read the pixels back. The failure tests capture the log
 * and check both the messages and that no shader object is left behind. GL error flags belong to
 * the context and outlast a call, so tests that expect an error read the flag away.
 */
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gl/gl_program.h"
#include "support/gl_fixture.h"
#include "testsupport/testsupport.h"

namespace {

using shadefx_test::GlTest;

// Passes position and coordinate through unchanged. The fragment shaders below declare
// vTextureCoord with the same type; a mismatch would make the link fail.
const char kVertex[] =
    "attribute highp vec4 position; attribute highp vec2 inputTextureCoordinate; varying highp vec2 vTextureCoord;"
    " void main() { gl_Position = position; vTextureCoord = inputTextureCoordinate.xy; }";
const char kCopy[] =
    "precision mediump float; varying highp vec2 vTextureCoord; uniform sampler2D texture;"
    " void main() { gl_FragColor = texture2D(texture, vTextureCoord); }";
// The offset goes into the colour so that the linker keeps it as an active uniform; one without
// effect may be dropped and would then have no location.
const char kOffset[] =
    "precision mediump float; varying highp vec2 vTextureCoord; uniform vec2 offset;"
    " void main() { gl_FragColor = vec4(vTextureCoord + offset, 0.0, 1.0); }";

std::vector<uint8_t> pattern(int w, int h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    // Neighbouring bytes always differ, so swapped channels or shifted pixels show. Values wrap at
    // 256: byte 7 is 7 * 37 + 1 = 260, stored as 4.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 37 + i / 7);
    return px;
}

// Pixels of a texture, read through a framebuffer of the test's own.
std::vector<uint8_t> read_texture(GLuint texture, int w, int h) {
    GLuint fb = 0;
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    // OpenGL ES 2.0 cannot read a texture directly, so it is attached to a framebuffer and read
    // from there.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    // Binds framebuffer 0, not whatever was bound before, so a caller with its own framebuffer has
    // to bind it again.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fb);
    return px;
}

bool has_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    // A line shorter than the prefix simply does not match, and an empty list gives false.
    for (const auto& l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

class GlProgram : public GlTest {};

TEST_F(GlProgram, CopyPassDrawsIntoTheRenderTargetAndReadsBack) {
    const int w = 7, h = 5;  // odd sizes: rows are tightly packed
    std::vector<uint8_t> src = pattern(w, h);
    texture_2d input(src.data(), w, h, 1, GL_TEXTURE0, GL_UNSIGNED_BYTE);
    // Null pixels only reserve storage, which dowork then draws into. The output sits on unit 1,
    // away from the input on unit 0.
    texture_2d output(nullptr, w, h, 1, GL_TEXTURE1, GL_UNSIGNED_BYTE);
    // getTexturename gives the texture unit; the GL object's own name comes from getTextureId.
    EXPECT_EQ(output.getTexturename(), static_cast<GLenum>(GL_TEXTURE1));
    EXPECT_EQ(output.getColorFormart(), 1);
    program p(w, h, kVertex, kCopy);
    ASSERT_NE(p.getProgram(), 0u);
    p.bindTexture("texture", &input, GL_NEAREST);
    std::vector<uint8_t> dst(src.size(), 0xEE);
    p.dowork(&output, dst.data());
    // Same size and nearest filtering, so each pixel comes back byte for byte and the rows are not
    // flipped.
    EXPECT_EQ(dst, src);
    GLint fb = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
    // dowork has to leave the default framebuffer bound when it is done.
    EXPECT_EQ(fb, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlProgram, DoworkWithoutPixelsDrawsButReadsNothing) {
    const int w = 4, h = 3;
    std::vector<uint8_t> src = pattern(w, h);
    texture_2d input(src.data(), w, h, 1, GL_TEXTURE0, GL_UNSIGNED_BYTE);
    texture_2d output(nullptr, w, h, 1, GL_TEXTURE1, GL_UNSIGNED_BYTE);
    program p(w, h, kVertex, kCopy);
    // The other overload takes the texture's GL name and the unit separately.
    p.bindTexture("texture", input.getTextureId(), GL_TEXTURE0, GL_NEAREST);
    p.dowork(&output, nullptr);
    // With a null buffer dowork hands nothing back, so the picture is fetched from the output
    // texture itself.
    EXPECT_EQ(read_texture(output.getTextureId(), w, h), src);
}

TEST_F(GlProgram, BindTextureSetsSamplerUnitFilterAndWrap) {
    std::vector<uint8_t> lut(256 * 4, 1);
    texture_2d table(lut.data(), 256, 1, 1, GL_TEXTURE3, GL_UNSIGNED_BYTE);
    program p(1, 1, kVertex, kCopy);
    p.bindTexture("texture", &table, GL_LINEAR);
    GLint unit = -1, current = 0, minf = 0, magf = 0, wrap = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<GLuint>(current), p.getProgram());  // made current by the bind
    glGetUniformiv(p.getProgram(), glGetUniformLocation(p.getProgram(), "texture"), &unit);
    // The sampler holds the plain index 3, not the constant GL_TEXTURE3.
    EXPECT_EQ(unit, 3);
    // Texture parameters are read from the texture bound to the active unit, so unit 3 has to be
    // active first.
    glActiveTexture(GL_TEXTURE3);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minf);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magf);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap);
    EXPECT_EQ(minf, GL_LINEAR);
    EXPECT_EQ(magf, GL_LINEAR);
    EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
}

TEST_F(GlProgram, UniformSettersIgnoreNamesTheShaderDoesNotUse) {
    program p(1, 1, kVertex, kOffset);
    // glUniform calls act on the current program, so this must come before the setters.
    p.useprogram();
    EXPECT_TRUE(p.has_uniform("offset"));
    EXPECT_FALSE(p.has_uniform("rangeMax"));
    // Starts after the has_uniform calls, so only messages from the setters would be caught.
    testsupport::LogCapture log;
    p.set_uniform_2f("rangeMax", 0.5f, 0.5f);
    p.set_uniform_1f("rangeMax", 0.5f);
    p.set_uniform_3f("rangeMax", 0.5f, 0.5f, 0.5f);
    p.set_uniform_1i("rangeMax", 1);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    p.set_uniform_2f("offset", 0.25f, 0.75f);
    GLfloat v[2] = {0, 0};
    glGetUniformfv(p.getProgram(), glGetUniformLocation(p.getProgram(), "offset"), v);
    EXPECT_EQ(v[0], 0.25f);
    EXPECT_EQ(v[1], 0.75f);
    EXPECT_TRUE(log.messages("SHADEFX_LOG").empty());
}

TEST_F(GlProgram, FragmentSyntaxErrorLogsCompilerOutputAndLeavesNoProgram) {
    testsupport::LogCapture log;
    // The semicolon after vec4(1.0) is missing, so the fragment stage fails while the vertex stage
    // compiles.
    program p(2, 2, kVertex, "precision mediump float; void main() { gl_FragColor = vec4(1.0) }");
    EXPECT_EQ(p.getProgram(), 0u);
    std::vector<std::string> lines = log.messages("SHADEFX_LOG");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Error compiling shader:\n", 0), 0u);
    EXPECT_GT(lines[0].size(), std::string("Error compiling shader:\n\n").size());  // carries the compiler's log
    EXPECT_EQ(lines[0].back(), '\n');
    EXPECT_EQ(lines[1], "error: fragmentShader == 0 ");
    // The vertex shader did compile and must be deleted as well. GL usually hands out small names,
    // so probing 1 to 15 would find a leftover.
    for (GLuint name = 1; name < 16; ++name) EXPECT_FALSE(glIsShader(name)) << "shader " << name << " left over";
    // The object stays usable: drawing renders nothing useful but does not crash.
    texture_2d output(nullptr, 2, 2, 1, GL_TEXTURE1, GL_UNSIGNED_BYTE);
    std::vector<uint8_t> dst(16, 0);
    p.dowork(&output, dst.data());
    // Drawing without a program may set an error flag; reading it clears it.
    glGetError();
}

TEST_F(GlProgram, LinkFailureLogsTheLinkerOutput) {
    testsupport::LogCapture log;
    // The fragment stage reads a varying that the vertex stage never writes.
    program p(1, 1, kVertex,
              "precision mediump float; varying vec4 vMissing; void main() { gl_FragColor = vMissing; }");
    EXPECT_EQ(p.getProgram(), 0u);
    std::vector<std::string> lines = log.messages("SHADEFX_LOG");
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0], "error: !linked ");
    EXPECT_TRUE(has_prefix(lines, "Error linking program:\n"));
    // Both stages compiled here, so a failed link has to delete two shaders.
    for (GLuint name = 1; name < 16; ++name) EXPECT_FALSE(glIsShader(name)) << "shader " << name << " left over";
}

TEST_F(GlProgram, ErrorsAreLoggedWithTheCallName) {
    testsupport::LogCapture log;
    // 0 is not a capability, so GL sets GL_INVALID_ENUM, which is 0x500 in the message.
    glEnable(0);
    logGlErrors("glEnable");
    std::vector<std::string> lines = log.messages("SHADEFX_LOG");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "after glEnable() glError (0x500)\n");
    // logGlErrors has already read the flag, so none is left.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlProgram, UnknownColourFormatMakesNoTexture) {
    texture_2d t(nullptr, 4, 4, 3, GL_TEXTURE2, GL_UNSIGNED_BYTE);
    EXPECT_EQ(t.getTextureId(), 0u);
    texture_2d lum(nullptr, 4, 4, 8, GL_TEXTURE2, GL_UNSIGNED_BYTE);
    EXPECT_NE(lum.getTextureId(), 0u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
