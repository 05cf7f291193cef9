/*
 * Snapshots the GL state an effect pass touches, sets the few values the pass relies on, and
 * reinstates the snapshot afterwards. The constructor reads everything before it changes anything
 * lasting, and the destructor writes back from the members it filled. Both must therefore run on
 * the same thread with the same context current, and the object has to outlive every GL call of
 * the pass. Objects are put back by name, and a name that has stopped existing is replaced by 0.
 */
#include "gl/saved_state.h"

#include <algorithm>

namespace {

GLint get_int(GLenum what) {
    GLint value = 0;
    glGetIntegerv(what, &value);
    return value;
}

// A name the caller deleted meanwhile is not bound again: the GL would make a
// new object of it.
GLuint still(GLint name, GLboolean (*is)(GLuint)) {
    GLuint n = static_cast<GLuint>(name);
    return n != 0 && is(n) ? n : 0;
}

void set_enabled(GLenum cap, GLboolean on) {
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}

}  // namespace

saved_gl_state::saved_gl_state() {
    mProgram = get_int(GL_CURRENT_PROGRAM);
    mActiveTexture = get_int(GL_ACTIVE_TEXTURE);
    // GL_TEXTURE_BINDING_2D answers for the active unit only, so each unit is made active before
    // its query; the caller's own unit is reinstated after the loop.
    for (int unit = 0; unit < kUnits; ++unit) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        mTextures[unit] = get_int(GL_TEXTURE_BINDING_2D);
    }
    glActiveTexture(static_cast<GLenum>(mActiveTexture));
    mFramebuffer = get_int(GL_FRAMEBUFFER_BINDING);
    mArrayBuffer = get_int(GL_ARRAY_BUFFER_BINDING);
    glGetIntegerv(GL_VIEWPORT, mViewport);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, mClearColour);
    mDepthTest = glIsEnabled(GL_DEPTH_TEST);
    mBlend = glIsEnabled(GL_BLEND);
    mScissor = glIsEnabled(GL_SCISSOR_TEST);
    mCull = glIsEnabled(GL_CULL_FACE);
    mStencil = glIsEnabled(GL_STENCIL_TEST);
    glGetBooleanv(GL_COLOR_WRITEMASK, mColourMask);
    mPackAlignment = get_int(GL_PACK_ALIGNMENT);
    mUnpackAlignment = get_int(GL_UNPACK_ALIGNMENT);
    // Clamped both ways: a context reporting 16 attributes gives 8, the size of mAttribs, and a
    // smaller report keeps the loops off indices the GL would reject.
    mAttribCount = std::min(get_int(GL_MAX_VERTEX_ATTRIBS), kAttribs);
    for (int i = 0; i < mAttribCount; ++i) {
        attrib& a = mAttribs[i];
        GLuint index = static_cast<GLuint>(i);
        glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &a.enabled);
        glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_SIZE, &a.size);
        glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_TYPE, &a.type);
        glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &a.normalized);
        glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &a.stride);
        glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &a.buffer);
        glGetVertexAttribPointerv(index, GL_VERTEX_ATTRIB_ARRAY_POINTER, &a.pointer);
    }
    // What the pass needs: its quad comes from client memory, every pixel is
    // written as the shader gives it, rows are tightly packed RGBA.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // An RGBA row is width * 4 bytes, so alignment 4 never pads it: 3 pixels take 12 bytes. With 8
    // left set, the same row would take 16.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

saved_gl_state::~saved_gl_state() {
    for (int i = 0; i < mAttribCount; ++i) {
        const attrib& a = mAttribs[i];
        GLuint index = static_cast<GLuint>(i);
        // glVertexAttribPointer records whichever buffer is bound to GL_ARRAY_BUFFER at the call,
        // so the attribute's own buffer must be bound first. The caller's array buffer can only
        // follow after this loop.
        glBindBuffer(GL_ARRAY_BUFFER, still(a.buffer, glIsBuffer));
        glVertexAttribPointer(index, a.size, static_cast<GLenum>(a.type), static_cast<GLboolean>(a.normalized),
                              a.stride, a.pointer);
        if (a.enabled)
            glEnableVertexAttribArray(index);
        else
            glDisableVertexAttribArray(index);
    }
    glBindBuffer(GL_ARRAY_BUFFER, still(mArrayBuffer, glIsBuffer));
    set_enabled(GL_DEPTH_TEST, mDepthTest);
    set_enabled(GL_BLEND, mBlend);
    set_enabled(GL_SCISSOR_TEST, mScissor);
    set_enabled(GL_CULL_FACE, mCull);
    set_enabled(GL_STENCIL_TEST, mStencil);
    glColorMask(mColourMask[0], mColourMask[1], mColourMask[2], mColourMask[3]);
    glPixelStorei(GL_PACK_ALIGNMENT, mPackAlignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, mUnpackAlignment);
    glClearColor(mClearColour[0], mClearColour[1], mClearColour[2], mClearColour[3]);
    glViewport(mViewport[0], mViewport[1], mViewport[2], mViewport[3]);
    glBindFramebuffer(GL_FRAMEBUFFER, still(mFramebuffer, glIsFramebuffer));
    for (int unit = 0; unit < kUnits; ++unit) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(GL_TEXTURE_2D, still(mTextures[unit], glIsTexture));
    }
    // Comes after the texture loop, which leaves the last unit active.
    glActiveTexture(static_cast<GLenum>(mActiveTexture));
    glUseProgram(still(mProgram, glIsProgram));
}
