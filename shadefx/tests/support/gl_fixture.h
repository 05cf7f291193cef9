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

}  // namespace shadefx_test
