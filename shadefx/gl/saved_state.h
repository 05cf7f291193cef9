// The caller's GL state that one effect pass changes or depends on, saved when
// the pass starts and put back when it ends: the application's next draw on the
// same context then runs with its own program, textures, framebuffer, viewport
// and vertex arrays, not with what the pass left behind; and the pass draws the
// same picture whatever blending, scissor, culling, stencil, colour mask or
// pixel alignment the application left set (they are off or at their defaults
// while it runs).
#pragma once

#include <GLES2/gl2.h>

class saved_gl_state {
public:
    // Texture units 0 to 4 and the first kAttribs vertex attributes are kept.
    static constexpr int kUnits = 5;
    static constexpr int kAttribs = 8;

    saved_gl_state();
    ~saved_gl_state();
    saved_gl_state(const saved_gl_state&) = delete;
    saved_gl_state& operator=(const saved_gl_state&) = delete;

private:
    struct attrib {
        GLint enabled, size, type, normalized, stride, buffer;
        void* pointer;
    };
    GLint mProgram = 0;
    GLint mActiveTexture = GL_TEXTURE0;
    GLint mTextures[kUnits] = {};
    GLint mFramebuffer = 0;
    GLint mArrayBuffer = 0;
    GLint mViewport[4] = {};
    GLfloat mClearColour[4] = {};
    GLboolean mDepthTest = GL_FALSE;
    GLboolean mBlend = GL_FALSE;
    GLboolean mScissor = GL_FALSE;
    GLboolean mCull = GL_FALSE;
    GLboolean mStencil = GL_FALSE;
    GLboolean mColourMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    GLint mPackAlignment = 4;
    GLint mUnpackAlignment = 4;
    int mAttribCount = 0;
    attrib mAttribs[kAttribs] = {};
};
