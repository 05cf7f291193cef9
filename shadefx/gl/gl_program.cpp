/*
 * Compiles and links shader pairs, binds textures to sampler uniforms and draws a full-screen quad
 * into a texture. linkProgram runs loadShader for each source, and a `program` wraps either its
 * own result or a name linked elsewhere. A pass binds its input textures, sets its uniforms and
 * then calls dowork, which attaches the output texture to the object's framebuffer. The uniform
 * setters do not make the program current, so useprogram or bindTexture has to come first.
 * Failures are logged and show up as a program or shader name of 0, not as exceptions.
 */
#include "gl/gl_program.h"

#include <cstddef>
#include <vector>

#include "shadefx_log.h"

namespace {

// Full-screen quad as a triangle strip.
const GLfloat kQuadPositions[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
// Same corner order as the positions, mapping -1 to 0 and 1 to 1. The first uploaded row is thus
// drawn at the bottom, which is also the row glReadPixels returns first, so a plain copy comes
// back unflipped.
const GLfloat kQuadTexCoords[] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};

// The info log of a shader or program, as the GL reports it.
std::vector<char> info_log(GLuint object, GLint length, bool isProgram) {
    // `length` counts the terminator and must be at least 1, since back() needs an element; the
    // callers only ask when it is above 1.
    std::vector<char> log(static_cast<size_t>(length));
    if (isProgram)
        glGetProgramInfoLog(object, length, nullptr, log.data());
    else
        glGetShaderInfoLog(object, length, nullptr, log.data());
    log.back() = '\0';
    return log;
}

}  // namespace

void logGlErrors(const char* name) {
    // The GL can hold several error flags and glGetError clears one per call, hence the loop.
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError())
        SHADEFX_LOGE("after %s() glError (0x%x)\n", name, error);
}

// The caller owns the returned shader and has to delete it.
GLuint loadShader(GLenum type, const char* source) {
    GLuint shader = glCreateShader(type);
    if (shader == 0) return 0;
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled) return shader;
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // A length of 1 is just the terminator, so there is nothing to print.
    if (length > 1) SHADEFX_LOGE("Error compiling shader:\n%s\n", info_log(shader, length, false).data());
    glDeleteShader(shader);
    return 0;
}

// Only returns the new name; storing it in mProgram is left to the constructor.
GLuint program::esLoadProgram(const char* vertexSource, const char* fragmentSource) {
    return linkProgram(vertexSource, fragmentSource);
}

GLuint linkProgram(const char* vertexSource, const char* fragmentSource) {
    GLuint vertexShader = loadShader(GL_VERTEX_SHADER, vertexSource);
    if (vertexShader == 0) {
        SHADEFX_LOGE("error: vertexShader == 0 ");
        return 0;
    }
    GLuint fragmentShader = loadShader(GL_FRAGMENT_SHADER, fragmentSource);
    if (fragmentShader == 0) {
        glDeleteShader(vertexShader);
        SHADEFX_LOGE("error: fragmentShader == 0 ");
        return 0;
    }
    GLuint prog = glCreateProgram();
    if (prog == 0) {
        // Not attached anywhere: they would outlive the call otherwise.
        glDeleteShader(vertexShader);
        glDeleteShader(fragmentShader);
        return 0;
    }
    glAttachShader(prog, vertexShader);
    logGlErrors("glAttachShader");
    glAttachShader(prog, fragmentShader);
    logGlErrors("glAttachShader");
    glLinkProgram(prog);
    logGlErrors("glLinkProgram");
    GLint linked = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &linked);
    // Flagged for deletion either way: they go with the program they are attached to.
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    if (!linked) {
        SHADEFX_LOGE("error: !linked ");
        GLint length = 0;
        glGetProgramiv(prog, GL_INFO_LOG_LENGTH, &length);
        if (length > 1) SHADEFX_LOGE("Error linking program:\n%s\n", info_log(prog, length, true).data());
        // Comes after the log has been read, since the log goes with the program. This also
        // releases the two shaders flagged above.
        glDeleteProgram(prog);
        return 0;
    }
    return prog;
}

// The object is constructed even when the build fails; getProgram() then returns 0. Disabling the
// depth test changes the context's state, not just this object's.
program::program(int width, int height, const char* vertexSource, const char* fragmentSource)
    : mWidth(width), mHeight(height) {
    glDisable(GL_DEPTH_TEST);
    mProgram = esLoadProgram(vertexSource, fragmentSource);
    glGenFramebuffers(1, &mFramebuffer);
    logGlErrors("glGenFramebuffers");
}

// The linked name has to stay valid for as long as this object draws with it.
program::program(int width, int height, GLuint linked)
    : mProgram(linked), mOwnsProgram(false), mWidth(width), mHeight(height) {
    glDisable(GL_DEPTH_TEST);
    glGenFramebuffers(1, &mFramebuffer);
    logGlErrors("glGenFramebuffers");
}

program::~program() {
    glDeleteFramebuffers(1, &mFramebuffer);
    if (mOwnsProgram && mProgram != 0) glDeleteProgram(mProgram);
}

void program::useprogram() {
    // mInUse records only that this was called once, not that the program is still current. After
    // another program has been made current, call this again before setting uniforms or drawing.
    glUseProgram(mProgram);
    mInUse = true;
}

