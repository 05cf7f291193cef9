/*
 * Brings up an OpenGL ES 2.0 context without a window system by taking the EGL steps in order,
 * from display to current context. A failing step stores its reason and returns false, leaving
 * what was already created in the members. The destructor reads those members to tell what to
 * release, so destroying the object also tidies up a half-finished attempt.
 */
#include "egl_context.h"

#include <EGL/eglext.h>

#include <cstdio>
#include <cstdlib>

namespace shadefx_test {

namespace {

// eglGetError resets the stored error as it reads it, so this must run directly after the failing
// call, once per failure.
std::string egl_failure(const char* what) {
    char buf[96];
    snprintf(buf, sizeof buf, "%s failed (EGL error 0x%x)", what, eglGetError());
    return buf;
}

}  // namespace

const char* gl_unavailable_reason() {
#if defined(__arm__)
    return "GL tests need Mesa's EGL on the build machine; qemu-user runs this ARM build without a GL driver";
#else
    return "";
#endif
}

bool EglContext::make_current(std::string* why) {
    // The driver's shader cache stays in the build tree, not in the user's home.
    setenv("MESA_SHADER_CACHE_DIR", SHADEFX_MESA_CACHE_DIR, 0);
    auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_platform_display) {
        *why = "eglGetPlatformDisplayEXT is missing";
        return false;
    }
    display_ = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display_ == EGL_NO_DISPLAY) {
        *why = egl_failure("eglGetPlatformDisplayEXT(surfaceless)");
        return false;
    }
    if (!eglInitialize(display_, nullptr, nullptr)) {
        *why = egl_failure("eglInitialize");
        // Makes the destructor return at once instead of terminating a display that was never
        // initialised.
        display_ = EGL_NO_DISPLAY;
        return false;
    }
    const EGLint config_attribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                     EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                     EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // EGL reports success even when no config matches, so the count needs its own check.
    if (!eglChooseConfig(display_, config_attribs, &config, 1, &count) || count < 1) {
        *why = egl_failure("eglChooseConfig(pbuffer, GLES 2)");
        return false;
    }
    if (!eglBindAPI(EGL_OPENGL_ES_API)) {
        *why = egl_failure("eglBindAPI");
        return false;
    }
    const EGLint pbuffer_attribs[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
    surface_ = eglCreatePbufferSurface(display_, config, pbuffer_attribs);
    if (surface_ == EGL_NO_SURFACE) {
        *why = egl_failure("eglCreatePbufferSurface");
        return false;
    }
    const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, context_attribs);
    if (context_ == EGL_NO_CONTEXT) {
        *why = egl_failure("eglCreateContext(GLES 2)");
        return false;
    }
    if (!eglMakeCurrent(display_, surface_, surface_, context_)) {
        *why = egl_failure("eglMakeCurrent");
        return false;
    }
    return true;
}

EglContext::~EglContext() {
    if (display_ == EGL_NO_DISPLAY) return;
    // EGL defers destroying a context or surface that is still current, so both are released first
    // and the calls below take effect.
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
    eglTerminate(display_);
    eglReleaseThread();
}

}  // namespace shadefx_test
