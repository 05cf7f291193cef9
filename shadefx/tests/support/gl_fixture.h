// A GL context for each test; skips visibly where GL cannot run.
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
        std::string why;
        if (!context_.make_current(&why)) GTEST_SKIP() << "no OpenGL ES 2.0 context: " << why;
    }

    EglContext context_;
};

}  // namespace shadefx_test
