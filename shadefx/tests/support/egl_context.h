// What the application does before it calls the library: an OpenGL ES 2.0
// context made current on this thread. On a workstation it comes from Mesa's
// surfaceless EGL platform (llvmpipe), with a small pbuffer.
#pragma once

#include <EGL/egl.h>

#include <string>

namespace shadefx_test {

class EglContext {
public:
    EglContext() = default;
    ~EglContext();
    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

    // Creates the context and makes it current; false with the reason in `why`.
    bool make_current(std::string* why);

private:
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLSurface surface_ = EGL_NO_SURFACE;
    EGLContext context_ = EGL_NO_CONTEXT;
};

// Why GL cannot run in this build ("" when it can): qemu-user has no GL driver.
const char* gl_unavailable_reason();

}  // namespace shadefx_test