void program::bindTexture(const char* uniformName, texture_2d* texture, GLint filter) {
    // getTexturename() is the texture unit, such as GL_TEXTURE1, and getTextureId() is the GL
    // object name.
    bindTexture(uniformName, texture->getTextureId(), texture->getTexturename(), filter);
}

void program::bindTexture(const char* uniformName, GLuint textureName, GLenum unit, GLint filter) {
    if (!mInUse) useprogram();
    GLint location = glGetUniformLocation(mProgram, uniformName);
    logGlErrors("glGetUniformLocation");
    glActiveTexture(unit);
    logGlErrors("glActiveTexture");
    glBindTexture(GL_TEXTURE_2D, textureName);
    logGlErrors("glBindTexture");
    // These parameters belong to the texture object and stay after the call, replacing the
    // GL_NEAREST set by texture_2d. In ES 2.0 a size that is not a power of two, such as 640x400,
    // can only be sampled with clamping and a filter without mipmaps.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    logGlErrors("glTexParameteri");
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    logGlErrors("glTexParameteri");
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    logGlErrors("glTexParameteri");
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    logGlErrors("glTexParameteri");
    // A sampler takes the unit's index, not its enum: GL_TEXTURE2 becomes 2. A location of -1 is
    // silently ignored by the GL.
    glUniform1i(location, static_cast<GLint>(unit - GL_TEXTURE0));
    logGlErrors("glUniform1i");
}

// Also false for a uniform that is declared but that the linker dropped as unused.
bool program::has_uniform(const char* name) { return glGetUniformLocation(mProgram, name) != -1; }

void program::set_uniform_1i(const char* name, long value) {
    // The location comes from mProgram but glUniform writes to the current program, so the two
    // must be the same. This holds for the other setters too.
    GLint location = glGetUniformLocation(mProgram, name);
    if (location >= 0) glUniform1i(location, static_cast<GLint>(value));
}

void program::set_uniform_1f(const char* name, float value) {
    GLint location = glGetUniformLocation(mProgram, name);
    if (location >= 0) glUniform1f(location, value);
}

void program::set_uniform_2f(const char* name, float v0, float v1) {
    GLint location = glGetUniformLocation(mProgram, name);
    if (location >= 0) glUniform2f(location, v0, v1);
}

void program::set_uniform_3f(const char* name, float v0, float v1, float v2) {
    GLint location = glGetUniformLocation(mProgram, name);
    if (location >= 0) glUniform3f(location, v0, v1, v2);
}

void program::save(const char** /*out*/) {}

void program::dowork(texture_2d* output, unsigned char* pixels) {
    if (!mInUse) useprogram();
    glBindFramebuffer(GL_FRAMEBUFFER, mFramebuffer);
    logGlErrors("glBindFramebuffer");
    glActiveTexture(output->getTexturename());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output->getTextureId(), 0);
    logGlErrors("glFramebufferTexture2D");
    // Drawing and readback use the size given to the constructor, not that of `output`, so the two
    // should match. `pixels` needs width * height * 4 bytes: 1,024,000 for 640x400.
    glViewport(0, 0, mWidth, mHeight);
    // -1 when the program is 0 or does not use them; the GL then reports an error, which is logged.
    GLuint position = static_cast<GLuint>(glGetAttribLocation(mProgram, "position"));
    GLuint texCoord = static_cast<GLuint>(glGetAttribLocation(mProgram, "inputTextureCoordinate"));
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnableVertexAttribArray(position);
    // The quad is read from client memory, which requires that no buffer is bound to
    // GL_ARRAY_BUFFER; otherwise the pointer would be taken as an offset into it.
    glVertexAttribPointer(position, 2, GL_FLOAT, GL_FALSE, 0, kQuadPositions);
    glEnableVertexAttribArray(texCoord);
    glVertexAttribPointer(texCoord, 2, GL_FLOAT, GL_FALSE, 0, kQuadTexCoords);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    logGlErrors("glDrawArrays");
    // Has to happen while the framebuffer is still bound, or the pixels would come from the
    // default one.
    if (pixels) glReadPixels(0, 0, mWidth, mHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

texture_2d::texture_2d(unsigned char* pixels, int width, int height, int colourFormat, GLenum unit,
                       GLenum dataType)
    : mPixels(pixels), mUnit(unit), mWidth(width), mHeight(height), mColorFormat(colourFormat), mDataType(dataType) {
    GLenum format;
    if (colourFormat == 1)
        format = GL_RGBA;
    else if (colourFormat == 8)
        format = GL_LUMINANCE;
    else
        return;
    glActiveTexture(unit);
    glGenTextures(1, &mTextureId);
    glBindTexture(GL_TEXTURE_2D, mTextureId);
    // The GL's default minifying filter expects mipmaps; with only level 0 uploaded, the texture
    // would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The GL copies the pixels during this call. With null it only allocates storage, as for a
    // render target.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, format, dataType, mPixels);
}

texture_2d::~texture_2d() {
    // Deletes the GL texture only; the pixel buffer remains the caller's.
    if (mTextureId != 0) glDeleteTextures(1, &mTextureId);
}
