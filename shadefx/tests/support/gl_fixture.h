// A GL context current for the tests, one per process as an application has
// it (made at the first test, kept to the end); skips visibly where GL cannot run.
#pragma once

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <string>

#include "egl_context.h"

namespace shadefx_test {

class GlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* reason = gl_unavailable_reason(); reason[0] != '\0') GTEST_SKIP() << reason;
        static std::string why;
        static EglContext* context = nullptr;
        if (!context && why.empty()) {
            context = new EglContext();
            if (!context->make_current(&why)) {
                delete context;
                context = nullptr;
            }
        }
        if (!context) GTEST_SKIP() << "no OpenGL ES 2.0 context: " << why;
        glUseProgram(0);  // frees the last test's program, deleted while current
        while (glGetError() != GL_NO_ERROR) {
        }
    }
};

// The GL objects among names 1 to upTo - 1 that are still alive ("" for none),
// as "program 3, texture 5".
inline std::string live_gl_objects(GLuint upTo = 64) {
    struct Kind {
        const char* name;
        GLboolean (*is)(GLuint);
    };
    const Kind kinds[] = {{"texture", glIsTexture}, {"program", glIsProgram}, {"shader", glIsShader},
                          {"framebuffer", glIsFramebuffer}};
    std::string live;
    for (GLuint name = 1; name < upTo; ++name)
        for (const Kind& k : kinds)
            if (k.is(name)) live += (live.empty() ? "" : ", ") + std::string(k.name) + " " + std::to_string(name);
    return live;
}

}  // namespace shadefx_test
