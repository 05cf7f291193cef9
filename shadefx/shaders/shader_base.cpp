/*
 * Runs one effect pass from source pixels to destination pixels, leaving the extra textures and
 * uniforms to the virtual setParam and release.
 */
#include "shaders/shader_base.h"

#include "catalogue/utils.h"
#include "gl/saved_state.h"

ShaderBase::ShaderBase(const char* vertexSource, const char* fragmentSource)
    : mVertexSource(Utils::copyString(vertexSource)), mFragmentSource(Utils::copyString(fragmentSource)) {}

ShaderBase::~ShaderBase() {
    delete[] mVertexSource;
    delete[] mFragmentSource;
}

program* ShaderBase::createProgram(const int& width, const int& height) {
    // With a cache the linked program is looked up by both sources, otherwise it is built from
    // them. The wrapper is new either way and doProcess deletes it.
    program* prog = mCache ? new program(width, height, mCache->acquire(mVertexSource, mFragmentSource))
                           : new program(width, height, mVertexSource, mFragmentSource);
    prog->useprogram();
    return prog;
}

int ShaderBase::doProcess(void* srcPixels, int& width, int& height, void* dstPixels, __tag_TS_OFFSCREEN** resources,
                          int count) {
    // Declared first so that it is destroyed last, after both textures.
    saved_gl_state callers;  // put back when the pass is done
    mWidth = width;
    mHeight = height;
    texture_2d input(static_cast<unsigned char*>(srcPixels), width, height, 1, GL_TEXTURE0, GL_UNSIGNED_BYTE);
    texture_2d output(nullptr, width, height, 1, GL_TEXTURE1, GL_UNSIGNED_BYTE);
    program* prog = createProgram(width, height);
    int drawn = setParam(prog, &input, resources, count);
    if (drawn) prog->dowork(&output, static_cast<unsigned char*>(dstPixels));
    // Runs after a refusal too, so setParam may return 0 without freeing what it has already made.
    release();
    delete prog;
    return drawn ? 1 : 0;
}

int ShaderBase::setParam(program* prog, texture_2d* input, __tag_TS_OFFSCREEN** /*resources*/, const int& /*count*/) {
    if (!prog) return 0;
    prog->bindTexture("texture", input, GL_NEAREST);
    return 1;
}

void ShaderBase::release() {}
